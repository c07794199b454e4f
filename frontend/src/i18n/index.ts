import { computed, readonly, ref, shallowReactive, type App, type WritableComputedRef } from 'vue';
import { messagesDe } from './messages/de';
import { messagesEn } from './messages/en';
import type { FlatMessages } from './types';

export { messagesDe } from './messages/de';
export { messagesEn } from './messages/en';
export type { FlatMessages, MessageGroup, MessageTable, PartialMessageTable } from './types';

export interface SupportedLocale {
  readonly code: string;
  readonly name: string;
  readonly nativeName: string;
}

/** The languages the interface speaks, in the order the settings view offers them. */
export const supportedLocales: readonly SupportedLocale[] = Object.freeze([
  Object.freeze({ code: 'en', name: 'English', nativeName: 'English' }),
  Object.freeze({ code: 'de', name: 'German', nativeName: 'Deutsch' }),
]);

export const FALLBACK_LOCALE = 'en';

/** Web view storage key of the chosen language. */
export const LOCALE_STORAGE_KEY = 'plenx-locale';

export function isSupportedLocale(code: unknown): code is string {
  return typeof code === 'string' && supportedLocales.some((l) => l.code === code);
}

// Views read the current locale inside `t`, so every render that shows a text
// depends on it and re-renders when it changes.
const current = ref<string>(FALLBACK_LOCALE);

/** Code of the current locale; change it through `setLocale`. */
export const currentLocale = readonly(current);

// Locale code → its flattened table. Reactive so that a table loaded after a
// view has rendered still reaches that view.
export const localeMessages: Map<string, FlatMessages> = shallowReactive(new Map());

/**
 * Turns a table written as groups into one map from "group.key" to text.
 * Only text values count; nested groups are joined with dots as well, and a
 * table that is already flat passes through unchanged.
 */
export function flattenMessages(table: unknown): Map<string, string> {
  const flat = new Map<string, string>();
  const walk = (node: unknown, prefix: string): void => {
    if (node === null || typeof node !== 'object' || Array.isArray(node)) return;
    for (const [name, value] of Object.entries(node as Record<string, unknown>)) {
      const key = prefix === '' ? name : `${prefix}.${name}`;
      if (typeof value === 'string') flat.set(key, value);
      else walk(value, key);
    }
  };
  walk(table, '');
  return flat;
}

/** Stores the flattened form of `table` as the texts of `code`. */
export function loadLocaleMessages(code: string, table: unknown): void {
  const flat = flattenMessages(table);
  localeMessages.set(code, flat);
  console.log(`[i18n] Loaded ${flat.size} keys for locale: ${code}`);
}

// Arguments come from anywhere (error objects, server texts, records without a
// prototype); turning one into text must never throw out of `t`.
function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// "^N", "{N}" and "{name}" in one pass over the table's text. A single pass
// matters: an argument such as a folder called "Plans {1}" must show as typed,
// not have its braces filled in by a later round of substitution.
const PLACEHOLDER = /\^(\d+)|\{(\d+)\}|\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

function fill(text: string, args: readonly unknown[]): string {
  const named = args.length === 1 && isRecord(args[0]) ? args[0] : undefined;
  return text.replace(
    PLACEHOLDER,
    (whole, caret: string | undefined, brace: string | undefined, name: string | undefined) => {
      const digits = caret ?? brace;
      if (digits !== undefined) {
        const index = Number(digits);
        return index < args.length ? textOf(args[index]) : whole;
      }
      if (named !== undefined && name !== undefined && Object.hasOwn(named, name)) {
        return textOf(named[name]);
      }
      return whole;
    },
  );
}

/**
 * The text of `key` in the current language, else in English, else the key
 * itself. Further arguments fill "^0", "^1" … and "{0}", "{1}" …; a single
 * record argument fills "{name}" from its fields. A key found nowhere comes
 * back unchanged, arguments or not.
 */
export function t(key: string, ...args: unknown[]): string {
  const code = current.value;
  let text = localeMessages.get(code)?.get(key);
  if (text === undefined && code !== FALLBACK_LOCALE) {
    text = localeMessages.get(FALLBACK_LOCALE)?.get(key);
  }
  if (text === undefined) return key;
  if (args.length === 0) return text;
  return fill(text, args);
}

export function getLocale(): string {
  return current.value;
}

/** Switches to `code` when its table is loaded; otherwise keeps the current language. */
export function setLocale(code: string): void {
  if (!localeMessages.has(code)) {
    console.warn(`[i18n] Locale not loaded: ${code}; keeping ${current.value}`);
    return;
  }
  current.value = code;
  console.log(`[i18n] Locale set to: ${code}`);
}

/** The current locale as a read-write value; writing it goes through `setLocale`. */
export const locale: WritableComputedRef<string> = computed({
  get: () => current.value,
  set: (code: string) => setLocale(code),
});

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    // Some embedders throw on the mere access when storage is disabled.
    return undefined;
  }
}

/** Stored choice, else the browser's language, else English. */
export function detectLocale(): string {
  try {
    const stored = storage()?.getItem(LOCALE_STORAGE_KEY);
    if (isSupportedLocale(stored)) return stored;
  } catch {
    // Unreadable storage only means there is no stored choice.
  }
  const browser = typeof navigator === 'undefined' ? undefined : navigator.language;
  if (typeof browser === 'string' && browser !== '') {
    // Language tags are case-insensitive ("DE-at" is German as well).
    const primary = browser.split('-')[0]?.toLowerCase();
    if (isSupportedLocale(primary)) return primary;
  }
  return FALLBACK_LOCALE;
}

export function persistLocale(code: string): void {
  try {
    storage()?.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // Not being able to remember the choice must not stop the switch.
  }
}

/** Takes the language of the server preference "Language" after sign-in, when it names one we speak. */
export function applyServerLocale(code: string): void {
  if (code === '' || !isSupportedLocale(code)) return;
  setLocale(code);
  persistLocale(code);
  console.log(`[i18n] Applied locale from server prefs: ${code}`);
}

/** Start-up: load both tables, then choose the language. */
export function initI18n(): void {
  loadLocaleMessages('en', messagesEn);
  loadLocaleMessages('de', messagesDe);
  setLocale(detectLocale());
  console.log(`[i18n] Initialized with locale: ${current.value}`);
}

/** Makes `t` available to every template as `$t`. */
export function installI18n(app: App): void {
  app.config.globalProperties.$t = t;
}

/** The same as `installI18n`, in the form `app.use` takes. */
export const i18nPlugin = { install: installI18n };

declare module 'vue' {
  interface ComponentCustomProperties {
    $t: typeof t;
  }
}
