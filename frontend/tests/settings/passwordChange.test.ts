// A password change keeps the automatic sign-in working: what the desktop kept for signing in
// again (the credential store's entry for this server and user, this run's password) takes the
// new password, against the test server and a real Secret Service.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../../test-server/src/index';
import { getTELVOClient, resetSession, resetTransport, stopHeartbeat } from '../../src/session';
import {
  credentialStoreSettled,
  getSavedCredentials,
  setPasswordMode,
} from '../../src/services/desktopCredentials';
import { clearPrefsCache } from '../../src/services/prefs';
import { useAuthStore } from '../../src/stores/auth';
import { useSettingsStore } from '../../src/stores/settings';
import { startKeychain, type Keychain } from '../auth/keychain';
import { useRealEngine } from '../prefs/realEngine';

// The caches and the office bridge are not what this is about; they stay out of the way.
vi.mock('../../src/services/desktopCache', () => ({
  initDesktopCache: async () => true,
  shutdownDesktopCache: async () => undefined,
}));
vi.mock('../../src/services/officeEditor', () => ({
  setOfficeCredentials: () => undefined,
  unregisterOfficeBridge: async () => undefined,
}));

const OLD = 'old pass&word';
const NEW = 'new pass&word';
let server: TestServer;
let keychain: Keychain;

beforeAll(async () => {
  await useRealEngine();
  keychain = await startKeychain();
  server = await startTestServer({ pollSecondMs: 5 });
}, 30_000);
afterAll(async () => {
  await server.close();
  await keychain.stop();
});

beforeEach(async () => {
  for (const level of ['log', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  setActivePinia(createPinia());
  server.store.removeAccount('kim');
  server.store.addAccount({ userName: 'kim', password: OLD });
  await keychain.clear('plenx-password');
  (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP = true;
  (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__ = {
    invoke: (cmd: string, args?: Record<string, unknown>) => keychain.invoke(cmd, args),
  };
});

afterEach(async () => {
  try {
    await getTELVOClient().logout();
  } catch {
    // nobody signed in
  }
  stopHeartbeat();
  resetSession();
  resetTransport();
  clearPrefsCache();
  localStorage.clear();
  delete (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP;
  delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
  vi.restoreAllMocks();
});

describe('after a password change', () => {
  it.each([
    { mode: 'session' as const, inKeychain: undefined },
    { mode: 'persistent' as const, inKeychain: NEW },
  ])('$mode: the kept password is the new one and signs in', async ({ mode, inKeychain }) => {
    setPasswordMode(mode);
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', OLD)).toBe(true);
    await credentialStoreSettled();
    expect((await getSavedCredentials())?.password).toBe(OLD);

    expect(await useSettingsStore().changePassword(OLD, NEW)).toEqual({ success: true });
    await credentialStoreSettled();
    const saved = await getSavedCredentials();
    expect(saved).toEqual({ server: server.url, username: 'kim', password: NEW });
    expect(await keychain.lookup('plenx-password', { server: server.url, user: 'kim' })).toBe(inKeychain);

    // The automatic sign-in after a lost session uses what was kept.
    await auth.logout();
    setActivePinia(createPinia());
    expect(await useAuthStore().login(saved!.server, saved!.username, saved!.password)).toBe(true);
  });

  it('a refused change keeps the old password', async () => {
    setPasswordMode('session');
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', OLD)).toBe(true);
    expect(await useSettingsStore().changePassword('wrong', NEW)).toEqual({
      success: false,
      error: 'Incorrect password',
    });
    expect((await getSavedCredentials())?.password).toBe(OLD);
  });
});
