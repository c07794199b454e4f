import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtocolError, xmlElement, type TestServer } from '../../../test-server/src/index';
import {
  DEFAULT_ZOOM_API_URL,
  expireSession,
  getServerCapabilities,
  getSessionState,
  probeServerCapabilities,
  resetSession,
  sendHeartbeat,
  setCapabilityProbeServices,
  startHeartbeat,
  startSessionMonitor,
} from '../../src/session';
import {
  PASSWORD,
  captureConsole,
  freshClient,
  realSleep,
  resetSessionLayer,
  sessionLostEvents,
  startServer,
  until,
  type Harness,
} from './support';

let server: TestServer;
let h: Harness;

beforeAll(async () => {
  server = await startServer();
});
afterAll(() => server.close());

beforeEach(async () => {
  captureConsole();
  resetSessionLayer();
  server.faults.clear();
  server.handlers.register('noop', () => {}, { beforeSecondFactor: true });
  h = freshClient(server.url);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  await h.client.login('alice', PASSWORD);
  h.client.stopAsyncPoll();
  server.clearLog();
  h.events.length = 0;
});

afterEach(() => {
  resetSessionLayer();
  setCapabilityProbeServices({});
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const noops = () => server.requests('sync', 'noop');

/** One keep-alive interval passes; waits until its keep-alive has been answered. */
async function tick() {
  const before = noops().length;
  vi.advanceTimersByTime(300_000);
  await until(() => noops().length === before + 1, 'the keep-alive');
  await realSleep(20);
}

describe('keep-alive', () => {
  it('sends the first keep-alive one interval after the start', async () => {
    startSessionMonitor();
    expect(getSessionState()).toBe('active');
    vi.advanceTimersByTime(299_999);
    await realSleep(30);
    expect(noops()).toHaveLength(0);
    await tick();
    await tick();
    expect(getSessionState()).toBe('active');
  });

  it('gives "error" twice, then "disconnected" at the third failure, leaving the poll to find out', async () => {
    server.faults.add({ on: 'sync', request: 'noop', status: 500 });
    startSessionMonitor();
    await tick();
    expect(getSessionState()).toBe('error');
    await tick();
    expect(getSessionState()).toBe('error');
    expect(h.events).toEqual([
      { type: 'stateChange', state: 'active', reason: 'heartbeat started' },
      { type: 'stateChange', state: 'error', reason: 'Heartbeat failed (attempt 1/3)' },
    ]);
    await tick();
    expect(getSessionState()).toBe('disconnected');
    expect(sessionLostEvents(h)).toEqual([
      { type: 'sessionLost', state: 'disconnected', reason: '3 consecutive failures' },
    ]);
    expect(h.client.isConnected()).toBe(true);
    // The keep-alive stopped with the loss.
    vi.advanceTimersByTime(900_000);
    await realSleep(30);
    expect(noops()).toHaveLength(3);
  });

  it('starts counting again after a successful keep-alive', async () => {
    server.faults.add({ on: 'sync', request: 'noop', status: 500, times: 2 });
    startSessionMonitor();
    await tick();
    await tick();
    await tick();
    expect(getSessionState()).toBe('active');
    server.faults.add({ on: 'sync', request: 'noop', status: 500, times: 2 });
    await tick();
    await tick();
    expect(getSessionState()).toBe('error');
    expect(sessionLostEvents(h)).toHaveLength(0);
  });

  it.each([
    [
      'the client text after HTTP 404',
      () => server.faults.add({ on: 'sync', request: 'noop', status: 404 }),
      'Session expired',
    ],
    [
      'a server text naming the login',
      () =>
        server.handlers.register('noop', () => {
          throw new ProtocolError('Login required');
        }),
      'Login required',
    ],
    [
      'a server text naming authorisation',
      () =>
        server.handlers.register('noop', () => {
          throw new ProtocolError('Unauthorized');
        }),
      'Unauthorized',
    ],
  ])('loses the session at once on %s', async (_name, arrange, reason) => {
    arrange();
    startSessionMonitor();
    await tick();
    expect(getSessionState()).toBe('expired');
    const lost = sessionLostEvents(h);
    expect(lost).toHaveLength(1);
    expect(lost[0]!.state).toBe('expired');
    // After a 404 the client found the loss first and named the status.
    expect(lost[0]!.reason).toBe(reason === 'Session expired' ? 'Session expired (HTTP 404)' : reason);
  });

  it('skips a keep-alive while one is in flight', async () => {
    server.faults.add({ on: 'sync', request: 'noop', delayMs: 100, times: 1 });
    startHeartbeat(1000);
    const first = sendHeartbeat();
    expect(await sendHeartbeat()).toBe(true);
    expect(await first).toBe(true);
    expect(noops()).toHaveLength(1);
  });
});

describe('session state', () => {
  it('sends one "sessionLost" for two expiries', () => {
    startSessionMonitor();
    expireSession();
    expireSession('again');
    expect(sessionLostEvents(h)).toEqual([
      { type: 'sessionLost', state: 'expired', reason: 'Session expired' },
    ]);
  });

  it('resets to "disconnected" with the reason "logout"', () => {
    startSessionMonitor();
    h.events.length = 0;
    resetSession();
    expect(h.events).toEqual([
      { type: 'stateChange', state: 'disconnected', reason: 'logout' },
      { type: 'sessionLost', state: 'disconnected', reason: 'logout' },
    ]);
  });
});

describe('capability probe', () => {
  it('asks the task programs and the meeting bridge', async () => {
    server.handlers.register('taskStart', ({ element, id }) => {
      const program = element.attr('programName');
      if (program === 'accessrights') throw new ProtocolError('Unknown program');
      if (program === 'multimailboxsearch') {
        expect(JSON.parse(element.children[0]!.text)).toMatchObject({
          setName: '__probe__',
          sessionid: h.client.getSessionId(),
        });
        return [xmlElement('taskCreated', { id }), xmlElement('taskEvent', {}, '{"type":"done"}')];
      }
      return xmlElement('taskCreated', { id });
    });
    const calls: string[] = [];
    setCapabilityProbeServices({
      getPrefs: () => ({ MPZoomEnabled: 'YES', MPZoomAccountId: 'acct', MPZoomAPIUrl: '' }),
      httpCall: async (url) => {
        calls.push(url);
        return { responseCode: 200 };
      },
    });
    expect(await probeServerCapabilities()).toEqual({
      emailIndex: true,
      fileIndex: true,
      sharingDb: false,
      zoom: true,
    });
    expect(calls).toEqual([DEFAULT_ZOOM_API_URL]);
    expect(getServerCapabilities()).toEqual({
      emailIndex: true,
      fileIndex: true,
      sharingDb: false,
      zoom: true,
    });
  });

  it('gives the mail index up after 6 s without a task event', async () => {
    server.handlers.register('taskStart', ({ id }) => xmlElement('taskCreated', { id }));
    const probe = probeServerCapabilities();
    await until(() => server.requests('sync', 'taskStart').length === 3, 'the probes');
    await realSleep(30);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await probe).toEqual({ emailIndex: false, fileIndex: true, sharingDb: true, zoom: false });
  });
});
