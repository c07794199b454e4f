// The router's guard with the real auth store, signing in to the test server.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import { startTestServer, type TestServer } from '../../../test-server/src/index';
import { createAppRouter, redirectTarget } from '../../src/router';
import { getTELVOClient, resetSession, resetTransport, stopHeartbeat } from '../../src/session';
import { useAuthStore } from '../../src/stores/auth';
import { useRealEngine } from '../prefs/realEngine';

let server: TestServer;
let router: Router;

beforeAll(async () => {
  await useRealEngine();
  server = await startTestServer({
    pollSecondMs: 5,
    accounts: [
      { userName: 'ann', password: 'pw' },
      { userName: 'zed', password: 'pw', secondFactor: true, totpSecret: 'JBSWY3DPEHPK3PXP' },
    ],
  });
});
afterAll(() => server.close());

beforeEach(() => {
  for (const level of ['log', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  setActivePinia(createPinia());
  router = createAppRouter(createMemoryHistory());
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
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('route guard', () => {
  it('sends a refused target to the sign-in view and returns there after sign-in', async () => {
    await router.push('/files');
    expect(router.currentRoute.value.name).toBe('login');
    expect(router.currentRoute.value.query.redirect).toBe('/files');

    expect(await useAuthStore().login(server.url, 'ann', 'pw')).toBe(true);
    await router.push(redirectTarget(router.currentRoute.value.query.redirect));
    expect(router.currentRoute.value.name).toBe('files');
  });

  it('keeps a pending second factor on the sign-in view', async () => {
    const auth = useAuthStore();
    expect(await auth.login(server.url, 'zed', 'pw')).toBe(true);
    await router.push('/');
    expect(router.currentRoute.value.fullPath).toBe('/login?redirect=/');
    await auth.x2AuthStart('totp');
    await auth.x2AuthVerify(server.currentCode('zed'));
    await router.push('/');
    expect(router.currentRoute.value.name).toBe('mail');
  });

  it('sends the signed-in away from the sign-in view', async () => {
    await useAuthStore().login(server.url, 'ann', 'pw');
    await router.push('/login');
    expect(router.currentRoute.value.name).toBe('mail');
    await router.push('/calendar?view=week');
    expect(router.currentRoute.value.fullPath).toBe('/calendar?view=week');
  });

  it.each([
    ['/files', '/files'],
    ['/calendar?view=week', '/calendar?view=week'],
    [undefined, '/'],
    [['/tasks', '/notes'], '/tasks'],
    ['//evil.example/', '/'],
    ['https://evil.example/', '/'],
    ['/login', '/'],
    ['/login?redirect=/files', '/'],
  ])('redirect %j goes to %j', (query, target) => {
    expect(redirectTarget(query)).toBe(target);
  });
});
