// Shared pieces of the mail store tests: a signed-in session against the test server, the real
// engine build, and — for the cache-first road — the desktop cache file through the stand-in
// shell's cache commands, with the engine's index cache behind it. Message contents live in the
// web view's database also on the desktop; an in-memory IndexedDB stands in for it here.

import 'fake-indexeddb/auto';
import { createPinia, setActivePinia } from 'pinia';
import { cacheShutdown } from '../../src/engine';
import { setCacheUsername } from '../../src/services/cacheDb';
import { initDesktopCache, shutdownDesktopCache } from '../../src/services/desktopCache';
import { clearSearch } from '../../src/services/serverSearch';
import { useMailStore } from '../../src/stores/mail';
import type { TestServer } from '../../../test-server/src/index';
import { installStandInShell, type StandInShell } from '../cache/shell';
import { resetMailLayer, signIn } from '../mail-service/support';

export {
  captureConsole,
  loadRealEngine,
  realSleep,
  seedAccounts,
  sent,
  startMailServer,
  until,
} from '../mail-service/support';

export interface StoreSession {
  store: ReturnType<typeof useMailStore>;
  shell?: StandInShell;
}

let shell: StandInShell | undefined;
// Signing in resets the session layer, page bridge included; a later session of the same shell
// gets this bridge back.
let bridge: unknown;

/** Signs in and makes a fresh store; with `cache` the desktop cache file is opened first. */
export async function openStore(
  server: TestServer,
  userName: string,
  options: { cache?: boolean; keepShell?: boolean } = {},
): Promise<StoreSession> {
  const w = window as unknown as Record<string, unknown>;
  await signIn(server, userName);
  if (options.cache) {
    if (shell && options.keepShell && bridge) {
      w.__SORVI_INTERNALS__ = bridge;
    } else {
      shell?.uninstall();
      shell = installStandInShell();
      bridge = w.__SORVI_INTERNALS__;
    }
    setCacheUsername(userName);
    if (!(await initDesktopCache(userName))) throw new Error('the desktop cache did not open');
  }
  setActivePinia(createPinia());
  const store = useMailStore();
  store.registerAsyncHandlers();
  return { store, shell: options.cache ? shell : undefined };
}

/** Ends the session's caches and stores; the shell's files stay for `keepShell`. */
export async function closeStore(session: StoreSession | undefined, keepFiles = false): Promise<void> {
  session?.store.$reset();
  clearSearch();
  if (session?.shell) await shutdownDesktopCache();
  else cacheShutdown();
  resetMailLayer();
  if (!keepFiles) {
    shell?.uninstall();
    shell = undefined;
  }
}
