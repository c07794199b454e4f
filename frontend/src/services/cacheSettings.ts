// What the offline cache keeps, as stored in the server preference CacheSettings.
//
// Placeholder: the cache synchronisation work replaces these bodies. Until then the cache
// counts as switched off.

export interface CacheSettings {
  enabled: boolean;
  [field: string]: unknown;
}

export function loadCacheSettings(_text: string | undefined): void {}

export function getCacheSettings(): CacheSettings {
  return { enabled: false };
}
