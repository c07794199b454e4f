// How the frame answers a lost session, against the test server, with the desktop shell's
// credential commands answered by a real Secret Service where a password is kept.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router';
import type { TestServer } from '../../../test-server/src/index';
import type { Account } from '../../../test-server/src/store';
import { startKeychain, type Keychain } from '../auth/keychain';
import { PASSWORD, quietConsole, startServer, until } from './support';

type UseSession = import('../../src/composables/useSession').UseSession;
type AuthStore = import('../../src/stores/auth').AuthStore;
type SessionModule = typeof import('../../src/session');

let server: TestServer;
let keychain: Keychain;
let app: VueApp | undefined;

beforeAll(async () => {
  server = await startServer();
  keychain = await startKeychain();
}, 30000);
afterAll(async () => {
  await server.close();
  await keychain.stop();
});

beforeEach(async () => {
  quietConsole();
  await keychain.clear('plenx-password');
});

afterEach(async () => {
  vi.useRealTimers();
  app?.unmount();
  app = undefined;
  for (const s of server.store.sessionsOf('lena')) server.store.endSession(s.urlID);
  const lena = server.store.getAccount('lena') as Account;
  lena.password = PASSWORD;
  lena.secondFactor = false;
  const host = window as unknown as Record<string, unknown>;
  delete host.__SORVI_INTERNALS__;
  delete host.PLENX_DESKTOP;
  localStorage.clear();
  vi.restoreAllMocks();
});

/** How the page keeps the password: not at all (web), or in the credential store (desktop). */
type Keeping = 'web' | 'persistent';

interface Page {
  frame: UseSession;
  auth: AuthStore;
  router: Router;
  session: SessionModule;
  /** Sign-outs the store was asked for. */
  logouts: () => number;
}

/** A fresh page signed in as lena, showing a signed-in view whose frame uses the session logic. */
async function signedInPage(keeping: Keeping): Promise<Page> {
  if (keeping === 'persistent') {
    (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__ = {
      invoke: (cmd: string, args?: Record<string, unknown>) => keychain.invoke(cmd, args),
    };
    localStorage.setItem('plenx-pw-mode', 'persistent');
  }
  vi.resetModules();
  // The preferences read goes through the engine, which a module reset forgets.
  const { useRealEngine } = await import('../prefs/realEngine');
  await useRealEngine();
  const session = await import('../../src/session');
  const { useSession } = await import('../../src/composables/useSession');
  const { useAuthStore } = await import('../../src/stores/auth');
  const { authGuard } = await import('../../src/router');
  const { credentialStoreSettled } = await import('../../src/services/desktopCredentials');

  let frame: UseSession | undefined;
  const SignedIn = defineComponent({
    setup() {
      frame = useSession();
      return () => h('p', 'signed in');
    },
  });
  const SignIn = defineComponent({ render: () => h('p', 'sign in') });
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', name: 'login', component: SignIn },
      { path: '/', name: 'mail', component: SignedIn, meta: { requiresAuth: true } },
    ],
  });
  router.beforeEach(authGuard);
  const pinia = createPinia();
  app = createApp({ render: () => h(RouterView) });
  app.use(pinia).use(router);
  document.body.innerHTML = '<div id="app"></div>';
  app.mount('#app');

  const auth = useAuthStore(pinia);
  let logouts = 0;
  auth.$onAction(({ name }) => {
    if (name === 'logout') logouts++;
  });
  expect(await auth.login(server.url, 'lena', PASSWORD)).toBe(true);
  await credentialStoreSettled();
  await router.push('/');
  await until(() => frame !== undefined, 'the signed-in view');
  return { frame: frame!, auth, router, session, logouts: () => logouts };
}

/** Drops the session on the server and lets the next session request find out. */
async function dropSession(page: Page): Promise<void> {
  server.store.endSession(page.auth.session!.urlID, 404);
  expect(await page.frame.verifySession()).toBe(false);
}

const path = (page: Page) => page.router.currentRoute.value.fullPath;

describe('a lost session', () => {
  const cases: Array<{
    what: string;
    keeping: Keeping;
    change?: (lena: Account) => void;
    outcome: 'signed in again' | 'sign-in view';
  }> = [
    {
      what: 'with a saved password signs in again in place',
      keeping: 'persistent',
      outcome: 'signed in again',
    },
    {
      what: 'without saved credentials returns to the sign-in view',
      keeping: 'web',
      outcome: 'sign-in view',
    },
    {
      what: 'whose saved password the server no longer takes returns to the sign-in view',
      keeping: 'persistent',
      change: (lena) => (lena.password = 'changed elsewhere'),
      outcome: 'sign-in view',
    },
    {
      what: 'of an account that now asks for a second factor returns to the sign-in view',
      keeping: 'persistent',
      change: (lena) => (lena.secondFactor = true),
      outcome: 'sign-in view',
    },
  ];

  it.each(cases)('$what', async ({ keeping, change, outcome }) => {
    const page = await signedInPage(keeping);
    const first = page.auth.session!.urlID;
    const signInsBefore = server.requests('login').length;
    change?.(server.store.getAccount('lena') as Account);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    await dropSession(page);
    expect(page.frame.showSessionLostDialog.value).toBe(true);
    expect(page.frame.sessionLostReason.value).toMatch(/Session expired/);

    if (outcome === 'signed in again') {
      await until(() => !page.frame.showSessionLostDialog.value, 'the dialog to go');
      expect(page.auth.isLoggedIn).toBe(true);
      expect(page.auth.session?.urlID).not.toBe(first);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(path(page)).toBe('/');
      expect(page.logouts()).toBe(0);
      expect(server.store.sessionsOf('lena')).toHaveLength(1);
      return;
    }

    // Whatever was tried has ended once the sign-out is pending.
    await until(
      () => server.requests('login').length >= signInsBefore + (keeping === 'web' ? 0 : 1),
      'the attempt',
    );
    await vi.advanceTimersByTimeAsync(1999);
    expect(path(page)).toBe('/');
    await vi.advanceTimersByTimeAsync(1);
    await until(() => path(page).startsWith('/login'), 'the sign-in view');
    await until(() => !page.auth.loading && page.auth.session === null, 'the sign-out');
    expect(page.auth.isLoggedIn).toBe(false);
    expect(page.auth.x2authRequired).toBe(false);
    expect(page.logouts()).toBe(1);
    // Nothing half signed in stays open on the server.
    await until(() => server.store.sessionsOf('lena').length === 0, 'no open session');
  });

  it('"Login Now" only hides the dialog; the sign-out still waits its time', async () => {
    const page = await signedInPage('web');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await dropSession(page);
    await vi.advanceTimersByTimeAsync(500);
    page.frame.dismissSessionLostDialog();
    expect(page.frame.showSessionLostDialog.value).toBe(false);
    await vi.advanceTimersByTimeAsync(1499);
    expect(path(page)).toBe('/');
    await vi.advanceTimersByTimeAsync(1);
    await until(() => path(page).startsWith('/login'), 'the sign-in view');
  });

  it('two losses within the wait give one sign-out', async () => {
    const page = await signedInPage('web');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await dropSession(page);
    await vi.advanceTimersByTimeAsync(800);
    page.session.setSessionState('disconnected', '3 consecutive failures');
    expect(page.frame.sessionLostReason.value).toBe('3 consecutive failures');
    await vi.advanceTimersByTimeAsync(1200);
    await until(() => path(page).startsWith('/login'), 'the sign-in view');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.logouts()).toBe(1);
  });

  it('a loss found by the keep-alive, with the session still in the store, ends on the sign-in view', async () => {
    const page = await signedInPage('web');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // Three failed keep-alives: the monitor reports the loss, the client still holds the session.
    page.session.setSessionState('disconnected', '3 consecutive failures');
    expect(page.auth.isLoggedIn).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => path(page).startsWith('/login'), 'the sign-in view');
    expect(page.auth.isLoggedIn).toBe(false);
  });
});

describe('a deliberate sign-out', () => {
  it('stays signed out although a password is saved', async () => {
    const page = await signedInPage('persistent');
    expect(await keychain.lookup('plenx-password')).toBe(PASSWORD);
    const signInsBefore = server.requests('login').length;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    await page.auth.logout();
    expect(page.session.getSessionState()).toBe('disconnected');
    await vi.advanceTimersByTimeAsync(10_000);

    expect(page.frame.showSessionLostDialog.value).toBe(false);
    expect(page.frame.sessionState.value).toBe('disconnected');
    expect(page.frame.isActive.value).toBe(false);
    expect(server.requests('login').length).toBe(signInsBefore);
    expect(page.auth.isLoggedIn).toBe(false);
    expect(page.logouts()).toBe(1);
    // The password stays saved for the next start: it was there to be used, and was not.
    expect(await keychain.lookup('plenx-password')).toBe(PASSWORD);
  });
});

describe('verifySession', () => {
  it('asks the server and follows the answer', async () => {
    const page = await signedInPage('web');
    expect(page.frame.sessionState.value).toBe('active');
    expect(await page.frame.verifySession()).toBe(true);
    expect(page.frame.isActive.value).toBe(true);
    expect(server.requests('sync', 'noop').length).toBeGreaterThan(0);
  });
});
