// Named resets that sign-out runs, so the next user of the same window starts from nothing.
// Modules register when they are first loaded; the order of first use is the order of the resets.

import { getErrorMessage } from './errors';

export type CleanupFn = () => void | Promise<void>;

interface CleanupEntry {
  name: string;
  fn: CleanupFn;
}

const registry: CleanupEntry[] = [];

/** Adds a reset; a name registered again keeps its place and takes the new function. */
export function registerCleanup(name: string, fn: CleanupFn): void {
  const existing = registry.find((entry) => entry.name === name);
  if (existing) existing.fn = fn;
  else registry.push({ name, fn });
}

/** Names in the order the resets run. */
export function getCleanupNames(): string[] {
  return registry.map((entry) => entry.name);
}

/** Runs every reset in turn; one that fails is logged and never stops the others. */
export async function runCleanups(): Promise<void> {
  console.log('[Cleanup] Running all cleanup functions...');
  for (const entry of [...registry]) {
    console.log('[Cleanup] Running: ' + entry.name);
    try {
      await entry.fn();
    } catch (failure) {
      console.error('[Cleanup] Error in ' + entry.name + ':', getErrorMessage(failure));
    }
  }
  console.log('[Cleanup] All cleanup functions completed');
}
