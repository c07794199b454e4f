// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  base32Decode,
  base32Encode,
  hotp,
  startTestServer,
  totp,
  verifyTotp,
  type TestServer,
} from '../src/index';

describe('one-time codes', () => {
  // RFC 6238 appendix B (SHA-1 key "12345678901234567890"), cut to six digits.
  const secret = base32Encode(Buffer.from('12345678901234567890'));
  it.each([
    [59, '287082'],
    [1111111109, '081804'],
    [1111111111, '050471'],
    [1234567890, '005924'],
    [2000000000, '279037'],
  ])('gives the reference code at %i s', (seconds, code) => {
    expect(totp(secret, seconds * 1000)).toBe(code);
  });

  it('accepts one step of clock drift either side and nothing further', () => {
    const at = 1_700_000_000_000;
    const step = Math.floor(at / 30000);
    expect([-2, -1, 0, 1, 2].map((d) => verifyTotp(secret, hotp(secret, step + d), at))).toEqual([
      false,
      true,
      true,
      true,
      false,
    ]);
    expect(verifyTotp(secret, '12345', at)).toBe(false);
  });

  it('round-trips Base32', () => {
    const bytes = Buffer.from([0, 1, 2, 253, 254, 255, 7, 8, 9, 10]);
    expect(base32Decode(base32Encode(bytes))).toEqual(bytes);
    expect(base32Encode(Buffer.from('foobar'))).toBe('MZXW6YTBOI');
  });
});

describe('server', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer({
      pollSecondMs: 10,
      accounts: [{ userName: 'dora', password: 'x', recoveryEmail: 'dora@example.invalid' }],
    });
  });
  afterAll(() => server.close());

  async function signIn(): Promise<string> {
    const text = await (await fetch(`${server.url}/TELVOLogin/?userName=dora&password=x`)).text();
    return /urlID="([^"]+)"/.exec(text)![1]!;
  }

  const control = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${server.url}/__control/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, json: (await res.json()) as Record<string, unknown> };
  };

  it('holds the long poll until an element is pushed, then numbers it with respSeq', async () => {
    const id = await signIn();
    const started = Date.now();
    const poll = fetch(`${server.url}/Session/${id}/?ackSeq=0&maxWait=100&random=1`).then((r) => r.text());
    await new Promise((r) => setTimeout(r, 50));
    server.pushAsync(id, '<readIM from="a"/>');
    expect(await poll).toBe('<TELVO respSeq="1"><readIM from="a"/></TELVO>');
    expect(Date.now() - started).toBeLessThan(1000);
    // Unacknowledged elements come again; acknowledged ones are gone.
    const again = await (await fetch(`${server.url}/Session/${id}/?ackSeq=0&maxWait=1`)).text();
    expect(again).toBe('<TELVO respSeq="1"><readIM from="a"/></TELVO>');
    const empty = await (await fetch(`${server.url}/Session/${id}/?ackSeq=1&maxWait=1`)).text();
    expect(empty).toBe('<TELVO respSeq="1"></TELVO>');
  });

  it('answers an ended session with its mode, also on a waiting poll', async () => {
    const id = await signIn();
    const poll = fetch(`${server.url}/Session/${id}/?ackSeq=0&maxWait=100`);
    await new Promise((r) => setTimeout(r, 50));
    expect((await control('POST', 'expire', { session: id, mode: 550 })).status).toBe(200);
    expect((await poll).status).toBe(550);
    const sync = await fetch(`${server.url}/Session/${id}/sync`, {
      method: 'POST',
      body: '<TELVO><noop id="1"/></TELVO>',
    });
    expect(sync.status).toBe(550);
  });

  it('seeds and inspects accounts through the control interface without showing secrets', async () => {
    await control('POST', 'accounts', {
      userName: 'erin',
      password: 'secret-pw',
      secondFactor: true,
      totpSecret: 'JBSWY3DPEHPK3PXP',
    });
    const { json } = await control('GET', 'accounts/erin');
    expect(json).toMatchObject({ userName: 'erin', secondFactor: true, totpReady: true, sessions: [] });
    expect(JSON.stringify(json)).not.toMatch(/secret-pw|JBSWY3DPEHPK3PXP/);
    expect((await control('GET', 'totp/erin')).json.code).toBe(totp('JBSWY3DPEHPK3PXP'));
    await fetch(`${server.url}/TELVOLogin/?userName=erin&password=secret-pw`);
    const { json: log } = await control('GET', 'requests');
    expect(JSON.stringify(log)).not.toContain('secret-pw');
  });

  it('answers password recovery the same way for unknown accounts and those without an address', async () => {
    const ask = async (user: string) =>
      (
        await fetch(`${server.url}/telvoLogin/`, {
          method: 'POST',
          headers: { 'Content-Type': 'text/xml' },
          body: `<TELVO><recoverPassword id='0' domain='example.invalid' userName='${user}'/></TELVO>`,
        })
      ).text();
    expect(await ask('dora')).toBe('<TELVO><response id="0"/></TELVO>');
    const refusal = await ask('nobody');
    expect(refusal).toContain('errorText=');
    await control('POST', 'accounts', { userName: 'fred', password: 'y' });
    expect(await ask('fred')).toBe(refusal);
    expect(server.store.recoveries.map((r) => r.userName)).toEqual(['dora', 'nobody', 'fred']);
  });

  it('sends CORS permission only while CORS is switched on', async () => {
    const preflight = () =>
      fetch(`${server.url}/Session/x/sync`, {
        method: 'OPTIONS',
        headers: { Origin: 'plenx://app', 'Access-Control-Request-Method': 'POST' },
      });
    expect((await preflight()).headers.get('access-control-allow-origin')).toBe('plenx://app');
    server.faults.cors = false;
    const res = await preflight();
    expect(res.headers.get('access-control-allow-origin')).toBeNull();
    server.faults.clear();
  });

  it('applies a fault only to the requests it names, as often as asked', async () => {
    const id = await signIn();
    server.faults.add({ on: 'sync', request: 'bye', status: 500, times: 1 });
    const post = (name: string) =>
      fetch(`${server.url}/Session/${id}/sync`, { method: 'POST', body: `<TELVO><${name} id="r"/></TELVO>` });
    expect((await post('noop')).status).toBe(200);
    expect((await post('bye')).status).toBe(500);
    expect((await post('noop')).status).toBe(200);
  });
});

describe('TLS', () => {
  it('serves with a self-signed certificate made at start', async () => {
    const server = await startTestServer({ tls: true });
    try {
      expect(server.url).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
      expect(server.certificate).toContain('BEGIN CERTIFICATE');
      await expect(fetch(server.url + '/TELVOLogin/')).rejects.toThrow();
    } finally {
      await server.close();
    }
  });
});
