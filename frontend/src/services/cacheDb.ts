// The web view's cache database and the cache user.
//
// Placeholder: the cache database work replaces these bodies. Until then there is no
// database to open or clear, and the password handed over outside desktop mode is not kept.

export async function openCacheDb(): Promise<void> {}

export function setCacheUsername(_userName: string): void {}

export function initCacheEncryption(_userName: string, _password: string): void {}

export function clearCacheEncryption(): void {}

export async function clearAllCacheData(): Promise<void> {}
