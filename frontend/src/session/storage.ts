// The page's local storage, which private windows and some embedders refuse or throw on: a
// refused read counts as nothing stored, and a refused write or removal is let go, since
// every caller can carry on without what it would have kept.

export function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Not kept; the next start goes without it.
  }
}

export function storageRemove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}
