import { beforeEach, describe, expect, it, vi } from 'vitest';
import { totp } from '../../../test-server/src/index';
import { readQr } from '../support';
import { RESUME_SERVER_KEY, RESUME_URLID_KEY, RESUME_USERNAME_KEY } from '../../src/session';
import {
  PASSWORD,
  freshClient,
  sessionLostEvents,
  realSleep,
  startServer,
  until,
  useSessionServer,
  type Harness,
} from './support';

const env = useSessionServer();
let h: Harness;

beforeEach(() => {
  h = freshClient(env.server.url);
});

describe('sign-in', () => {
  it('signs in, keeps the session for resume, prepares it and starts the long poll', async () => {
    const session = await h.client.login('alice', PASSWORD);
    expect(session).toMatchObject({ userName: 'alice', realName: 'Alice Example', x2authRequired: false });
    expect(localStorage.getItem(RESUME_URLID_KEY)).toBe(session.urlID);
    expect(localStorage.getItem(RESUME_USERNAME_KEY)).toBe('alice');
    const login = env.server.requests('login')[0]!;
    // Form encoding keeps blanks, "&", "=" and "+" of the password intact.
    expect(login.query).toEqual({
      errorAsXML: '1',
      userName: 'alice',
      password: PASSWORD,
      version: '6.1',
      x2auth: '1',
      canUpdatePwd: '1',
    });
    expect(env.server.store.getSession(session.urlID)!.options).toEqual({ reportMailboxChanges: 'yes' });
    await until(() => env.server.requests('poll').length > 0, 'the long poll');
  });

  it.each([
    ['a wrong password', 'alice', 'wrong', 'Invalid user name or password'],
    ['an unknown user', 'nobody', PASSWORD, 'Invalid user name or password'],
  ])('fails with the server text for %s', async (_name, user, password, message) => {
    await expect(h.client.login(user, password)).rejects.toThrow(message);
    expect(h.client.isConnected()).toBe(false);
    expect(localStorage.getItem(RESUME_URLID_KEY)).toBeNull();
  });

  it('never shows the password in a failure text or a log line', async () => {
    // Nothing listens on this port: the host's failure text quotes the whole address.
    const closed = await startServer();
    const url = closed.url;
    await closed.close();
    const client = freshClient(url).client;
    const failure = await client.login('alice', PASSWORD).then(
      () => undefined,
      (e: Error) => e,
    );
    expect(failure).toBeInstanceOf(Error);
    for (const text of [failure!.message, env.logs()]) {
      expect(text).not.toContain(PASSWORD);
      expect(text).not.toContain(encodeURIComponent(PASSWORD));
      expect(text).not.toContain(new URLSearchParams({ p: PASSWORD }).toString().slice(2));
    }
  });

  it('gives up after 15 seconds with the time-out text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    env.server.faults.add({ on: 'login', delayMs: 60_000, times: 1 });
    const pending = h.client.login('alice', PASSWORD).catch((e: Error) => e.message);
    await until(() => env.server.requests('login').length === 1, 'the sign-in request');
    vi.advanceTimersByTime(14_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBe('Connection timed out — check server address');
  });
});

describe('second factor', () => {
  it('waits for the code, refuses a wrong one and completes with the right one', async () => {
    const session = await h.client.login('bob', 'bob-secret');
    expect(session.x2authRequired).toBe(true);
    expect(h.client.getX2AuthMethods()).toEqual([
      { key: 'totp', humanTag: 'TOTP', humanName: 'Authenticator app' },
    ]);
    // No session options and no long poll until the factor is confirmed.
    expect(env.server.requests('sync', 'setSessionOption')).toHaveLength(0);
    expect(env.server.requests('poll')).toHaveLength(0);

    expect(await h.client.x2AuthStart('totp')).toEqual({ user: true });
    await expect(h.client.x2AuthComplete('000000')).rejects.toThrow('Invalid verification code');
    await expect(h.client.request('noop', {})).resolves.toBeDefined();
    await expect(h.client.request('setSessionOption', { name: 'x', value: 'y' })).rejects.toThrow(
      'Second factor required',
    );

    await h.client.x2AuthComplete(totp('JBSWY3DPEHPK3PXP'));
    await h.client.completeLogin();
    expect(h.client.session!.x2authRequired).toBe(false);
    expect(env.server.store.getSession(session.urlID)!.options.reportMailboxChanges).toBe('yes');
    await until(() => env.server.requests('poll').length > 0, 'the long poll');
  });

  it('sends an empty code as a self-closing element and escapes the method and code', async () => {
    await h.client.login('bob', 'bob-secret');
    await expect(h.client.x2AuthComplete('')).rejects.toThrow('Invalid verification code');
    await expect(h.client.x2AuthStart('to<tp', 2)).rejects.toThrow('Unknown second-factor method: to<tp');
    const bodies = env.server.requests('sync').map((r) => r.body);
    expect(bodies[0]).toMatch(/^<TELVO><x2AuthComplete id="req_\d+"\/><\/TELVO>$/);
    expect(bodies[1]).toMatch(
      /^<TELVO><x2AuthStart id="req_\d+" index="2">to&lt;tp<\/x2AuthStart><\/TELVO>$/,
    );
  });

  it('sets up a one-time-code secret when the account has none yet', async () => {
    await h.client.login('carol', 'carol-secret');
    await expect(h.client.x2AuthStart('totp')).rejects.toThrow('TOTP is not initialized yet');
    expect(await h.client.totpGetStatus()).toBe(false);
    const { secret, qrBase64 } = await h.client.totpGenerateSecret();
    expect(secret).toMatch(/^[A-Z2-7]{16}$/);
    // The image is a QR code an authenticator app can scan: it holds the secret's key address.
    const address = new URL(readQr(qrBase64));
    expect(address.protocol).toBe('otpauth:');
    expect(address.host).toBe('totp');
    expect(decodeURIComponent(address.pathname)).toMatch(/^\/[^:]+:carol$/);
    expect(Object.fromEntries(address.searchParams)).toMatchObject({
      secret,
      algorithm: 'SHA1',
      digits: '6',
      period: '30',
    });
    await expect(h.client.totpSetSecret(secret, '123')).rejects.toThrow('Invalid TOTP code');
    await h.client.totpSetSecret(secret, totp(secret));
    await h.client.completeLogin();
    expect(await h.client.totpGetStatus()).toBe(true);
    expect(env.server.store.getAccount('carol')!.totpSecret).toBe(secret);
  });
});

describe('resume', () => {
  it('resumes a live session without signing in again', async () => {
    const first = await h.client.login('alice', PASSWORD);
    h.client.stopAsyncPoll();
    env.server.clearLog();
    const again = freshClient(env.server.url);
    const resumed = await again.client.resumeSession();
    expect(resumed).toEqual({
      urlID: first.urlID,
      userName: 'alice',
      x2authRequired: false,
      changePasswordRequired: false,
    });
    expect(env.server.requests('login')).toHaveLength(0);
    expect(env.server.requests('sync')[0]!.body).toBe('<TELVO><noop id="resume_test"/></TELVO>');
    await until(() => env.server.requests('poll').length > 0, 'the long poll');
  });

  it.each([
    ['answered 404', 404 as const],
    ['answered 550', 550 as const],
    ['answered 200 with bye', 'bye' as const],
  ])('answers nothing for an expired session %s', async (_name, mode) => {
    const first = await h.client.login('alice', PASSWORD);
    h.client.stopAsyncPoll();
    env.server.store.endSession(first.urlID, mode);
    const again = freshClient(env.server.url);
    expect(await again.client.resumeSession()).toBeNull();
    expect(again.client.isConnected()).toBe(false);
    expect(again.disconnects).toBe(0);
    // A failed resume is not tried again at the next start.
    for (const key of [RESUME_URLID_KEY, RESUME_USERNAME_KEY, RESUME_SERVER_KEY]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
  });

  it('forgets the stored session when the server cannot be reached', async () => {
    const first = await h.client.login('alice', PASSWORD);
    h.client.stopAsyncPoll();
    // The same server, gone: its port is closed.
    const gone = await startServer();
    localStorage.setItem(RESUME_SERVER_KEY, gone.url);
    await gone.close();
    expect(await freshClient(gone.url).client.resumeSession()).toBeNull();
    expect(localStorage.getItem(RESUME_URLID_KEY)).toBeNull();
    expect(env.server.store.getSession(first.urlID)).toBeDefined();
  });

  it.each([
    ['another server', 'other'],
    ['no recorded server, as an older version left the keys', 'none'],
  ] as const)('never sends the stored session to %s', async (_name, recorded) => {
    const first = await h.client.login('alice', PASSWORD);
    expect(localStorage.getItem(RESUME_SERVER_KEY)).toBe(env.server.url.replace(/\/+$/, ''));
    h.client.stopAsyncPoll();
    const other = await startServer();
    try {
      if (recorded === 'none') localStorage.removeItem(RESUME_SERVER_KEY);
      const target = recorded === 'other' ? other.url : env.server.url;
      expect(await freshClient(target).client.resumeSession()).toBeNull();
      expect(other.log).toHaveLength(0);
      expect(env.server.requests('sync').filter((r) => r.body.includes('resume_test'))).toHaveLength(0);
      for (const key of [RESUME_URLID_KEY, RESUME_USERNAME_KEY, RESUME_SERVER_KEY]) {
        expect(localStorage.getItem(key)).toBeNull();
      }
      // The session itself is untouched on its own server.
      expect(env.server.store.getSession(first.urlID)).toBeDefined();
    } finally {
      await other.close();
    }
  });

  it('resumes against the recorded server whatever trailing slash the address has', async () => {
    await h.client.login('alice', PASSWORD);
    h.client.stopAsyncPoll();
    expect(await freshClient(env.server.url + '/').client.resumeSession()).not.toBeNull();
  });

  it('answers nothing when no session is stored', async () => {
    expect(await h.client.resumeSession()).toBeNull();
    expect(env.server.log).toHaveLength(0);
  });
});

describe('sign-out', () => {
  it('stops the long poll and sends both closing requests', async () => {
    const session = await h.client.login('alice', PASSWORD);
    await until(() => env.server.requests('poll').length > 0, 'the long poll');
    await h.client.logout();
    const closing = env.server.requests('sync').filter((r) => r.elements.some((e) => e.name === 'bye'));
    expect(closing.map((r) => r.elements[0]!.attributes)).toEqual([
      [['id', expect.stringMatching(/^req_\d+$/)]],
      [['id', 'logout']],
    ]);
    expect(env.server.store.getSession(session.urlID)).toBeUndefined();
    expect(localStorage.getItem(RESUME_URLID_KEY)).toBeNull();
    expect(localStorage.getItem(RESUME_USERNAME_KEY)).toBeNull();
    expect(h.client.isConnected()).toBe(false);
    // The first closing request ends the session; the second one's 404 is no lost session.
    expect(h.disconnects).toBe(0);
    expect(sessionLostEvents(h)).toHaveLength(0);
    env.server.clearLog();
    // Nothing polls any more, and the next session starts counting again.
    await realSleep(150);
    expect(env.server.requests('poll')).toHaveLength(0);
    await h.client.login('alice', PASSWORD);
    expect(env.server.requests('sync')[0]!.elements[0]!.attributes).toContainEqual(['id', 'req_1']);
  });

  it('does not report a lost session when the server already forgot it', async () => {
    const session = await h.client.login('alice', PASSWORD);
    h.client.stopAsyncPoll();
    env.server.store.endSession(session.urlID, 404);
    await h.client.logout();
    expect(h.disconnects).toBe(0);
    expect(sessionLostEvents(h)).toHaveLength(0);
  });

  it('clears the stored resume keys even without a session', async () => {
    localStorage.setItem(RESUME_URLID_KEY, 'stale');
    localStorage.setItem(RESUME_USERNAME_KEY, 'alice');
    localStorage.setItem(RESUME_SERVER_KEY, env.server.url);
    await h.client.logout();
    expect(localStorage.getItem(RESUME_URLID_KEY)).toBeNull();
    expect(localStorage.getItem(RESUME_USERNAME_KEY)).toBeNull();
    expect(localStorage.getItem(RESUME_SERVER_KEY)).toBeNull();
    expect(env.server.log).toHaveLength(0);
  });
});
