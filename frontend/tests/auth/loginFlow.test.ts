// The sign-up hand-over and password recovery of the sign-in view.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startTestServer, type TestServer } from '../../../test-server/src/index';
import {
  recoveryDomain,
  recoveryRequestBody,
  requestPasswordRecovery,
} from '../../src/services/passwordRecovery';
import { SIGNUP_PASS_KEY, SIGNUP_USER_KEY, takeSignupCredentials } from '../../src/views/auth/loginFlow';

describe('sign-up hand-over', () => {
  beforeEach(() => sessionStorage.clear());

  it('reads both entries once and removes them at once', () => {
    sessionStorage.setItem(SIGNUP_USER_KEY, 'new@example.com');
    sessionStorage.setItem(SIGNUP_PASS_KEY, 'fresh-secret');
    expect(takeSignupCredentials()).toEqual({ userName: 'new@example.com', password: 'fresh-secret' });
    expect(sessionStorage.length).toBe(0);
    expect(takeSignupCredentials()).toBeUndefined();
  });

  it.each([
    ['only the password', SIGNUP_PASS_KEY],
    ['only the user', SIGNUP_USER_KEY],
  ])('with %s, signs nobody in and still removes it', (_label, key) => {
    sessionStorage.setItem(key, 'value');
    expect(takeSignupCredentials()).toBeUndefined();
    expect(sessionStorage.getItem(key)).toBeNull();
  });
});

describe('password recovery', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer({
      accounts: [
        { userName: 'ann', password: 'x', recoveryEmail: 'ann@private.example' },
        { userName: "o'brien", password: 'x', recoveryEmail: 'ob@private.example' },
        { userName: 'norecovery', password: 'x' },
      ],
    });
  });
  afterAll(() => server.close());

  it.each([
    ['ann@mail.example.com', 'https://mail.example.org', 'mail.example.com'],
    ['ann', 'https://mail.example.org:8443/', 'mail.example.org'],
    ['ann', 'not a url', ''],
  ])('domain of %j at %j is %j', (user, url, domain) => {
    expect(recoveryDomain(user, url)).toBe(domain);
  });

  it('writes the request with single-quoted, escaped attributes', () => {
    expect(recoveryRequestBody('example.com', `o'brien <&>`)).toBe(
      "<TELVO><recoverPassword id='0' domain='example.com' userName='o&apos;brien &lt;&amp;&gt;'/></TELVO>",
    );
  });

  it('a name with an apostrophe reaches the server intact', async () => {
    expect(await requestPasswordRecovery(server.url + '///', "o'brien")).toEqual({ ok: true });
    const last = server.store.recoveries[server.store.recoveries.length - 1]!;
    expect(last).toEqual({ userName: "o'brien", domain: '127.0.0.1', sentTo: 'ob@private.example' });
    expect(server.requests('recover').at(-1)!.path).toBe('/telvoLogin/');
  });

  it("shows the server's refusal text", async () => {
    expect(await requestPasswordRecovery(server.url, 'norecovery')).toEqual({
      ok: false,
      message: 'Password recovery is not available for this account',
    });
  });

  it.each([
    ['an error page', { on: 'recover' as const, status: 500, times: 1 }],
    ['a dropped connection', { on: 'recover' as const, drop: true, times: 1 }],
  ])('%s is a failure, never a sent link', async (_label, fault) => {
    server.faults.add(fault);
    expect(await requestPasswordRecovery(server.url, 'ann')).toEqual({ ok: false });
    server.faults.clear();
  });
});
