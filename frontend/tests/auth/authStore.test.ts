// The auth store's order of steps around sign-in, second factor, resume and sign-out, against
// the test server over real HTTP. The modules of the parts that do not exist yet (office
// documents, caches, the mail service) are placeholders; here they record when they are
// called and can be made to fail, which is how each step's failure is reached.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import {
  defaultHandlers,
  ProtocolError,
  startTestServer,
  totp,
  type RequestHandler,
  type TestServer,
} from '../../../test-server/src/index';
import {
  getSessionState,
  getTELVOClient,
  onSessionEvent,
  resetSession,
  resetTransport,
  stopHeartbeat,
} from '../../src/session';
import { getLocale, initI18n, setLocale } from '../../src/i18n';
import { clearPrefsCache, getPrefs } from '../../src/services/prefs';
import { useAuthStore } from '../../src/stores/auth';
import { useRealEngine } from '../prefs/realEngine';

const probe = vi.hoisted(() => {
  const state = {
    order: [] as string[],
    fail: new Set<string>(),
    cacheEnabled: false,
    step(name: string, detail?: string): void {
      state.order.push(detail === undefined ? name : `${name}:${detail}`);
      if (state.fail.has(name)) throw new Error(`${name} failed`);
    },
  };
  return state;
});

vi.mock('../../src/services/officeEditor', () => ({
  setOfficeCredentials: (user: string) => probe.step('setOfficeCredentials', user),
  unregisterOfficeBridge: async () => probe.step('unregisterOfficeBridge'),
}));
vi.mock('../../src/services/cacheSettings', () => ({
  loadCacheSettings: (text: string | undefined) =>
    probe.step('loadCacheSettings', `${text ?? ''}|${getLocale()}`),
  getCacheSettings: () => ({ enabled: probe.cacheEnabled }),
}));
vi.mock('../../src/services/cacheDb', () => ({
  openCacheDb: async () => probe.step('openCacheDb'),
  setCacheUsername: (user: string) => probe.step('setCacheUsername', user),
  initCacheEncryption: (user: string) => probe.step('initCacheEncryption', user),
  clearCacheEncryption: () => probe.step('clearCacheEncryption'),
  clearAllCacheData: async () => probe.step('clearAllCacheData'),
}));
vi.mock('../../src/services/desktopCache', () => ({
  initDesktopCache: async (user: string) => {
    probe.step('initDesktopCache', user);
    return true;
  },
  shutdownDesktopCache: async () => probe.step('shutdownDesktopCache'),
}));
vi.mock('../../src/services/mailService', () => ({
  closeStaleSessionHandles: async (mailboxes: string[]) =>
    probe.step('closeStaleSessionHandles', mailboxes.join(',')),
}));

const PASSWORD = 'kim&pass=word';
let server: TestServer;
let offMonitor: () => void;

/** Wraps a server handler so that its arrival is recorded in the same order as the steps. */
function recordOnServer(
  name: string,
  label: (el: Parameters<RequestHandler>[0]) => string = () => name,
): void {
  const original = defaultHandlers.get(name)!;
  server.handlers.register(
    name,
    (ctx) => {
      probe.order.push(label(ctx));
      return original.handle(ctx);
    },
    { beforeSecondFactor: original.beforeSecondFactor },
  );
}

function restoreHandler(name: string): void {
  const original = defaultHandlers.get(name)!;
  server.handlers.register(name, original.handle, { beforeSecondFactor: original.beforeSecondFactor });
}

beforeAll(async () => {
  await useRealEngine();
  initI18n();
  server = await startTestServer({
    pollSecondMs: 5,
    accounts: [
      {
        userName: 'kim',
        password: PASSWORD,
        realName: 'Kim Example',
        data: { prefs: { Language: 'de', SkinName: 'Night', CacheSettings: '{"enabled":true}' } },
      },
      { userName: 'zed', password: 'zed-pass', secondFactor: true, totpSecret: 'JBSWY3DPEHPK3PXP' },
      { userName: 'yan', password: 'yan-pass', secondFactor: true },
    ],
  });
  offMonitor = onSessionEvent((event) => {
    if (event.type === 'stateChange' && event.state === 'active') probe.order.push('monitor');
  });
});

afterAll(async () => {
  offMonitor();
  await server.close();
});

beforeEach(() => {
  for (const level of ['log', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  setActivePinia(createPinia());
  probe.order.length = 0;
  probe.fail.clear();
  probe.cacheEnabled = false;
  recordOnServer('prefsRead');
  recordOnServer(
    'setSessionOption',
    ({ element }) => `option:${element.attr('name')}=${element.attr('value')}`,
  );
  recordOnServer('bye');
  recordOnServer('x2AuthComplete');
});

afterEach(async () => {
  try {
    // Closed while its transport still points at the server, so the next test's sign-in
    // finds nothing left to close.
    await getTELVOClient().logout();
  } catch {
    // no client made
  }
  for (const name of ['prefsRead', 'setSessionOption', 'bye', 'x2AuthComplete', 'x2AuthStart'])
    restoreHandler(name);
  for (const user of ['kim', 'zed', 'yan']) {
    for (const s of server.store.sessionsOf(user)) server.store.endSession(s.urlID);
  }
  stopHeartbeat();
  resetSession();
  resetTransport();
  clearPrefsCache();
  setLocale('en');
  localStorage.clear();
  delete (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP;
  vi.restoreAllMocks();
});

function refusePrefs(): void {
  server.handlers.register('prefsRead', () => {
    throw new ProtocolError('Preferences unavailable');
  });
}

const openSessions = (user: string) => server.store.sessionsOf(user).length;

describe('sign-in', () => {
  it('runs the steps after sign-in in their order', async () => {
    probe.cacheEnabled = true;
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', PASSWORD)).toBe(true);
    expect(probe.order).toEqual([
      'option:reportMailboxChanges=yes',
      'setOfficeCredentials:kim',
      'prefsRead',
      'option:skin=Night',
      // The server's language is applied before the cache settings are read.
      'loadCacheSettings:{"enabled":true}|de',
      'monitor',
      'initCacheEncryption:kim',
      'openCacheDb',
    ]);
    expect(auth.isLoggedIn).toBe(true);
    expect(auth.realName).toBe('Kim Example');
    expect(auth.loading).toBe(false);
    expect(localStorage.getItem('telvo_server')).toBe(server.url);
    // Outside desktop mode nothing of the sign-in is remembered besides the server.
    expect(localStorage.getItem('plenx-desktop-credentials')).toBeNull();
  });

  it('in desktop mode sets the cache user, opens the cache file and remembers server and user', async () => {
    (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP = true;
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', PASSWORD)).toBe(true);
    expect(probe.order.slice(-3)).toEqual(['monitor', 'setCacheUsername:kim', 'initDesktopCache:kim']);
    expect(JSON.parse(localStorage.getItem('plenx-desktop-credentials')!)).toEqual({
      server: server.url,
      username: 'kim',
    });
  });

  it.each([
    ['the office credentials', 'setOfficeCredentials', 'setOfficeCredentials failed'],
    ['the preference read', 'prefsRead', 'Preferences unavailable'],
    ['the cache settings', 'loadCacheSettings', 'loadCacheSettings failed'],
  ])('a failing step at %s answers false and closes the opened session', async (_label, step, message) => {
    if (step === 'prefsRead') refusePrefs();
    else probe.fail.add(step);
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', PASSWORD)).toBe(false);
    expect(auth.error).toBe(message);
    expect(auth.isLoggedIn).toBe(false);
    expect(auth.session).toBeNull();
    expect(auth.loading).toBe(false);
    // No half-signed-in state: the server session is closed, no monitor, no long poll.
    expect(openSessions('kim')).toBe(0);
    expect(probe.order).not.toContain('monitor');
    expect(getSessionState()).toBe('disconnected');
    expect(getTELVOClient().asyncPollController).toBeUndefined();
    expect(probe.order).toContain('unregisterOfficeBridge');
    expect(getPrefs().Language).toBe('');
  });

  it.each([
    [
      'the skin option',
      () =>
        server.handlers.register('setSessionOption', ({ element, session }) => {
          if (element.attr('name') === 'skin') throw new ProtocolError('No such skin');
          session.options[element.attr('name')!] = element.attr('value') ?? '';
        }),
    ],
    ['the cache user', () => probe.fail.add('initCacheEncryption')],
    [
      'the cache database',
      () => {
        probe.cacheEnabled = true;
        probe.fail.add('openCacheDb');
      },
    ],
  ])('a failure of %s is logged and the sign-in goes on', async (_label, arrange) => {
    arrange();
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', PASSWORD)).toBe(true);
    expect(auth.isLoggedIn).toBe(true);
    expect(auth.error).toBeNull();
  });

  it('a refused sign-in shows the server text and calls nothing else', async () => {
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', 'wrong')).toBe(false);
    expect(auth.error).toBe('Invalid user name or password');
    expect(probe.order).toEqual([]);
  });

  it('a sign-in that cannot reach the server never shows the password', async () => {
    server.faults.add({ on: 'login', drop: true, times: 1 });
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'kim', PASSWORD)).toBe(false);
    expect(auth.error).toBeTruthy();
    for (const form of [PASSWORD, encodeURIComponent(PASSWORD)]) expect(auth.error).not.toContain(form);
    server.faults.clear();
  });

  it('signing in again closes the previous session first', async () => {
    const auth = useAuthStore();
    await auth.login(server.url, 'kim', PASSWORD);
    const first = auth.session!.urlID;
    await auth.login(server.url, 'kim', PASSWORD);
    expect(server.store.getSession(first)).toBeUndefined();
    expect(openSessions('kim')).toBe(1);
  });
});

describe('second factor', () => {
  function wrongCode(secret: string): string {
    const now = Date.now();
    const near = [-30000, 0, 30000].map((d) => totp(secret, now + d));
    return ['000000', '111111', '222222', '333333'].find((c) => !near.includes(c))!;
  }

  it('keeps the user on the sign-in until the code is verified; one confirmation for two quick submits', async () => {
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'zed', 'zed-pass')).toBe(true);
    expect(auth.x2authRequired).toBe(true);
    expect(auth.x2authStep).toBe('select');
    expect(auth.isLoggedIn).toBe(false);
    expect(localStorage.getItem('telvo_server')).toBe(server.url);
    expect(probe.order).not.toContain('setOfficeCredentials:zed');

    await auth.x2AuthStart('totp');
    expect(auth.x2authStep).toBe('code');
    await auth.x2AuthVerify(wrongCode('JBSWY3DPEHPK3PXP'));
    expect(auth.x2authError).toBe('Invalid verification code');
    expect(auth.x2authStep).toBe('code');

    probe.order.length = 0;
    const code = server.currentCode('zed');
    await Promise.all([auth.x2AuthVerify(code), auth.x2AuthVerify(code)]);
    expect(probe.order.filter((s) => s === 'x2AuthComplete')).toHaveLength(1);
    expect(auth.isLoggedIn).toBe(true);
    expect(auth.x2authRequired).toBe(false);
    expect(auth.x2authStep).toBeNull();
    expect(probe.order).toEqual([
      'x2AuthComplete',
      'option:reportMailboxChanges=yes',
      'setOfficeCredentials:zed',
      'prefsRead',
      'loadCacheSettings:|en',
      'monitor',
      'initCacheEncryption:zed',
    ]);
  });

  it('sets up a first secret; cancelling forgets it and the next attempt gets a new one', async () => {
    const auth = useAuthStore();
    await auth.login(server.url, 'yan', 'yan-pass');
    await auth.x2AuthStart('totp');
    expect(auth.x2authStep).toBe('totp-setup');
    expect(auth.x2authTotpQr).toMatch(/^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
    const firstSecret = server.store.sessionsOf('yan')[0]!.pendingSecret!;

    await auth.x2AuthCancel();
    expect(auth.x2authRequired).toBe(false);
    expect(auth.x2authTotpQr).toBeNull();
    expect(openSessions('yan')).toBe(0);

    await auth.login(server.url, 'yan', 'yan-pass');
    await auth.x2AuthStart('totp');
    const secret = server.store.sessionsOf('yan')[0]!.pendingSecret!;
    expect(secret).not.toBe(firstSecret);

    await auth.x2AuthTotpInit(wrongCode(secret));
    expect(auth.x2authError).toBe('Invalid TOTP code');
    expect(auth.x2authStep).toBe('totp-setup');

    await auth.x2AuthTotpInit(totp(secret));
    expect(auth.isLoggedIn).toBe(true);
    expect(server.store.getAccount('yan')!.totpSecret).toBe(secret);
    server.store.getAccount('yan')!.totpSecret = undefined;
  });

  it('a preference read that fails after the code was accepted closes the session', async () => {
    const auth = useAuthStore();
    await auth.login(server.url, 'zed', 'zed-pass');
    await auth.x2AuthStart('totp');
    refusePrefs();
    await auth.x2AuthVerify(server.currentCode('zed'));
    expect(auth.isLoggedIn).toBe(false);
    expect(auth.x2authRequired).toBe(false);
    expect(auth.error).toBe('Preferences unavailable');
    expect(openSessions('zed')).toBe(0);
    expect(getTELVOClient().asyncPollController).toBeUndefined();
  });

  it('a refused start shows the server text and stays on the step', async () => {
    server.handlers.register(
      'x2AuthStart',
      () => {
        throw new ProtocolError('Too many attempts');
      },
      { beforeSecondFactor: true },
    );
    const auth = useAuthStore();
    await auth.login(server.url, 'zed', 'zed-pass');
    await auth.x2AuthStart('totp');
    expect(auth.x2authError).toBe('Too many attempts');
    expect(auth.x2authStep).toBe('select');
  });
});

describe('resume and sign-out', () => {
  async function signedInThenReloaded(): Promise<ReturnType<typeof useAuthStore>> {
    await useAuthStore().login(server.url, 'kim', PASSWORD);
    getTELVOClient().stopAsyncPoll();
    stopHeartbeat();
    resetSession();
    clearPrefsCache();
    setActivePinia(createPinia());
    probe.order.length = 0;
    return useAuthStore();
  }

  it('resumes the stored session, reads the preferences and closes stale folder handles', async () => {
    server.store.getAccount('kim')!.data = {
      prefs: { DraftsBox: 'Entwürfe', SentBox: '', CacheSettings: '' },
    };
    const auth = await signedInThenReloaded();
    const logins = server.requests('login').length;
    expect(await auth.tryResumeSession()).toBe(true);
    expect(auth.isLoggedIn).toBe(true);
    expect(auth.userName).toBe('kim');
    expect(server.requests('login')).toHaveLength(logins);
    expect(probe.order).toEqual([
      'option:reportMailboxChanges=yes',
      'prefsRead',
      'closeStaleSessionHandles:INBOX,Entwürfe,Sent Items,Trash,Junk',
      'loadCacheSettings:|en',
      'monitor',
      'setCacheUsername:kim',
    ]);
    // Resume knows no password and hands none to the office documents.
    expect(probe.order.some((s) => s.startsWith('setOfficeCredentials'))).toBe(false);
    server.store.getAccount('kim')!.data = {
      prefs: { Language: 'de', SkinName: 'Night', CacheSettings: '{"enabled":true}' },
    };
  });

  it('an expired stored session shows the form without an error', async () => {
    const auth = await signedInThenReloaded();
    for (const s of server.store.sessionsOf('kim')) server.store.endSession(s.urlID);
    expect(await auth.tryResumeSession()).toBe(false);
    expect(auth.loading).toBe(false);
    expect(auth.error).toBeNull();
    expect(auth.isLoggedIn).toBe(false);
  });

  it('a stored session is resumed only against the server it came from', async () => {
    const auth = await signedInThenReloaded();
    const other = await startTestServer({ pollSecondMs: 5 });
    try {
      // The remembered server now names another one, as a page address could once make it.
      localStorage.setItem('telvo_server', other.url);
      expect(await auth.tryResumeSession()).toBe(false);
      expect(other.log).toHaveLength(0);
      expect(localStorage.getItem('plenx-resume-urlid')).toBeNull();
      expect(localStorage.getItem('plenx-resume-username')).toBeNull();
      // Nothing left to resume: the next start shows the form at once.
      expect(await auth.tryResumeSession()).toBe(false);
    } finally {
      await other.close();
    }
  });

  it('without a stored session asks the server nothing', async () => {
    const auth = useAuthStore();
    const before = server.log.length;
    expect(await auth.tryResumeSession()).toBe(false);
    expect(server.log.length).toBe(before);
  });

  it('a resumed session whose preferences cannot be read is closed', async () => {
    const auth = await signedInThenReloaded();
    refusePrefs();
    expect(await auth.tryResumeSession()).toBe(false);
    expect(auth.isLoggedIn).toBe(false);
    expect(openSessions('kim')).toBe(0);
    expect(getTELVOClient().asyncPollController).toBeUndefined();
  });

  it.each([
    [false, ['unregisterOfficeBridge', 'bye', 'clearCacheEncryption'], null],
    [true, ['unregisterOfficeBridge', 'bye', 'shutdownDesktopCache'], 'server'],
  ])(
    'sign-out (desktop %s) turns the bridge off first, closes the session and resets',
    async (desktop, steps, kept) => {
      if (desktop) (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP = true;
      const auth = useAuthStore();
      await auth.login(server.url, 'kim', PASSWORD);
      probe.order.length = 0;
      await auth.logout();
      expect(probe.order.filter((s) => steps.includes(s))).toEqual(steps);
      expect(auth.isLoggedIn).toBe(false);
      expect(openSessions('kim')).toBe(0);
      expect(getSessionState()).toBe('disconnected');
      expect(getPrefs().Language).toBe('');
      expect(localStorage.getItem('telvo_server')).toBe(kept ? server.url : null);
    },
  );
});
