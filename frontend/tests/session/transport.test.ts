import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TestServer } from '../../../test-server/src/index';
import {
  DesktopTransport,
  SorviTransport,
  WebTransport,
  getServerOrigin,
  getTransport,
  isDesktopApp,
  isDesktopMode,
  isSorviApp,
  isTlsError,
  sorviInvoke,
} from '../../src/session';
import { installStandInBridge, type StandInBridge } from './relay';
import {
  PASSWORD,
  captureConsole,
  freshClient,
  resetSessionLayer,
  sessionLostEvents,
  startServer,
  type Harness,
} from './support';

let tlsServer: TestServer;
let plainServer: TestServer;
let bridge: StandInBridge | undefined;

beforeAll(async () => {
  tlsServer = await startServer({ tls: true });
  plainServer = await startServer();
  for (const s of [tlsServer, plainServer]) {
    s.addRoute('GET', /^\/Session\/([^/]+)\/MIME\/(.+)$/, () => ({
      headers: { 'Content-Type': 'application/octet-stream' },
      body: new Uint8Array([0, 1, 2, 250, 255]),
    }));
  }
});
afterAll(async () => {
  await tlsServer.close();
  await plainServer.close();
});

beforeEach(() => {
  captureConsole();
  resetSessionLayer();
  for (const s of [tlsServer, plainServer]) {
    s.faults.clear();
    s.clearLog();
  }
});

afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
  resetSessionLayer();
  vi.restoreAllMocks();
});

/** Signs in inside the (stand-in) desktop shell. */
async function signInInShell(server: TestServer): Promise<Harness> {
  bridge = installStandInBridge(tlsServer.certificate);
  const h = freshClient(server.url);
  await h.client.login('alice', PASSWORD);
  // The long poll is never relayed; it is not what these tests are about.
  h.client.stopAsyncPoll();
  return h;
}

function relayedAgents(server: TestServer): string[] {
  return server.log.filter((r) => r.kind === 'sync').map((r) => String(r.headers['user-agent']));
}

describe('switch to the relay', () => {
  it('switches after a TLS failure of the web view and relays every later request', async () => {
    const h = await signInInShell(tlsServer);
    const transport = getTransport();
    expect(transport).toBeInstanceOf(SorviTransport);
    expect((transport as SorviTransport).isProxyMode()).toBe(true);
    // The sign-in was relayed as its own fallback, without cookie, body or content type.
    expect(bridge!.calls[0]).toEqual({
      cmd: 'proxy_fetch',
      args: {
        url: expect.stringContaining('/TELVOLogin/?'),
        method: 'GET',
        body: null,
        contentType: null,
        cookie: null,
      },
    });
    const reply = await h.client.request('noop');
    expect(reply.id).toMatch(/^req_\d+$/);
    expect(relayedAgents(tlsServer).every((agent) => agent === 'PlenxDesktop/2.0')).toBe(true);
    expect(bridge!.calls.filter((c) => c.cmd === 'proxy_fetch').at(-1)!.args).toMatchObject({
      method: 'POST',
      contentType: 'text/xml',
      cookie: null,
    });
  });

  it.each([404, 550])('still sees a lost session (HTTP %i) through the relay', async (status) => {
    const h = await signInInShell(tlsServer);
    tlsServer.faults.add({ on: 'sync', status });
    const results = await Promise.allSettled([h.client.request('noop'), h.client.request('noop')]);
    expect(results.map((r) => r.status === 'rejected' && (r.reason as Error).message)).toEqual([
      'Session expired',
      'Session expired',
    ]);
    expect(h.disconnects).toBe(1);
    expect(sessionLostEvents(h).map((e) => e.reason)).toEqual([`Session expired (HTTP ${status})`]);
  });

  it.each([
    ['an HTTP error status', { status: 502 }, 'HTTP status 502'],
    ['a dropped connection', { drop: true }, 'socket hang up'],
  ])('fails a relayed request on %s with the relay text', async (_name, fault, message) => {
    const h = await signInInShell(tlsServer);
    tlsServer.faults.add({ on: 'sync', ...fault });
    await expect(h.client.request('noop')).rejects.toThrow(message);
    expect(h.client.isConnected()).toBe(true);
  });

  it('fetches bytes through the relay once switched', async () => {
    const h = await signInInShell(tlsServer);
    const bytes = await getTransport().getBytes(
      `/Session/${h.client.getSessionId()}/MIME/INBOX-MM-1/7-2-B/a.bin`,
    );
    expect([...bytes]).toEqual([0, 1, 2, 250, 255]);
    expect(bridge!.calls.at(-1)).toEqual({
      cmd: 'proxy_fetch_base64',
      args: { url: expect.stringContaining('/MIME/') },
    });
  });

  it.each([
    ['an HTTP error status', { status: 500 }, 'HTTP 500'],
    ['a dropped connection', { drop: true }, 'socket hang up'],
  ])('never switches in direct mode on %s', async (_name, fault, message) => {
    const h = await signInInShell(plainServer);
    const transport = getTransport() as SorviTransport;
    expect(transport.isProxyMode()).toBe(false);
    plainServer.faults.add({ on: 'sync', ...fault, times: 1 });
    await expect(h.client.request('noop')).rejects.toThrow(message);
    expect(transport.isProxyMode()).toBe(false);
    expect(bridge!.calls).toEqual([]);
    const bytes = await transport.getBytes(`/Session/${h.client.getSessionId()}/MIME/x`);
    expect(bytes.length).toBe(5);
    expect(bridge!.calls).toEqual([]);
  });

  it('starts again in direct mode after sign-out', async () => {
    const h = await signInInShell(tlsServer);
    expect((getTransport() as SorviTransport).isProxyMode()).toBe(true);
    await h.client.logout();
    expect((getTransport() as SorviTransport).isProxyMode()).toBe(false);
  });
});

describe('failure texts', () => {
  // What the web views really say when fetch gets no response (measured against the test
  // server's self-signed TLS, a closed port and an unknown host), and what they say for an abort.
  it.each([
    ['WebKit, TLS, refused and unknown host alike', new TypeError('Load failed'), true],
    ['Chromium, TLS, refused and unknown host alike', new TypeError('Failed to fetch'), true],
    ['Firefox', new TypeError('NetworkError when attempting to fetch resource.'), true],
    ['Node and happy-dom, certificate', new Error('fetch failed: self-signed certificate'), true],
    ['WebKit abort', new DOMException('Fetch is aborted', 'AbortError'), false],
    ['Chromium abort', new DOMException('signal is aborted without reason', 'AbortError'), false],
    [
      'an abort whose text names a certificate',
      new DOMException('aborted: certificate', 'AbortError'),
      false,
    ],
    ['a text without any marker', new Error('socket hang up'), false],
  ])('%s', (_name, failure, expected) => {
    expect(isTlsError(failure)).toBe(expected);
  });
});

describe('addresses', () => {
  it.each([
    ['Session/1/sync', 'https://mail.example.com/Session/1/sync'],
    ['/Session/1/sync', 'https://mail.example.com/Session/1/sync'],
    ['https://other.example.com/x?y=1', 'https://other.example.com/x?y=1'],
    ['http://other.example.com/', 'http://other.example.com/'],
  ])('builds %s', (path, expected) => {
    const t = new WebTransport();
    t.configure({ baseUrl: 'https://mail.example.com/' });
    expect(t.buildUrl(path)).toBe(expected);
    expect(t.getSessionId()).toBe('');
  });
});

describe('host detection', () => {
  afterEach(() => {
    const w = window as unknown as Record<string, unknown>;
    for (const key of ['__SORVI_INTERNALS__', 'plenxBridge', 'plenxProxy', 'PLENX_DESKTOP', 'isDesktopApp'])
      delete w[key];
  });

  it.each([
    ['a plain browser', {}, { sorvi: false, windows: false, desktop: false, transport: WebTransport }],
    [
      'the desktop shell',
      { __SORVI_INTERNALS__: { invoke: async () => 'ok' } },
      { sorvi: true, windows: false, desktop: true, transport: SorviTransport },
    ],
    [
      'the Windows host',
      { plenxBridge: { isReady: true }, isDesktopApp: true },
      { sorvi: false, windows: true, desktop: true, transport: DesktopTransport },
    ],
    [
      'a Windows bridge without the desktop flag',
      { plenxBridge: { isReady: () => true } },
      { sorvi: false, windows: true, desktop: false, transport: DesktopTransport },
    ],
    [
      'a Windows host not ready yet',
      { plenxBridge: { isReady: false } },
      { sorvi: false, windows: false, desktop: false, transport: WebTransport },
    ],
    [
      'the desktop flag',
      { PLENX_DESKTOP: true },
      { sorvi: false, windows: false, desktop: true, transport: WebTransport },
    ],
  ])('in %s', (_name, globals, expected) => {
    Object.assign(window, globals);
    expect(isSorviApp()).toBe(expected.sorvi);
    expect(isDesktopApp()).toBe(expected.windows);
    expect(isDesktopMode()).toBe(expected.desktop);
    expect(getTransport()).toBeInstanceOf(expected.transport);
  });

  it('takes the server origin from storage only in the desktop shell', async () => {
    localStorage.setItem('telvo_server', 'https://mail.example.com');
    expect(getServerOrigin()).toBe(location.origin);
    await expect(sorviInvoke('js_log', {})).rejects.toThrow('Not running in Sorvi');
    Object.assign(window, { __SORVI_INTERNALS__: { invoke: async (cmd: string) => `ran ${cmd}` } });
    expect(getServerOrigin()).toBe('https://mail.example.com');
    await expect(sorviInvoke('js_log', {})).resolves.toBe('ran js_log');
  });
});

describe('Windows host transport', () => {
  it('carries requests through the host object once initialised', async () => {
    const calls: string[] = [];
    const proxy = {
      Initialize: () => calls.push('init'),
      HttpPostSync: (url: string, body: string, type: string) => {
        calls.push(`post ${url} ${type}`);
        return body === 'bad' ? '{"error":"host refused"}' : '<TELVO/>';
      },
      HttpGetSync: () => {
        throw new Error('host down');
      },
    };
    const t = new DesktopTransport(
      () => proxy,
      () => undefined,
    );
    t.configure({ baseUrl: 'https://mail.example.com/', sessionId: 's1' });
    await expect(t.request({ method: 'POST', path: '/x', body: 'ok' })).rejects.toThrow(
      'Desktop transport not initialized',
    );
    expect(await t.initializeProxy('c=1')).toBe(true);
    const results = await Promise.all(
      [
        { method: 'POST', path: '/x', body: 'ok' },
        { method: 'POST', path: '/x', body: 'bad' },
        { method: 'GET', path: '/y' },
      ].map(async (req) => {
        const res = await t.request(req);
        return [res.ok, res.status, await res.text()];
      }),
    );
    expect(results).toEqual([
      [true, 200, '<TELVO/>'],
      [false, 500, '{"error":"host refused"}'],
      [false, 500, '{"error":"host down"}'],
    ]);
    expect(calls[1]).toBe('post https://mail.example.com/x application/json');
    expect(t.getDownloadUrl('/MIME/a')).toBe('https://mail.example.com/Session/s1/MIME/a');
  });
});
