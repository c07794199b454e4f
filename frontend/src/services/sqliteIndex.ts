// The local search index built by the server (a SQLite database in the web view).
//
// Placeholder: the search index work replaces these bodies. Until then there is no local
// index: it is never ready, so there is nothing to keep in step.

export function isLocalIndexReady(): boolean {
  return false;
}

/** Asks for a delta of the index soon; nothing while no index is open. */
export function triggerSync(): void {}

export async function removeFromLocalIndex(_mailbox: string, _uid: string): Promise<void> {}

/** Opens the local index when there is one; answers whether it is ready. */
export async function initLocalIndex(): Promise<boolean> {
  return isLocalIndexReady();
}
