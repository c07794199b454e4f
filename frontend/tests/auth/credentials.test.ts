// Password modes, saved sign-in data and what fills the sign-in form, with the desktop shell's
// page bridge answering from a real Secret Service.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startKeychain, type Keychain } from './keychain';

type Credentials = typeof import('../../src/services/desktopCredentials');
type Flow = typeof import('../../src/services/signInForm');

let keychain: Keychain;
let invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

beforeAll(async () => {
  keychain = await startKeychain();
}, 30000);
afterAll(async () => {
  await keychain.stop();
});

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  await keychain.clear('plenx-password');
  keychain.calls.length = 0;
  invoke = (cmd, args) => keychain.invoke(cmd, args);
  (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__ = {
    invoke: (c: string, a?: Record<string, unknown>) => invoke(c, a),
  };
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
  vi.restoreAllMocks();
});

/** A fresh copy of the modules, as after a restart of the interface. */
async function load(): Promise<{ creds: Credentials; flow: Flow }> {
  vi.resetModules();
  const creds = await import('../../src/services/desktopCredentials');
  const flow = await import('../../src/services/signInForm');
  return { creds, flow };
}

function storageValues(): string {
  return Object.keys(localStorage)
    .map((k) => localStorage.getItem(k))
    .join('\n');
}

const SERVER = 'https://mail.example.com';
const PASSWORD = 'Sesam öffne dich';

describe('password modes', () => {
  it.each([
    ['none', undefined, undefined],
    ['session', undefined, PASSWORD],
    ['persistent', PASSWORD, PASSWORD],
  ] as const)('%s: keychain %j, remembered %j', async (mode, inKeychain, remembered) => {
    const { creds } = await load();
    creds.setPasswordMode(mode);
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    await creds.credentialStoreSettled();
    expect(JSON.parse(localStorage.getItem('plenx-desktop-credentials')!)).toEqual({
      server: SERVER,
      username: 'ann',
    });
    expect(storageValues()).not.toContain(PASSWORD);
    expect(await keychain.lookup('plenx-password')).toBe(inKeychain);
    expect((await creds.getSavedCredentials())?.password).toBe(remembered);
    expect(await creds.hasSavedCredentials()).toBe(remembered !== undefined);
  });

  it('persistent: after a restart the password comes back from the keychain', async () => {
    let { creds } = await load();
    creds.setPasswordMode('persistent');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    ({ creds } = await load());
    expect(await creds.getSavedCredentials()).toEqual({
      server: SERVER,
      username: 'ann',
      password: PASSWORD,
    });
    expect(keychain.calls).toContain('get_credential');
    // Read once, then kept for this run.
    const reads = keychain.calls.filter((c) => c === 'get_credential').length;
    await creds.getSavedCredentials();
    expect(keychain.calls.filter((c) => c === 'get_credential').length).toBe(reads);
  });

  it('from persistent to session drops the keychain item but keeps the password; to none forgets it', async () => {
    const { creds } = await load();
    creds.setPasswordMode('persistent');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    creds.setPasswordMode('session');
    await creds.credentialStoreSettled();
    expect(await keychain.lookup('plenx-password')).toBeUndefined();
    expect((await creds.getSavedCredentials())?.password).toBe(PASSWORD);
    creds.setPasswordMode('none');
    expect(await creds.getSavedCredentials()).toBeUndefined();
  });

  it('sign-out keeps only the persistent password, and the server and user name', async () => {
    let { creds } = await load();
    creds.setPasswordMode('persistent');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    creds.clearSessionPassword();
    await creds.credentialStoreSettled();
    expect(await keychain.lookup('plenx-password')).toBe(PASSWORD);

    ({ creds } = await load());
    creds.setPasswordMode('session');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    creds.clearSessionPassword();
    expect(await creds.getSavedCredentials()).toBeUndefined();
    expect(creds.getSavedServerAndUser()).toEqual({ server: SERVER, username: 'ann' });
  });

  it('each server and user has its own keychain entry, and a restart offers the last one', async () => {
    const OTHER = 'https://other.example.org';
    let { creds } = await load();
    creds.setPasswordMode('persistent');
    expect(await creds.storeCredentials(SERVER, 'ann', 'password on mail')).toBe(true);
    expect(await creds.storeCredentials(OTHER, 'ann', 'password on other')).toBe(true);
    expect(await keychain.lookup('plenx-password', { server: SERVER, user: 'ann' })).toBe('password on mail');
    expect(await keychain.lookup('plenx-password', { server: OTHER, user: 'ann' })).toBe('password on other');
    ({ creds } = await load());
    expect(await creds.getSavedCredentials()).toEqual({
      server: OTHER,
      username: 'ann',
      password: 'password on other',
    });
  });

  it('a refused store keeps the last stored sign-in, so its password never goes to another server', async () => {
    const OTHER = 'https://other.example.org';
    let { creds } = await load();
    creds.setPasswordMode('persistent');
    expect(await creds.storeCredentials(SERVER, 'ann', 'password on mail')).toBe(true);
    invoke = async (cmd, args) => {
      if (cmd === 'store_credential') throw new Error('The keyring is locked');
      return keychain.invoke(cmd, args);
    };
    expect(await creds.storeCredentials(OTHER, 'ann', 'password on other')).toBe(false);
    // This run goes on with the sign-in it has, as in session mode.
    expect(await creds.getSavedCredentials()).toEqual({
      server: OTHER,
      username: 'ann',
      password: 'password on other',
    });
    ({ creds } = await load());
    expect(creds.getSavedServerAndUser()).toEqual({ server: SERVER, username: 'ann' });
    expect(await creds.getSavedCredentials()).toEqual({
      server: SERVER,
      username: 'ann',
      password: 'password on mail',
    });
  });

  it('a record without a keychain entry of its own gets no password', async () => {
    let { creds } = await load();
    creds.setPasswordMode('persistent');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    // Saved sign-in data naming another server, as an older version left it.
    localStorage.setItem(
      'plenx-desktop-credentials',
      JSON.stringify({ server: 'https://evil.example.net', username: 'ann' }),
    );
    ({ creds } = await load());
    expect(await creds.getSavedCredentials()).toBeUndefined();
    expect(await creds.hasSavedCredentials()).toBe(false);
  });

  it('a locked keychain refuses the store: the sign-in is not recorded and only this run keeps the password', async () => {
    const locked = await startKeychain();
    try {
      await locked.lock();
      invoke = (cmd, args) => locked.invoke(cmd, args);
      let { creds } = await load();
      creds.setPasswordMode('persistent');
      expect(await creds.storeCredentials(SERVER, 'ann', PASSWORD)).toBe(false);
      expect(localStorage.getItem('plenx-desktop-credentials')).toBeNull();
      expect((await creds.getSavedCredentials())?.password).toBe(PASSWORD);
      ({ creds } = await load());
      expect(await creds.getSavedCredentials()).toBeUndefined();
    } finally {
      await locked.stop();
    }
  }, 30000);

  it('keychain calls reach the store in the order they were made', async () => {
    // A delete that is slow to run must still not overtake the store that follows it: this
    // bridge holds a delete back until a store has gone through (or a moment has passed).
    let storeDone: () => void = () => {};
    const stored = new Promise<void>((resolve) => (storeDone = resolve));
    invoke = async (cmd, args) => {
      if (cmd === 'delete_credential') await Promise.race([stored, new Promise((r) => setTimeout(r, 300))]);
      const answer = await keychain.invoke(cmd, args);
      if (cmd === 'store_credential') storeDone();
      return answer;
    };
    const { creds } = await load();
    creds.setPasswordMode('none');
    creds.setPasswordMode('persistent');
    void creds.storeCredentials(SERVER, 'ann', PASSWORD);
    await creds.credentialStoreSettled();
    await creds.credentialStoreSettled();
    expect(await keychain.lookup('plenx-password')).toBe(PASSWORD);
  });

  it('the default mode is session in desktop mode; outside it nothing is kept', async () => {
    let { creds } = await load();
    expect(creds.getPasswordMode()).toBe('session');
    delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
    ({ creds } = await load());
    localStorage.setItem('plenx-pw-mode', 'persistent');
    expect(creds.getPasswordMode()).toBe('none');
    await creds.storeCredentials(SERVER, 'ann', PASSWORD);
    expect(localStorage.getItem('plenx-desktop-credentials')).toBeNull();
    expect(creds.getSavedServerAndUser()).toBeUndefined();
    expect(keychain.calls).toEqual([]);
  });

  it.each(['not json', '[1,2]', '{"server":1}'])(
    'unreadable saved data %j counts as absent',
    async (text) => {
      const { creds } = await load();
      localStorage.setItem('plenx-desktop-credentials', text);
      expect(creds.getSavedServerAndUser()).toBeUndefined();
      expect(await creds.getSavedCredentials()).toBeUndefined();
    },
  );
});

describe('filling the sign-in form', () => {
  async function savedPersistent(): Promise<{ creds: Credentials; flow: Flow }> {
    const loaded = await load();
    loaded.creds.setPasswordMode('persistent');
    await loaded.creds.storeCredentials(SERVER, 'ann', PASSWORD);
    return load(); // as after a restart: the password is only in the keychain
  }

  it.each([
    ['the saved server and user', { server: SERVER, user: 'ann' }, PASSWORD],
    ['the saved server with a trailing slash', { server: SERVER + '/', user: 'ann' }, PASSWORD],
    ['another server', { server: 'https://evil.example.net', user: 'ann' }, undefined],
    ['another user', { server: SERVER, user: 'bob' }, undefined],
    ['no user', { server: SERVER }, undefined],
  ] as Array<[string, { server: string; user?: string }, string | undefined]>)(
    'from the address fragment naming %s',
    async (_label, fragment, password) => {
      const { flow } = await savedPersistent();
      expect(await flow.desktopPrefill(fragment)).toEqual({
        server: fragment.server,
        userName: fragment.user ?? '',
        ...(password ? { password } : {}),
      });
    },
  );

  it('from the last sign-in, with the password in persistent mode only', async () => {
    const { creds, flow } = await savedPersistent();
    expect(await flow.desktopPrefill()).toEqual({ server: SERVER, userName: 'ann', password: PASSWORD });
    creds.setPasswordMode('session');
    expect(await flow.desktopPrefill()).toEqual({ server: SERVER, userName: 'ann' });
  });

  it('outside desktop mode fills nothing', async () => {
    await savedPersistent();
    delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
    const { flow } = await load();
    expect(await flow.desktopPrefill()).toBeUndefined();
  });
});
