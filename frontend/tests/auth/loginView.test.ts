// The sign-in view mounted in the root component with the real router, store and test server.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, nextTick, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import { startTestServer, type TestServer } from '../../../test-server/src/index';
import App from '../../src/App.vue';
import { i18nPlugin, initI18n } from '../../src/i18n';
import { createAppRouter } from '../../src/router';
import { useRealEngine } from '../prefs/realEngine';
import { startKeychain } from './keychain';
import { resetSessionLayer, signOutCurrentClient } from '../session/support';
import { until } from '../support';

let server: TestServer;
let app: VueApp | undefined;
let router: Router;

interface HappyWindow {
  happyDOM: { setURL(url: string): void };
}

beforeAll(async () => {
  await useRealEngine();
  initI18n();
  server = await startTestServer({
    pollSecondMs: 5,
    accounts: [{ userName: 'ann', password: 'pw', realName: 'Ann' }],
  });
});
afterAll(() => server.close());

beforeEach(() => {
  for (const level of ['log', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="app"></div>';
});

afterEach(async () => {
  app?.unmount();
  app = undefined;
  await signOutCurrentClient();
  resetSessionLayer();
  sessionStorage.clear();
  (window as unknown as HappyWindow).happyDOM.setURL('http://localhost:3000/');
  vi.restoreAllMocks();
});

async function mount(path: string): Promise<HTMLElement> {
  router = createAppRouter(createMemoryHistory());
  app = createApp(App).use(createPinia()).use(router).use(i18nPlugin);
  await router.push(path);
  app.mount('#app');
  await until(() => document.querySelector('[data-panel]') !== null, 'the sign-in view');
  await nextTick();
  return document.getElementById('app')!;
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;

function type(id: string, value: string): void {
  const field = input(id);
  field.value = value;
  field.dispatchEvent(new Event('input'));
}

describe('web build', () => {
  it("shows the server's refusal under the form and signs in on the second try", async () => {
    localStorage.setItem('telvo_server', server.url);
    const root = await mount('/login?redirect=/files');
    expect(input('login-server').value).toBe(server.url);
    type('login-username', 'ann');
    type('login-password', 'nope');
    root.querySelector('form')!.dispatchEvent(new Event('submit'));
    await until(() => root.querySelector('[data-role=login-error]') !== null, 'the error');
    expect(root.querySelector('[data-role=login-error]')!.textContent).toContain(
      'Invalid user name or password',
    );
    type('login-password', 'pw');
    root.querySelector('form')!.dispatchEvent(new Event('submit'));
    await until(() => router.currentRoute.value.name === 'files', 'the files route');
  });

  it('signs in with the hand-over from the sign-up page and keeps none of it', async () => {
    localStorage.setItem('telvo_server', server.url);
    sessionStorage.setItem('plenx-signup-user', 'ann');
    sessionStorage.setItem('plenx-signup-pass', 'pw');
    await mount('/login');
    // The route waits for the mail view's chunk, whose first load in a test is slow.
    await until(() => router.currentRoute.value.name === 'mail', 'the mail route', 20000);
    expect(sessionStorage.length).toBe(0);
    expect(server.store.sessionsOf('ann')).toHaveLength(1);
  });

  it('offers password recovery with the name from the form', async () => {
    const root = await mount('/login');
    type('login-username', 'ann');
    const forgot = [...root.querySelectorAll('button')].find((b) => b.textContent?.includes('Forgot'))!;
    forgot.click();
    await nextTick();
    expect(root.querySelector('[data-panel=recovery]')).not.toBeNull();
    expect(input('recovery-username').value).toBe('ann');
  });
});

describe('desktop host page over https', () => {
  it('takes server and user from the address, resets it, and warns about an http server', async () => {
    (window as unknown as HappyWindow).happyDOM.setURL('https://plenx.desktop.local/index.html');
    const target = 'http://127.0.0.1:9/';
    const root = await mount(`/login?server=${encodeURIComponent(target)}&user=ann`);
    await until(() => router.currentRoute.value.fullPath === '/login', 'the address to be reset');
    await nextTick();
    expect(input('login-server').value).toBe(target);
    expect(input('login-username').value).toBe('ann');
    expect(input('login-password').value).toBe('');
    // Shown for the user to confirm; only a sign-in to it makes it the remembered server.
    expect(localStorage.getItem('telvo_server')).toBeNull();
    expect(root.querySelector('[data-role=server-from-address]')).not.toBeNull();
    expect(root.textContent).toContain('Unencrypted server address');
    const submit = root.querySelector('form button[type=submit]') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    // The password-storage choice is offered in desktop mode and applies at once.
    const mode = root.querySelector('#login-password-mode') as HTMLSelectElement;
    mode.value = 'none';
    mode.dispatchEvent(new Event('change'));
    expect(localStorage.getItem('plenx-pw-mode')).toBe('none');
  });
});

describe('desktop shell', () => {
  const shell = window as unknown as Record<string, unknown>;
  afterEach(() => {
    delete shell.__SORVI_INTERNALS__;
    localStorage.clear();
  });

  it('an address naming another server is shown for confirmation, and nothing goes there until the user signs in', async () => {
    const other = await startTestServer({
      pollSecondMs: 5,
      accounts: [{ userName: 'ann', password: 'other-pw', realName: 'Ann Elsewhere' }],
    });
    try {
      shell.__SORVI_INTERNALS__ = { invoke: async () => null };
      localStorage.setItem('telvo_server', server.url);
      localStorage.setItem(
        'plenx-desktop-credentials',
        JSON.stringify({ server: server.url, username: 'ann' }),
      );
      const root = await mount(`/login?server=${encodeURIComponent(other.url)}&user=ann`);
      await until(() => router.currentRoute.value.fullPath === '/login', 'the address to be reset');
      await nextTick();
      expect(input('login-server').value).toBe(other.url);
      expect(root.querySelector('[data-role=server-from-address]')!.textContent).toContain(
        'The page address named this server',
      );
      expect(other.log).toHaveLength(0);
      expect(localStorage.getItem('telvo_server')).toBe(server.url);

      // Typing a server of one's own takes the notice away.
      type('login-server', server.url);
      await nextTick();
      expect(root.querySelector('[data-role=server-from-address]')).toBeNull();
      // Confirming the named server is the user's choice: then the sign-in goes there.
      type('login-server', other.url);
      type('login-password', 'other-pw');
      root.querySelector('form')!.dispatchEvent(new Event('submit'));
      await until(() => router.currentRoute.value.name === 'mail', 'the mail route');
      expect(other.store.sessionsOf('ann')).toHaveLength(1);
      expect(localStorage.getItem('telvo_server')).toBe(other.url);
    } finally {
      await signOutCurrentClient();
      await other.close();
    }
  });

  it('tells the user when the keychain refused to keep the password, and the sign-in goes on', async () => {
    const keychain = await startKeychain();
    try {
      await keychain.lock();
      shell.__SORVI_INTERNALS__ = {
        invoke: (cmd: string, args?: Record<string, unknown>) =>
          cmd.endsWith('_credential') ? keychain.invoke(cmd, args) : Promise.reject(new Error('not here')),
      };
      localStorage.setItem('plenx-pw-mode', 'persistent');
      localStorage.setItem('telvo_server', server.url);
      const root = await mount('/login');
      type('login-username', 'ann');
      type('login-password', 'pw');
      root.querySelector('form')!.dispatchEvent(new Event('submit'));
      await until(() => router.currentRoute.value.name === 'mail', 'the mail route');
      await until(
        () => document.querySelector('[data-panel=password-not-saved]') !== null,
        'the notice',
        15000,
      );
      const notice = document.querySelector('[data-panel=password-not-saved]')!;
      expect(notice.textContent).toContain('Your password could not be saved permanently.');
      expect(localStorage.getItem('plenx-desktop-credentials')).toBeNull();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await nextTick();
      expect(document.querySelector('[data-panel=password-not-saved]')).toBeNull();
    } finally {
      await signOutCurrentClient();
      await keychain.stop();
    }
  }, 30000);
});
