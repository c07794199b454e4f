// The cache facade's logic over an in-memory IndexedDB (the database itself is checked in
// Chromium by the end-to-end suite): per-user records, damaged payloads, paging, what removals
// take with them, and the desktop back end with the real engine and a stand-in shell.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive, ref } from 'vue';
import {
  cacheEmailContent,
  cacheEmails,
  clearFolderCache,
  contentPlainText,
  getCachedEmail,
  getCachedEmailContent,
  getCachedEmailCount,
  getCachedEmails,
  getCacheStats,
  getFolderMeta,
  isCacheReady,
  markFolderStale,
  removeCachedEmail,
  setFolderMeta,
  updateCachedEmail,
} from '../../src/services/cache';
import {
  CACHE_DB_OPEN_TIMEOUT_MS,
  clearCacheEncryption,
  closeCacheDb,
  getCacheRecordOwner,
  openCacheDb,
  setCacheUsername,
} from '../../src/services/cacheDb';
import { decodePayload, encodePayload } from '../../src/services/cacheEncoding';
import { loadCacheSettings } from '../../src/services/cacheSettings';
import { cacheAttachment, getCachedAttachment } from '../../src/services/attachmentCache';
import { initDesktopCache, shutdownDesktopCache } from '../../src/services/desktopCache';
import { captureConsole } from '../support';
import { useRealEngine } from './engine';
import { summaries, summary } from './summaries';
import { installStandInShell, type StandInShell } from './shell';

const content = (text: string) => ({ htmlBody: '', textBody: text, attachments: [], headers: {} });

let logs: () => string;

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await useRealEngine();
});

beforeEach(() => {
  logs = captureConsole();
  closeCacheDb();
  globalThis.indexedDB = new IDBFactory();
  setCacheUsername('anna');
});

afterEach(() => {
  clearCacheEncryption();
  closeCacheDb();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('payload encoding', () => {
  const when = new Date('2026-01-18T19:15:47Z');
  const iso = when.toISOString();

  it('round-trips text of any script, and leaves out framework keys and repeated objects', () => {
    const shared = { n: 1 };
    const value: Record<string, unknown> = {
      subject: 'Réunion 会議 🎉',
      a: shared,
      b: shared,
      __v_skip: true,
    };
    value.self = value;
    expect(decodePayload(encodePayload(value))).toEqual({ subject: 'Réunion 会議 🎉', a: { n: 1 } });
    // Plain Base64 of the JSON: an encoding anyone can read back, not a secret.
    expect(atob(encodePayload({ x: 1 }))).toBe('{"x":1}');
  });

  it.each([
    [
      'a date met twice, written as its text both times',
      () => ({ d: when, e: [when] }),
      { d: iso, e: [iso] },
    ],
    [
      'a reactive record, written as its plain value',
      () => reactive({ a: { b: [1, null] } }),
      { a: { b: [1, null] } },
    ],
    ['a record holding a ref, without its framework keys', () => ({ r: ref(2) }), { r: {} }],
  ])('writes %s', (_what, make, expected) => {
    expect(decodePayload(encodePayload(make()))).toMatchObject(expected);
    expect(atob(encodePayload(make()))).not.toContain('__v_');
  });
});

describe('web back end', () => {
  it('keeps each user to their own records in the same stores', async () => {
    await cacheEmails('INBOX', [summary(1), summary(2)]);
    setCacheUsername('bert');
    await cacheEmails('INBOX', [summary(7, { subject: 'Bert only' })]);
    expect((await getCachedEmails('INBOX')).map((e) => e.subject)).toEqual(['Bert only']);
    expect(await getCachedEmail('INBOX', '1')).toBeUndefined();
    setCacheUsername('anna');
    const mine = await getCachedEmails('INBOX');
    expect(mine.map((e) => e.uid)).toEqual(['2', '1']);
    expect(mine[0]!.date).toEqual(summary(2).date);
    expect(await getCacheStats()).toEqual({ emailCount: 2, contentCount: 0, folderCount: 0 });
  });

  it.each([
    [0, undefined, 25],
    [10, undefined, 15],
    [10, 5, 5],
    [30, undefined, 0],
  ])('pages from offset %i with limit %s: %i messages', async (offset, limit, count) => {
    await cacheEmails('INBOX', summaries(25));
    expect(await getCachedEmails('INBOX', limit, offset)).toHaveLength(count);
  });

  it('leaves a damaged summary out of the list and answers nothing for it alone', async () => {
    await cacheEmails('INBOX', [summary(1), summary(2)]);
    const db = await openCacheDb();
    const record = (await db.get('emails', ['anna', 'INBOX', '2']))!;
    await db.put('emails', { ...record, encryptedData: '%%not base64%%' });
    expect((await getCachedEmails('INBOX')).map((e) => e.uid)).toEqual(['1']);
    expect(await getCachedEmail('INBOX', '2')).toBeUndefined();
    expect(await getCachedEmailCount('INBOX')).toBe(2);
  });

  it('merges changes into a summary and ignores a message that is not cached', async () => {
    await cacheEmails('INBOX', [summary(1)]);
    await updateCachedEmail('INBOX', '1', { flags: ['Seen', 'Flagged'], read: true });
    await updateCachedEmail('INBOX', '9', { read: true });
    expect(await getCachedEmail('INBOX', '1')).toMatchObject({
      subject: 'Message 1',
      read: true,
      flags: ['Seen', 'Flagged'],
    });
    expect(await getCachedEmail('INBOX', '9')).toBeUndefined();
  });

  it('removes a message with its content and attachments, and a folder without its meta', async () => {
    await cacheEmails('INBOX', [summary(1), summary(2)]);
    await cacheEmails('Archive', [summary(1)]);
    for (const [folder, uid] of [
      ['INBOX', '1'],
      ['INBOX', '2'],
      ['Archive', '1'],
    ] as const) {
      await cacheEmailContent(folder, uid, content(`${folder} ${uid}`));
      await cacheAttachment(folder, uid, '2', 'a.txt', 'text/plain', new Blob([`${folder} ${uid}`]));
    }
    await setFolderMeta('INBOX', { uidValidity: 42, lastSync: 5, syncID: '9', clientID: 'web-x' });

    await removeCachedEmail('INBOX', '1');
    expect(await getCachedEmailContent('INBOX', '1')).toBeUndefined();
    expect(await getCachedAttachment('INBOX', '1', '2')).toBeUndefined();
    expect((await getCachedEmailContent('INBOX', '2'))?.textBody).toBe('INBOX 2');

    await clearFolderCache('INBOX');
    expect(await getCachedEmailCount('INBOX')).toBe(0);
    expect(await getCachedEmailContent('INBOX', '2')).toBeUndefined();
    expect(await getCachedAttachment('INBOX', '2', '2')).toBeUndefined();
    // The meta stays, so the next load still compares the UID validity with the old one.
    expect(await getFolderMeta('INBOX')).toMatchObject({
      uidValidity: 42,
      syncID: '9',
      folder: 'INBOX',
      username: 'anna',
    });
    // Another folder's records are untouched.
    expect((await getCachedEmailContent('Archive', '1'))?.textBody).toBe('Archive 1');
    expect(await getCachedAttachment('Archive', '1', '2')).toBeDefined();
  });

  it('marks a folder stale by its last synchronisation time only', async () => {
    await markFolderStale('INBOX');
    expect(await getFolderMeta('INBOX')).toBeUndefined();
    await setFolderMeta('INBOX', {
      uidValidity: 3,
      lastSync: 1234,
      syncID: '7',
      clientID: 'c',
      messageCount: 2,
    });
    await markFolderStale('INBOX');
    expect(await getFolderMeta('INBOX')).toEqual({
      uidValidity: 3,
      lastSync: 0,
      syncID: '7',
      clientID: 'c',
      messageCount: 2,
      folder: 'INBOX',
      username: 'anna',
    });
  });

  it('answers empty results and stores nothing without a cache user', async () => {
    clearCacheEncryption();
    await cacheEmails('INBOX', [summary(1)]);
    await cacheEmailContent('INBOX', '1', content('x'));
    expect(await getCachedEmails('INBOX')).toEqual([]);
    expect(await getCacheStats()).toEqual({ emailCount: 0, contentCount: 0, folderCount: 0 });
    setCacheUsername('anna');
    expect(await getCacheStats()).toEqual({ emailCount: 0, contentCount: 0, folderCount: 0 });
  });

  it('is ready only with a cache user and the cache switched on', () => {
    loadCacheSettings('{"enabled":true}');
    expect(isCacheReady()).toBe(true);
    clearCacheEncryption();
    expect(isCacheReady()).toBe(false);
    setCacheUsername('anna');
    loadCacheSettings('');
    expect(isCacheReady()).toBe(false);
  });

  it('gives up an open the browser never answers after 5 s, and opens afresh on the next call', async () => {
    // An older page holding version 1 that never gives way blocks the upgrade: no answer comes.
    const holder = await new Promise<IDBDatabase>((resolve) => {
      const request = indexedDB.open('plenx-cache', 1);
      request.onsuccess = () => resolve(request.result);
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = openCacheDb();
    const failed = expect(first).rejects.toThrow('IndexedDB open timed out');
    await vi.advanceTimersByTimeAsync(CACHE_DB_OPEN_TIMEOUT_MS);
    await failed;
    expect(logs()).toContain('[Cache] IndexedDB open timed out after 5s');
    vi.useRealTimers();
    holder.close();
    const db = await openCacheDb();
    expect(db.version).toBe(3);
  });

  it('never says in its log that the cache is encrypted', async () => {
    await cacheEmails('INBOX', [summary(1)]);
    await getCachedEmails('INBOX');
    expect(logs()).not.toMatch(/encrypt|crypto/i);
  });
});

describe('plain text of a content for the search index', () => {
  it.each([
    [{ textBody: 'plain wins', htmlBody: '<b>html</b>' }, 'plain wins'],
    [
      {
        textBody: '',
        htmlBody:
          '<style>p{}</style><p>Caf&eacute;&nbsp;&AMP; <i>b</i></p><SCRIPT>x()</SCRIPT>  &lt;3 &quot;q&quot;',
      },
      'Caf&eacute; & b <3 "q"',
    ],
    [{ textBody: '', htmlBody: '' }, ''],
  ])('%j → %j', (input, text) => {
    expect(contentPlainText(input)).toBe(text);
  });
});

describe('desktop back end', () => {
  let shell: StandInShell;

  beforeEach(async () => {
    shell = installStandInShell();
    localStorage.setItem('telvo_server', 'https://mail.one.example');
    setCacheUsername('anna');
    expect(await initDesktopCache('anna')).toBe(true);
  });

  afterEach(async () => {
    await shutdownDesktopCache();
    shell.uninstall();
    localStorage.clear();
  });

  it('keeps summaries and meta in the engine, and contents in the database under server and user', async () => {
    await cacheEmails('INBOX', [summary(1), summary(2)]);
    await cacheEmailContent('INBOX', '1', content('on server one'));
    await setFolderMeta('INBOX', { uidValidity: 8, lastSync: 1, syncID: '4', clientID: 'desktop-x' });
    expect(isCacheReady()).toBe(true);
    expect((await getCachedEmails('INBOX')).map((e) => e.uid).sort()).toEqual(['1', '2']);
    expect(await getCachedEmail('INBOX', '2')).toMatchObject({ subject: 'Message 2' });
    expect(await getFolderMeta('INBOX')).toMatchObject({ uidValidity: 8, syncID: '4', username: '' });
    expect(await getCacheStats()).toEqual({ emailCount: 2, contentCount: 1, folderCount: 1 });
    expect(getCacheRecordOwner()).toBe('anna https://mail.one.example');
    const db = await openCacheDb();
    expect(await db.count('emails')).toBe(0);

    // The same user name on another server shares the app origin but not the records.
    localStorage.setItem('telvo_server', 'https://mail.two.example');
    setCacheUsername('anna');
    expect(await getCachedEmailContent('INBOX', '1')).toBeUndefined();
  });

  it.each([
    ['removing the message', () => removeCachedEmail('INBOX', '1')],
    ['clearing the folder', () => clearFolderCache('INBOX')],
  ])('takes the stored content and attachments along when %s', async (_what, remove) => {
    await cacheEmails('INBOX', [summary(1)]);
    await cacheEmailContent('INBOX', '1', content('old body'));
    await cacheAttachment('INBOX', '1', '2', 'a.txt', 'text/plain', new Blob(['old']));
    await remove();
    expect(await getCachedEmailCount('INBOX')).toBe(0);
    // A message the server numbers 1 again after a UID validity change shows no old body.
    expect(await getCachedEmailContent('INBOX', '1')).toBeUndefined();
    expect(await getCachedAttachment('INBOX', '1', '2')).toBeUndefined();
  });
});
