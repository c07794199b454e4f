import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LOCALE_STORAGE_KEY,
  applyServerLocale,
  detectLocale,
  getLocale,
  initI18n,
  locale,
  localeMessages,
  persistLocale,
  setLocale,
  supportedLocales,
  t,
} from '../../src/i18n';

let warn: ReturnType<typeof vi.spyOn>;

function browserLanguage(tag: string): void {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);
}

const refuse = vi.fn(() => {
  throw new Error('storage disabled');
});

function failingStorage(): void {
  vi.stubGlobal('localStorage', { getItem: refuse, setItem: refuse, clear: () => {} });
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  localeMessages.clear();
  browserLanguage('en-US');
  initI18n();
  setLocale('en');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  refuse.mockClear();
  localStorage.clear();
});

describe('supported locales', () => {
  it('are English then German, with their names', () => {
    expect(supportedLocales.map((l) => [l.code, l.name, l.nativeName])).toEqual([
      ['en', 'English', 'English'],
      ['de', 'German', 'Deutsch'],
    ]);
  });
});

describe('detectLocale', () => {
  it.each<[string | null, string, string]>([
    ['de', 'en-US', 'de'],
    ['en', 'de-DE', 'en'],
    // An unsupported stored code is ignored; the browser decides.
    ['fr', 'de-AT', 'de'],
    ['', 'de', 'de'],
    [null, 'de-CH', 'de'],
    [null, 'DE-de', 'de'],
    [null, 'en-GB', 'en'],
    [null, 'fr-FR', 'en'],
    [null, 'deu', 'en'],
    [null, '', 'en'],
  ])('stored %j, browser %j → %s', (stored, browser, expected) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    browserLanguage(browser);
    expect(detectLocale()).toBe(expected);
  });

  it('falls back to the browser when storage cannot be read', () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, 'en');
    failingStorage();
    browserLanguage('de-DE');
    expect(detectLocale()).toBe('de');
    expect(refuse).toHaveBeenCalled();
  });
});

describe('setLocale and locale', () => {
  it('refuses a code without a loaded table and keeps the language', () => {
    setLocale('de');
    setLocale('fr');
    expect(getLocale()).toBe('de');
    expect(warn).toHaveBeenCalled();
    expect(t('common.save')).toBe('Speichern');
  });

  it('writes to locale go through setLocale', () => {
    locale.value = 'de';
    expect(getLocale()).toBe('de');
    expect(locale.value).toBe('de');
    locale.value = 'xx';
    expect(locale.value).toBe('de');
  });

  it('does not store the choice by itself', () => {
    setLocale('de');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBeNull();
  });
});

describe('persistLocale', () => {
  it('stores the code under the locale key', () => {
    persistLocale('de');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
  });

  it('ignores a storage failure', () => {
    failingStorage();
    expect(() => persistLocale('de')).not.toThrow();
    expect(refuse).toHaveBeenCalled();
  });
});

describe('applyServerLocale', () => {
  it('switches to and stores a supported server language', () => {
    applyServerLocale('de');
    expect(getLocale()).toBe('de');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
  });

  it.each(['', 'fr', 'DE', 'de-DE', 'German'])('leaves everything as it was for %j', (code) => {
    localStorage.setItem(LOCALE_STORAGE_KEY, 'en');
    applyServerLocale(code);
    expect(getLocale()).toBe('en');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en');
  });

  it('still switches when the choice cannot be stored', () => {
    failingStorage();
    applyServerLocale('de');
    expect(getLocale()).toBe('de');
    expect(refuse).toHaveBeenCalled();
  });
});

describe('initI18n', () => {
  it('loads both tables and starts in the detected language', () => {
    localeMessages.clear();
    localStorage.setItem(LOCALE_STORAGE_KEY, 'de');
    initI18n();
    expect([...localeMessages.keys()].sort()).toEqual(['de', 'en']);
    expect(getLocale()).toBe('de');
    expect(t('nav.mail')).toBe('E-Mail');
    expect(t('common.rename')).toBe('Rename');
  });

  it('starts in English for a browser language it does not speak', () => {
    browserLanguage('fr-FR');
    initI18n();
    expect(getLocale()).toBe('en');
    expect(t('nav.signOut')).toBe('Sign Out');
  });
});
