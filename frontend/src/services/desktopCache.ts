// The engine's mail index cache and its per-user cache file.
//
// Placeholder: the mail cache work replaces these bodies. Until then there is no cache file,
// so sign-in goes on without one.

export async function initDesktopCache(_userName: string): Promise<boolean> {
  return false;
}

export async function shutdownDesktopCache(): Promise<void> {}
