// @vitest-environment-options {"settings":{"fetch":{"disableSameOriginPolicy":true}}}
// The desktop shell exempts its own pages from the same-origin checks, so the roads that go
// straight from the web view (long poll, resume probe, closing request) work against a server
// that sends no CORS headers. This page runs with that exemption on another origin.

import { beforeEach, expect, it } from 'vitest';
import { xmlElement } from '../../../test-server/src/index';
import type { TELVOElement } from '../../src/session';
import { PASSWORD, freshClient, until, useSessionServer } from './support';

const env = useSessionServer();

beforeEach(() => {
  env.server.faults.cors = false;
});

it('signs in, polls, resumes and signs out against a server without CORS headers', async () => {
  expect(location.origin).not.toBe(new URL(env.server.url).origin);
  const h = freshClient(env.server.url);
  const session = await h.client.login('alice', PASSWORD);
  const got: TELVOElement[] = [];
  h.client.onAsync('folderReport', (el) => got.push(el));
  await until(() => env.server.requests('poll').length === 1, 'the first poll');
  env.server.pushAsync(session.urlID, xmlElement('folderReport', { folder: 'INBOX' }));
  await until(() => got.length === 1, 'the pushed element');
  h.client.stopAsyncPoll();

  const resumed = freshClient(env.server.url);
  expect((await resumed.client.resumeSession())?.urlID).toBe(session.urlID);
  await resumed.client.logout();
  expect(
    env.server.requests('sync').map((r) => r.elements[0]?.attributes.find(([k]) => k === 'id')?.[1]),
  ).toContain('logout');
  expect(env.server.store.getSession(session.urlID)).toBeUndefined();
});
