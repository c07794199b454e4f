// @vitest-environment-options {"settings":{"fetch":{"disableSameOriginPolicy":true}}}
// The desktop shell exempts its own pages from the same-origin checks, so the roads that go
// straight from the web view (long poll, resume probe, closing request) work against a server
// that sends no CORS headers. This page runs with that exemption on another origin.

import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { xmlElement, type TestServer } from '../../../test-server/src/index';
import type { TELVOElement } from '../../src/session';
import { PASSWORD, captureConsole, freshClient, resetSessionLayer, startServer, until } from './support';

let server: TestServer;

beforeAll(async () => {
  server = await startServer();
});
afterAll(() => server.close());

beforeEach(() => {
  captureConsole();
  resetSessionLayer();
  server.faults.clear();
  server.faults.cors = false;
  server.clearLog();
});

afterEach(() => {
  resetSessionLayer();
  vi.restoreAllMocks();
});

it('signs in, polls, resumes and signs out against a server without CORS headers', async () => {
  expect(location.origin).not.toBe(new URL(server.url).origin);
  const h = freshClient(server.url);
  const session = await h.client.login('alice', PASSWORD);
  const got: TELVOElement[] = [];
  h.client.onAsync('folderReport', (el) => got.push(el));
  await until(() => server.requests('poll').length === 1, 'the first poll');
  server.pushAsync(session.urlID, xmlElement('folderReport', { folder: 'INBOX' }));
  await until(() => got.length === 1, 'the pushed element');
  h.client.stopAsyncPoll();

  const resumed = freshClient(server.url);
  expect((await resumed.client.resumeSession())?.urlID).toBe(session.urlID);
  await resumed.client.logout();
  expect(
    server.requests('sync').map((r) => r.elements[0]?.attributes.find(([k]) => k === 'id')?.[1]),
  ).toContain('logout');
  expect(server.store.getSession(session.urlID)).toBeUndefined();
});
