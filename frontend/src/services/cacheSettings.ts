// What the offline cache keeps, as stored in the server preference CacheSettings (JSON text).
// `enabled` switches the web view's cache on; `defaultTimeframe` is the time frame of a
// synchronisation started without one; the other fields are kept for the settings view.

import { getErrorMessage } from '../utils/errors';
import { storePref, updateCachedPref } from './prefs';

export interface CacheSettings {
  enabled: boolean;
  folders: string[];
  defaultTimeframe: string;
  includeAttachments: boolean;
  maxCacheSize: number;
}

export const defaultCacheSettings: Readonly<CacheSettings> = Object.freeze({
  enabled: false,
  folders: [],
  defaultTimeframe: '3months',
  includeAttachments: false,
  maxCacheSize: 500,
});

const DAY_MS = 24 * 60 * 60 * 1000;
const TIMEFRAME_DAYS: Record<string, number> = {
  '1week': 7,
  '1month': 30,
  '3months': 90,
  '6months': 180,
  '1year': 365,
};

/** The oldest date a synchronisation in this time frame keeps; none for "all" or an unknown one. */
export function timeframeStart(timeframe: string, now = Date.now()): Date | undefined {
  const days = Object.hasOwn(TIMEFRAME_DAYS, timeframe) ? TIMEFRAME_DAYS[timeframe] : undefined;
  return days === undefined ? undefined : new Date(now - days * DAY_MS);
}

function copy(settings: CacheSettings): CacheSettings {
  return { ...settings, folders: [...settings.folders] };
}

let current: CacheSettings | undefined;

/** After sign-in, with the preference's text. */
export function loadCacheSettings(text: string | undefined): void {
  if (!text) {
    current = copy(defaultCacheSettings);
    console.log('[Cache Sync] Using default settings (none on server)');
    return;
  }
  try {
    const parsed = JSON.parse(text) as Partial<CacheSettings>;
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
      throw new Error('not an object');
    }
    const merged = { ...defaultCacheSettings, ...parsed };
    current = { ...merged, folders: Array.isArray(merged.folders) ? [...merged.folders] : [] };
    console.log('[Cache Sync] Loaded settings from server prefs:', current);
  } catch (failure) {
    console.warn('[Cache Sync] Failed to parse server settings:', getErrorMessage(failure));
    current = copy(defaultCacheSettings);
  }
}

export function getCacheSettings(): CacheSettings {
  return copy(current ?? defaultCacheSettings);
}

/** Keeps the settings and stores them on the server; the answer is not waited for. */
export function saveCacheSettings(settings: CacheSettings): void {
  current = copy(settings);
  const text = JSON.stringify(current);
  updateCachedPref('CacheSettings', text);
  storePref('CacheSettings', text).then(
    () => console.log('[Cache Sync] Settings saved to server'),
    (failure: unknown) =>
      console.warn('[Cache Sync] Failed to save settings to server:', getErrorMessage(failure)),
  );
}
