// @vitest-environment node
// The relay switch depends on the words a real web view uses when fetch gets no response.
// This asks Debian's Chromium against the test server's self-signed TLS and a closed port.

import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser } from 'playwright-core';
import type { TestServer } from '../../../test-server/src/index';
import { isTlsError } from '../../src/session/transport';
import { startServer } from './support';

function chromiumOnPath(): string {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('Chromium is not installed (scripts/install-deps.sh installs it)');
}

let browser: Browser;
let plain: TestServer;
let tls: TestServer;
let closedUrl: string;

beforeAll(async () => {
  plain = await startServer();
  tls = await startServer({ tls: true });
  const closed = await startServer();
  closedUrl = closed.url;
  await closed.close();
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await plain?.close();
  await tls?.close();
});

interface Outcome {
  status?: number;
  name?: string;
  message?: string;
}

async function fetchInPage(
  url: string,
  init: { method?: string; body?: string; abort?: boolean } = {},
): Promise<Outcome> {
  const page = await browser.newPage();
  try {
    await page.goto(plain.url + '/');
    return await page.evaluate(
      async ({ url, init }) => {
        const controller = new AbortController();
        const request = fetch(url, {
          method: init.method ?? 'GET',
          body: init.body,
          headers: init.body ? { 'Content-Type': 'text/xml' } : undefined,
          signal: controller.signal,
        });
        if (init.abort) controller.abort();
        try {
          return { status: (await request).status };
        } catch (e) {
          const failure = e as Error;
          return { name: failure.name, message: failure.message };
        }
      },
      { url, init },
    );
  } finally {
    await page.close();
  }
}

describe('Chromium failure texts', () => {
  it.each([
    ['a self-signed certificate (GET)', () => tls.url + '/TELVOLogin/?userName=x', {}],
    [
      'a self-signed certificate (POST)',
      () => tls.url + '/Session/x/sync',
      { method: 'POST', body: '<TELVO/>' },
    ],
    ['a closed port', () => closedUrl + '/Session/x/sync', { method: 'POST', body: '<TELVO/>' }],
  ])('switch the relay on for %s', async (_name, url, init) => {
    const outcome = await fetchInPage(url(), init);
    expect(outcome.status).toBeUndefined();
    expect(isTlsError(Object.assign(new Error(outcome.message), { name: outcome.name }))).toBe(true);
  });

  it('answers an HTTP error status as a response, which never switches', async () => {
    plain.faults.add({ on: 'sync', status: 500, times: 1 });
    const outcome = await fetchInPage(plain.url + '/Session/x/sync', { method: 'POST', body: '<TELVO/>' });
    expect(outcome).toEqual({ status: 500 });
  });

  it('reports an abort in words that do not switch', async () => {
    const outcome = await fetchInPage(plain.url + '/Session/x/?maxWait=20', { abort: true });
    expect(outcome.name).toBe('AbortError');
    expect(isTlsError(Object.assign(new DOMException(outcome.message, outcome.name)))).toBe(false);
  });
});
