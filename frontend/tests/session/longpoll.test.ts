import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { xmlElement, type TestServer } from '../../../test-server/src/index';
import { getSessionState, type TELVOElement } from '../../src/session';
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

beforeEach(() => {
  captureConsole();
  resetSessionLayer();
  server.faults.clear();
  server.clearLog();
  h = freshClient(server.url);
});

afterEach(() => {
  resetSessionLayer();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const polls = () => server.requests('poll');

/** The page's timers are fake; HTTP runs for real. */
function fakePageTimers() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
}

/** Lets the re-arm timer of the next poll run and waits until that poll reached the server. */
async function nextPoll(afterMs: number) {
  const before = polls().length;
  vi.advanceTimersByTime(afterMs - 1);
  await realSleep(20);
  expect(polls().length).toBe(before);
  vi.advanceTimersByTime(1);
  await until(() => polls().length === before + 1, 'the next poll');
}

describe('long poll', () => {
  it('delivers pushed elements to their handlers and acknowledges respSeq', async () => {
    const got: TELVOElement[] = [];
    h.client.onAsync('calendarReport', (el) => got.push(el));
    const session = await h.client.login('alice', PASSWORD);
    await until(() => polls().length === 1, 'the first poll');
    expect(polls()[0]!.query).toMatchObject({ ackSeq: '0', maxWait: '20', random: '2' });
    server.pushAsync(session.urlID, xmlElement('calendarReport', { folder: 'Calendar' }, 'changed'));
    server.pushAsync(session.urlID, xmlElement('readIM', { peer: 'bob@example.com', id: 'm1' }));
    await until(() => got.length === 1, 'the pushed element');
    expect(got[0]).toEqual({ _tagName: 'calendarReport', folder: 'Calendar', _text: 'changed' });
    await until(() => polls().some((p) => p.query.ackSeq === '2'), 'a poll acknowledging both');
    // An element of the poll goes to the handlers whatever its id.
    expect(h.async.map((el) => el._tagName)).toEqual(['calendarReport', 'readIM']);
  });

  it.each([
    ['<TELVO respSeq="17"><a/></TELVO>', 17, ['a']],
    ['<TELVO><b id="req_3"/></TELVO>', 5, ['b']],
    ['<TELVO respSeq=""/>', 0, []],
    ['<TELVO respSeq="17"><a></TELVO>', 5, []],
  ])('reads the answer %s', (text, ackSeq, dispatched) => {
    h.client.asyncAckSeq = 5;
    h.client.handleAsyncResponse(text);
    expect(h.client.asyncAckSeq).toBe(ackSeq);
    expect(h.async.map((el) => el._tagName)).toEqual(dispatched);
  });

  it('starts no further poll after a stop during a running one', async () => {
    await h.client.login('alice', PASSWORD);
    await until(() => polls().length === 1, 'the first poll');
    h.client.stopAsyncPoll();
    await realSleep(250);
    expect(polls()).toHaveLength(1);
    expect(h.client.asyncNetworkFailures).toBe(0);
  });

  it('retries after 2 s on HTTP 500 and never counts it', async () => {
    fakePageTimers();
    server.faults.add({ on: 'poll', status: 500, times: 6 });
    await h.client.login('alice', PASSWORD);
    await until(() => polls().length === 1, 'the first poll');
    for (let i = 0; i < 6; i++) {
      await realSleep(20);
      expect(h.client.asyncNetworkFailures).toBe(0);
      await nextPoll(2000);
    }
    expect(h.client.isConnected()).toBe(true);
    expect(h.disconnects).toBe(0);
  });

  it('loses the session after five network failures in a row', async () => {
    fakePageTimers();
    server.faults.add({ on: 'poll', drop: true, times: 5 });
    await h.client.login('alice', PASSWORD);
    for (let i = 1; i < 5; i++) {
      await until(() => h.client.asyncNetworkFailures === i, `failure ${i}`);
      expect(h.disconnects).toBe(0);
      await nextPoll(2000);
    }
    await until(() => h.disconnects === 1, 'the lost session');
    expect(h.client.isConnected()).toBe(false);
    expect(sessionLostEvents(h)).toEqual([
      { type: 'sessionLost', state: 'expired', reason: 'Connection lost (5 consecutive network failures)' },
    ]);
    vi.advanceTimersByTime(10_000);
    await realSleep(20);
    expect(polls()).toHaveLength(5);
  });

  it('starts counting again after a success between failures', async () => {
    fakePageTimers();
    server.faults.add({ on: 'poll', drop: true, times: 4 });
    await h.client.login('alice', PASSWORD);
    for (let i = 1; i <= 4; i++) {
      await until(() => h.client.asyncNetworkFailures === i, `failure ${i}`);
      await nextPoll(2000);
    }
    // That fifth poll is answered (empty, after the shortened wait).
    await until(() => h.client.asyncNetworkFailures === 0, 'the success');
    server.faults.add({ on: 'poll', drop: true, times: 4 });
    await nextPoll(100);
    for (let i = 1; i <= 4; i++) {
      await until(() => h.client.asyncNetworkFailures === i, `failure ${i} after the success`);
      if (i < 4) await nextPoll(2000);
    }
    expect(h.client.isConnected()).toBe(true);
    expect(h.disconnects).toBe(0);
  });
});

describe('lost session on 404 and 550', () => {
  it.each([404, 550])('on the long poll (HTTP %i) loses it once', async (status) => {
    server.faults.add({ on: 'poll', status });
    await h.client.login('alice', PASSWORD);
    await until(() => h.disconnects === 1, 'the lost session');
    await expect(h.client.request('noop')).rejects.toThrow('Not connected');
    expect(sessionLostEvents(h)).toEqual([
      { type: 'sessionLost', state: 'expired', reason: `Session expired (async poll HTTP ${status})` },
    ]);
    await realSleep(250);
    expect(polls()).toHaveLength(1);
    expect(getSessionState()).toBe('expired');
  });

  it.each([404, 550])('on requests in flight together (HTTP %i) loses it once', async (status) => {
    await h.client.login('alice', PASSWORD);
    await until(() => polls().length === 1, 'the first poll');
    server.faults.add({ on: 'sync', status });
    const results = await Promise.allSettled([
      h.client.request('noop'),
      h.client.request('noop'),
      h.client.request('noop'),
    ]);
    expect(results.map((r) => (r.status === 'rejected' ? (r.reason as Error).message : 'ok'))).toEqual([
      'Session expired',
      'Session expired',
      'Session expired',
    ]);
    expect(h.disconnects).toBe(1);
    expect(sessionLostEvents(h)).toEqual([
      { type: 'sessionLost', state: 'expired', reason: `Session expired (HTTP ${status})` },
    ]);
    // The running poll was stopped with the session.
    await realSleep(250);
    expect(polls()).toHaveLength(1);
  });
});
