// Shared pieces of the mail service tests: the real engine build behind the bridge, a test
// server with seeded accounts, and a signed-in session with its preferences read.

import { initEngine, setEngineSource } from '../../src/engine';
import { readPrefs, clearPrefsCache } from '../../src/services/prefs';
import { clearOpenFolderCache } from '../../src/services/mailService';
import { cleanupFolderSync } from '../../src/services/folderSync';
import {
  defaultHandlers,
  startTestServer,
  type AccountSeed,
  type TestServer,
} from '../../../test-server/src/index';
import { bindingUrl, importBinding, readModuleBytes } from '../engine/real-engine';
import { freshClient, resetSessionLayer, type Harness } from '../session/support';

export { captureConsole, realSleep, until } from '../session/support';

export async function loadRealEngine(): Promise<void> {
  setEngineSource({
    importBinding: () => importBinding(bindingUrl),
    fetchModule: async () => readModuleBytes(),
  });
  await initEngine();
}

export const PASSWORD = 'pw';

export async function startMailServer(): Promise<TestServer> {
  return startTestServer({ pollSecondMs: 5 });
}

/** Puts the accounts back as seeded and the server's own handlers back in place. */
export function seedAccounts(server: TestServer, accounts: AccountSeed[]): void {
  for (const name of defaultHandlers.names()) {
    const { handle, ...options } = defaultHandlers.get(name)!;
    server.handlers.register(name, handle, options);
  }
  for (const account of accounts) {
    server.store.removeAccount(account.userName);
    server.store.addAccount(account);
  }
}

/** A fresh session layer signed in as the user, with the preferences read. */
export async function signIn(server: TestServer, userName: string): Promise<Harness> {
  resetMailLayer();
  const h = freshClient(server.url);
  await h.client.login(userName, PASSWORD);
  await readPrefs();
  return h;
}

export function resetMailLayer(): void {
  cleanupFolderSync();
  clearOpenFolderCache();
  clearPrefsCache();
  resetSessionLayer();
}

/** The request elements of one name the server received, with their attributes. */
export function sent(server: TestServer, name: string) {
  return server
    .requests('sync', name)
    .flatMap((r) => r.elements.filter((e) => e.name === name))
    .map((e) => Object.fromEntries(e.attributes.filter(([k]) => k !== 'id')));
}
