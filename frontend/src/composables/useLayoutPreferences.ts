// The user's arrangement of the screen (sidebar folded, pane widths, message-list density),
// kept as one JSON text among the account's server preferences so that it follows the user
// from one machine to another. One record for the whole page, shared by every caller.

import { reactive, readonly, ref, type Ref } from 'vue';
import { isDesktopMode } from '../session';
import { readStoredPref, storePref } from '../services/prefs';
import { getErrorMessage } from '../utils/errors';

export type EmailListLayout = 'compact' | 'comfortable' | 'twoline' | 'spacious';

export interface LayoutPreferences {
  sidebarCollapsed: boolean;
  /** Mail view folder pane, pixels. */
  sidebarWidth: number;
  emailListWidth: number;
  readingPaneWidth: number;
  searchReadingPaneWidth: number;
  emailListLayout: EmailListLayout | string;
  theme: string;
  density: string;
  previewOnSelect: boolean;
  /** Milliseconds before a shown message is marked as read. */
  markReadDelay: number;
  /** Keys a newer client stored are kept and written back as they came. */
  [other: string]: unknown;
}

export const LAYOUT_DEFAULTS: Readonly<LayoutPreferences> = Object.freeze({
  sidebarCollapsed: false,
  sidebarWidth: 192,
  emailListWidth: 350,
  readingPaneWidth: 550,
  searchReadingPaneWidth: 550,
  emailListLayout: 'comfortable',
  theme: 'system',
  density: 'comfortable',
  previewOnSelect: true,
  markReadDelay: 1000,
});

/** Quiet time after the last change before the record is written. */
export const LAYOUT_SAVE_DELAY_MS = 1000;

/** Preference element that holds the record; the desktop and web clients keep separate layouts. */
export const DESKTOP_LAYOUT_PREF = 'PlenxDesktop';
export const WEB_LAYOUT_PREF = 'Plenx';

type KnownKey = Exclude<keyof LayoutPreferences, number | symbol> & keyof typeof LAYOUT_DEFAULTS;

export interface LayoutPreferencesStore {
  prefs: LayoutPreferences;
  loaded: Readonly<Ref<boolean>>;
  saving: Readonly<Ref<boolean>>;
  loadPreferences: () => Promise<LayoutPreferences>;
  savePreferences: () => Promise<void>;
  savePreferencesDebounced: () => void;
  setPref: <K extends KnownKey>(key: K, value: LayoutPreferences[K], save?: boolean) => void;
  /**
   * Writes a change that is still waiting for its quiet time at once, and resolves when no
   * save is running any more. Signing out calls it while the session can still take the save.
   */
  flushPreferences: () => Promise<void>;
}

let store: LayoutPreferencesStore | undefined;

function createStore(): LayoutPreferencesStore {
  // Decided once: a page does not change between the desktop and the web client.
  const prefName = isDesktopMode() ? DESKTOP_LAYOUT_PREF : WEB_LAYOUT_PREF;
  const prefs = reactive<LayoutPreferences>({ ...LAYOUT_DEFAULTS });
  const loaded = ref(false);
  const saving = ref(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let running: Promise<void> | undefined;
  let again = false;

  async function loadPreferences(): Promise<LayoutPreferences> {
    try {
      const text = await readStoredPref(prefName);
      if (text !== undefined) {
        try {
          const stored: unknown = JSON.parse(text);
          if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) {
            throw new Error('not a record');
          }
          // Stored keys win; keys the stored text lacks take their defaults.
          const next: LayoutPreferences = { ...LAYOUT_DEFAULTS, ...(stored as Record<string, unknown>) };
          for (const key of Object.keys(prefs)) if (!(key in next)) delete prefs[key];
          Object.assign(prefs, next);
          console.log('[Prefs] Loaded:', { ...prefs });
        } catch (failure) {
          console.warn('[Prefs] Failed to parse:', getErrorMessage(failure));
        }
      }
    } catch (failure) {
      console.warn('[Prefs] Failed to load:', getErrorMessage(failure));
    }
    loaded.value = true;
    return prefs;
  }

  async function writeOnce(): Promise<void> {
    try {
      // The record as it stands when the request leaves, so a queued save carries the latest.
      await storePref(prefName, JSON.stringify(prefs));
      console.log('[Prefs] Saved');
    } catch (failure) {
      console.warn('[Prefs] Failed to save:', getErrorMessage(failure));
    }
  }

  function savePreferences(): Promise<void> {
    // A save that falls due while one is on the wire must not be lost: remember it and write
    // the record once more when the running save has ended.
    if (running) {
      again = true;
      return running;
    }
    saving.value = true;
    running = (async () => {
      try {
        do {
          again = false;
          await writeOnce();
        } while (again);
      } finally {
        saving.value = false;
        running = undefined;
      }
    })();
    return running;
  }

  function savePreferencesDebounced(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      void savePreferences();
    }, LAYOUT_SAVE_DELAY_MS);
  }

  function setPref<K extends KnownKey>(key: K, value: LayoutPreferences[K], save = true): void {
    (prefs as Record<string, unknown>)[key] = value;
    if (save) savePreferencesDebounced();
  }

  async function flushPreferences(): Promise<void> {
    if (timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
      await savePreferences();
    } else if (running) {
      await running;
    }
  }

  return {
    prefs,
    loaded: readonly(loaded),
    saving: readonly(saving),
    loadPreferences,
    savePreferences,
    savePreferencesDebounced,
    setPref,
    flushPreferences,
  };
}

export function useLayoutPreferences(): LayoutPreferencesStore {
  store ??= createStore();
  return store;
}
