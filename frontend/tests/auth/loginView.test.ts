// The sign-in view mounted in the root component with the real router, store and test server.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, nextTick, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import { startTestServer, type TestServer } from '../../../test-server/src/index';
import App from '../../src/App.vue';
import { i18nPlugin, initI18n } from '../../src/i18n';
import { createAppRouter } from '../../src/router';
import { getTELVOClient, resetSession, resetTransport, stopHeartbeat } from '../../src/session';
import { useRealEngine } from '../prefs/realEngine';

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
  try {
    await getTELVOClient().logout();
  } catch {
    // nobody signed in
  }
  stopHeartbeat();
  resetSession();
  resetTransport();
  localStorage.clear();
  sessionStorage.clear();
  (window as unknown as HappyWindow).happyDOM.setURL('http://localhost:3000/');
  vi.restoreAllMocks();
});

async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error('Timed out waiting for ' + what);
}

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
    await until(() => router.currentRoute.value.name === 'mail', 'the mail route');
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
    expect(localStorage.getItem('telvo_server')).toBe(target);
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
