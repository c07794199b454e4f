// Offline synchronisation against the test server: a folder of a few thousand messages
// synchronised, paused, resumed, cancelled and broken off half-way, with what the caches hold
// after each; the settings in the preference CacheSettings. The web cache runs on an in-memory
// IndexedDB here (the database itself is checked in Chromium), the index on the real engine.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cacheShutdown } from '../../src/engine';
import {
  cacheEmailContent,
  cacheEmails,
  getCachedEmailCount,
  getCachedEmails,
  getFolderMeta,
} from '../../src/services/cache';
import { clearCacheEncryption, closeCacheDb, setCacheUsername } from '../../src/services/cacheDb';
import { getCacheSettings, loadCacheSettings, saveCacheSettings } from '../../src/services/cacheSettings';
import {
  CACHE_NOT_READY,
  cacheSyncProgress,
  cancelCacheSync,
  getCacheSize,
  getSyncClientId,
  pauseCacheSync,
  resetCacheSyncProgress,
  resumeCacheSync,
  startCacheSync,
} from '../../src/services/cacheSync';
import { getIndexStats } from '../../src/services/searchIndex';
import { summaries } from './summaries';
import type { TestServer } from '../../../test-server/src/index';
import { captureConsole, realSleep, until } from '../support';
import {
  PASSWORD,
  loadRealEngine,
  resetMailLayer,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
} from '../mail-service/support';

const USER = 'offline@example.com';
const FOLDER_SIZE = 2400;
const DAY = 24 * 60 * 60 * 1000;

let server: TestServer;
let logs: () => string;

/** The folder as the server holds it: `old` messages of a month ago first, then recent ones. */
function fill(count: number, old = 0): void {
  const now = Date.now();
  for (let i = 0; i < count; i++) {
    const date = new Date(i < old ? now - 30 * DAY + i * 1000 : now - DAY + i * 1000);
    server.mail.deliver(USER, 'INBOX', {
      from: `s${i}@example.com`,
      subject: `Message ${i}`,
      text: `Body ${i}`,
      date,
    });
  }
}

async function cachedUids(): Promise<string[]> {
  return (await getCachedEmails('INBOX')).map((e) => e.uid).sort((a, b) => Number(a) - Number(b));
}

const serverUids = () => server.mail.messages(USER, 'INBOX').map((m) => String(m.uid));

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await loadRealEngine();
  server = await startMailServer();
});

afterAll(async () => {
  resetMailLayer();
  await server.close();
});

beforeEach(async () => {
  logs = captureConsole();
  seedAccounts(server, [{ userName: USER, password: PASSWORD }]);
  server.faults.clear();
  server.clearLog();
  closeCacheDb();
  globalThis.indexedDB = new IDBFactory();
  cacheShutdown();
  resetCacheSyncProgress();
  await signIn(server, USER);
  setCacheUsername(USER);
  loadCacheSettings('{"enabled":true}');
});

afterEach(() => {
  clearCacheEncryption();
  vi.restoreAllMocks();
});

/** A synchronisation of a slowly answered folder, paused after its first batch. */
async function startAndPause(): Promise<{ run: Promise<void> }> {
  fill(FOLDER_SIZE);
  server.faults.add({ on: 'sync', request: 'mailboxSync', delayMs: 40 });
  const run = startCacheSync('INBOX', 'all');
  await until(() => cacheSyncProgress.completedEmails >= 500, 'the first batch');
  pauseCacheSync();
  await until(() => cacheSyncProgress.status === 'paused', 'the pause');
  // Wrapped: an async function handing back a promise would wait for it.
  return { run };
}

describe('startCacheSync', () => {
  it('caches the whole folder in batches of 500 and records where the next delta starts', async () => {
    fill(FOLDER_SIZE);
    await startCacheSync('INBOX', 'all');

    expect(cacheSyncProgress).toMatchObject({
      status: 'complete',
      currentFolder: 'INBOX',
      completedFolders: 1,
      currentFolderEmails: FOLDER_SIZE,
      currentFolderTotal: FOLDER_SIZE,
      completedEmails: FOLDER_SIZE,
      error: null,
    });
    const batches = sent(server, 'mailboxSync');
    expect(batches).toHaveLength(Math.ceil(FOLDER_SIZE / 500));
    expect(
      batches.every(
        (b) => b.limit === '500' && b.clientID === getSyncClientId() && b.folder === 'INBOX-MM-1',
      ),
    ).toBe(true);
    expect(batches[0]!.syncID).toBe('0');
    expect(await cachedUids()).toEqual(serverUids());
    expect((await getIndexStats()).totalEmails).toBe(FOLDER_SIZE);
    const box = server.mail.mailboxes(USER).find((b) => b.path === 'INBOX')!;
    expect(await getFolderMeta('INBOX')).toMatchObject({
      uidValidity: box.uidValidity,
      messageCount: FOLDER_SIZE,
      syncID: batches.length > 0 ? expect.any(String) : '0',
      clientID: getSyncClientId(),
    });
    expect((await getFolderMeta('INBOX'))!.syncID).not.toBe('0');
    // The mail service's handle is everybody's: the synchronisation leaves it open.
    expect(server.mail.openHandles(USER)).toContain('INBOX-MM-1');
  });

  it('drops what the server removed and takes what it added since the last synchronisation', async () => {
    fill(600);
    await startCacheSync('INBOX', 'all');
    const [first, second] = serverUids();
    server.mail.remove(USER, 'INBOX', [Number(first)]);
    server.mail.flag(USER, 'INBOX', Number(second), { add: ['Seen'] });
    const added = server.mail.deliver(USER, 'INBOX', { from: 'new@example.com', subject: 'New one' });
    await startCacheSync('INBOX', 'all');
    const uids = await cachedUids();
    expect(uids).not.toContain(first);
    expect(uids).toContain(String(added));
    expect(uids).toEqual(serverUids());
    expect((await getCachedEmails('INBOX')).find((e) => e.uid === second)?.read).toBe(true);
  });

  it.each([
    ['1week', 300, 200, 1],
    ['no such frame', 300, 1200, 3],
  ])(
    'with the time frame "%s" over %i older messages first caches %i in %i batches',
    async (frame, old, cached, requests) => {
      fill(1200, old);
      await startCacheSync('INBOX', frame);
      expect(cacheSyncProgress.status).toBe('complete');
      expect(await getCachedEmailCount('INBOX')).toBe(cached);
      expect(sent(server, 'mailboxSync')).toHaveLength(requests);
    },
  );

  it('pauses between batches, holds still while paused, and resumes where it stopped', async () => {
    const { run } = await startAndPause();
    const held = cacheSyncProgress.completedEmails;
    expect(held).toBeLessThan(FOLDER_SIZE);
    expect(await getCachedEmailCount('INBOX')).toBe(held);
    await realSleep(700);
    expect(cacheSyncProgress.completedEmails).toBe(held);
    expect(sent(server, 'mailboxSync')).toHaveLength(held / 500);
    resumeCacheSync();
    await run;
    expect(cacheSyncProgress.status).toBe('complete');
    expect(await cachedUids()).toEqual(serverUids());
    expect(logs()).toMatch(/Pause requested[\s\S]*Resume requested/);
  });

  it('ends with "Sync cancelled by user" when cancelled while paused, keeping what it cached', async () => {
    const { run } = await startAndPause();
    cancelCacheSync();
    await run;
    expect(cacheSyncProgress.status).toBe('error');
    expect(cacheSyncProgress.error).toBe('Sync cancelled by user');
    const kept = cacheSyncProgress.completedEmails;
    expect(await getCachedEmailCount('INBOX')).toBe(kept);
    expect((await getIndexStats()).totalEmails).toBe(kept);
    expect(await getFolderMeta('INBOX')).toBeUndefined();
    expect(server.mail.openHandles(USER)).toContain('INBOX-MM-1');
  });

  it('broken off half-way by the server, says so and leaves the caches whole', async () => {
    fill(FOLDER_SIZE);
    server.faults.add({ on: 'sync', request: 'mailboxSync', after: 2, status: 500 });
    await startCacheSync('INBOX', 'all');
    expect(cacheSyncProgress.status).toBe('error');
    expect(cacheSyncProgress.error).toMatch(/500/);
    expect(cacheSyncProgress.completedEmails).toBe(1000);
    // Both batches that arrived are in the cache and in the index, none in part.
    expect(await getCachedEmailCount('INBOX')).toBe(1000);
    expect((await getIndexStats()).totalEmails).toBe(1000);
    // No meta: the next load starts its delta from the beginning and fills in the rest.
    expect(await getFolderMeta('INBOX')).toBeUndefined();
    expect(logs()).toContain('[Cache Sync] INBOX stopped after 1000 messages:');
    server.faults.clear();
    await startCacheSync('INBOX', 'all');
    expect(await cachedUids()).toEqual(serverUids());
  });

  it('refuses to start without a cache user, in words that promise no encryption', async () => {
    clearCacheEncryption();
    await startCacheSync('INBOX');
    expect(cacheSyncProgress).toMatchObject({ status: 'error', error: CACHE_NOT_READY });
    expect(CACHE_NOT_READY).not.toMatch(/encrypt/i);
    expect(sent(server, 'mailboxSync')).toHaveLength(0);
  });
});

describe('cache settings and size', () => {
  it('stores the settings as one well-formed preference, also with "&" in a folder name', async () => {
    const settings = {
      ...getCacheSettings(),
      enabled: true,
      folders: ['R&D', 'INBOX'],
      defaultTimeframe: '1month',
    };
    saveCacheSettings(settings);
    await until(
      () => sent(server, 'prefsStore').length > 0 && logs().includes('Settings saved to server'),
      'the save',
    );
    const stored = (server.store.getAccount(USER)!.data as { prefs: Record<string, string> }).prefs
      .CacheSettings;
    expect(JSON.parse(stored!)).toEqual(settings);
    loadCacheSettings(stored);
    expect(getCacheSettings()).toEqual(settings);
  });

  it.each([
    ['', { enabled: false, defaultTimeframe: '3months', maxCacheSize: 500 }],
    ['{"enabled":true,"maxCacheSize":50}', { enabled: true, defaultTimeframe: '3months', maxCacheSize: 50 }],
    ['{broken', { enabled: false, folders: [] }],
  ])('reads %j over the defaults', (text, expected) => {
    loadCacheSettings(text);
    expect(getCacheSettings()).toMatchObject(expected);
  });

  it('estimates 2 KB per summary and 10 KB per content', async () => {
    await cacheEmails('INBOX', summaries(100));
    for (let uid = 1; uid <= 10; uid++) {
      await cacheEmailContent('INBOX', String(uid), {
        htmlBody: '',
        textBody: 'x',
        attachments: [],
        headers: {},
      });
    }
    expect(await getCacheSize()).toEqual({ emails: 100, sizeBytes: 307_200 });
    clearCacheEncryption();
    expect(await getCacheSize()).toEqual({ emails: 0, sizeBytes: 0 });
  });
});
