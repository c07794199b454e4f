// The web view's cache database and the cache user.
//
// Placeholder: the cache database work replaces these bodies. Until then there is no
// database to open or clear, and the password handed over outside desktop mode is not kept;
// only the cache user is remembered, for the engine's search index.

let cacheUser: string | undefined;

export async function openCacheDb(): Promise<void> {}

export function setCacheUsername(userName: string): void {
  cacheUser = userName;
}

export function initCacheEncryption(userName: string, _password: string): void {
  cacheUser = userName;
}

export function clearCacheEncryption(): void {
  cacheUser = undefined;
}

export function getCacheUsername(): string | undefined {
  return cacheUser;
}

export async function clearAllCacheData(): Promise<void> {}
