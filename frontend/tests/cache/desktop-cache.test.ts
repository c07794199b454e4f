// The desktop cache controller against the real engine build and the cache-file commands of a
// stand-in shell (see shell.ts): loading at sign-in, one save per 2 s window, saving only a
// dirty store, saving at once at sign-out, and a failed write that loses nothing.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cacheExportJson,
  cacheGetStats,
  cacheGetUsername,
  cacheIsDirty,
  cacheShutdown,
  type Email,
} from '../../src/engine';
import {
  cacheDesktopEmails,
  clearDesktopCache,
  clearDesktopFolderCache,
  DESKTOP_CACHE_RECORDS_PER_PIECE,
  getDesktopCachedEmailCount,
  getDesktopCachedEmails,
  getDesktopCachePath,
  getDesktopCacheStats,
  getDesktopFolderMeta,
  initDesktopCache,
  isDesktopCacheActive,
  removeDesktopCachedEmail,
  saveDesktopCache,
  setDesktopFolderMeta,
  shutdownDesktopCache,
  updateDesktopCachedEmail,
} from '../../src/services/desktopCache';
import { useRealEngine } from './engine';
import { installStandInShell, type StandInShell } from './shell';
import { until } from '../support';

let shell: StandInShell;
let log: string[];

function message(uid: string, subject: string, date: string, extra: Partial<Email> = {}): Email {
  return {
    uid,
    folder: 'INBOX',
    from: `Sender ${uid} <s${uid}@example.com>`,
    to: 'anna@example.com',
    subject,
    date: new Date(date),
    size: 1000 + Number(uid),
    flags: [],
    hasAttachment: false,
    read: false,
    flagged: false,
    ...extra,
  };
}

// Lets the writes started by timers run to their end.
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

function savedFile(user = 'anna'): {
  username: string;
  folders: Record<string, { emails: Record<string, unknown> }>;
} {
  return JSON.parse(readFileSync(shell.fileFor(user), 'utf8'));
}

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await useRealEngine();
});

beforeEach(() => {
  log = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      log.push(args.map(String).join(' '));
    });
  }
  shell = installStandInShell();
});

afterEach(async () => {
  vi.useRealTimers();
  await shutdownDesktopCache();
  cacheShutdown();
  shell.uninstall();
  vi.restoreAllMocks();
});

describe('initDesktopCache', () => {
  it('does nothing outside desktop mode', async () => {
    shell.uninstall();
    expect(await initDesktopCache('anna')).toBe(false);
    expect(log).toContain('[DesktopCache] Not in desktop mode, skipping');
    expect(isDesktopCacheActive()).toBe(false);
    expect(cacheGetStats()).toEqual({});
    shell = installStandInShell();
  });

  it('starts a clean, empty cache when the user has no file yet', async () => {
    expect(await initDesktopCache('anna@example.com')).toBe(true);
    expect(getDesktopCachePath()).toBe(shell.fileFor('anna@example.com'));
    expect(isDesktopCacheActive()).toBe(true);
    expect(cacheGetUsername()).toBe('anna@example.com');
    expect(cacheIsDirty()).toBe(false);
    expect(getDesktopCacheStats()).toEqual({ folderCount: 0, emailCount: 0 });
    expect(log).toContain('[DesktopCache] Initialized new cache for anna@example.com');
  });

  it.each([
    ['a cut-off file', (full: string) => full.slice(0, full.length - 9), 'Failed to parse cache file'],
    ['text that is no cache', () => '{"hello":"world"}', 'Failed to parse cache file'],
    [
      'a file of another account',
      (full: string) => full.replace('"username":"anna"', '"username":"mallory"'),
      'belongs to another user',
    ],
  ])(
    'starts afresh from %s and leaves the file alone until the next change',
    async (_what, spoil, warning) => {
      await initDesktopCache('anna');
      cacheDesktopEmails('INBOX', [message('1', 'Kept?', '2026-01-18T19:15:47Z')]);
      await shutdownDesktopCache();
      const spoiled = spoil(readFileSync(shell.fileFor('anna'), 'utf8'));
      writeFileSync(shell.fileFor('anna'), spoiled);
      const before = shell.writes().length;

      expect(await initDesktopCache('anna')).toBe(true);
      expect(cacheGetUsername()).toBe('anna');
      expect(getDesktopCacheStats()).toEqual({ folderCount: 0, emailCount: 0 });
      expect(getDesktopCachedEmails('INBOX')).toEqual([]);
      expect(log.some((line) => line.includes(warning))).toBe(true);
      await saveDesktopCache();
      expect(shell.writes().length).toBe(before);
      expect(readFileSync(shell.fileFor('anna'), 'utf8')).toBe(spoiled);
    },
  );

  it('answers false and stays inactive when the file cannot be read', async () => {
    mkdirSync(shell.fileFor('anna'), { recursive: true });
    expect(await initDesktopCache('anna')).toBe(false);
    expect(isDesktopCacheActive()).toBe(false);
    expect(log.some((line) => line.startsWith('[DesktopCache] Init error:'))).toBe(true);
  });
});

describe('saving', () => {
  beforeEach(async () => {
    await initDesktopCache('anna');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });

  it('writes once per 2 s window, 2 s after its first change, and only a dirty store', async () => {
    cacheDesktopEmails('INBOX', [message('1', 'One', '2026-01-18T19:15:47Z')]);
    await vi.advanceTimersByTimeAsync(1000);
    cacheDesktopEmails('INBOX', [message('2', 'Two', '2026-01-18T19:16:47Z')]);
    setDesktopFolderMeta('INBOX', { uidValidity: 7, lastSync: 1, messageCount: 2 });
    await vi.advanceTimersByTimeAsync(999);
    expect(shell.writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(shell.writes()).toHaveLength(1);
    expect(Object.keys(savedFile().folders.INBOX!.emails).sort()).toEqual(['1', '2']);
    expect(log).toContain('[DesktopCache] Saved cache to file');

    // Nothing changed: neither a later timer nor an operation that changed nothing writes.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(removeDesktopCachedEmail('INBOX', 'no such uid')).toBe(false);
    expect(updateDesktopCachedEmail('INBOX', '1', { subject: 'ignored' })).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(shell.writes()).toHaveLength(1);

    updateDesktopCachedEmail('INBOX', '1', { flags: ['Seen'] });
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(shell.writes()).toHaveLength(2);
    expect(savedFile().folders.INBOX!.emails['1']).toMatchObject({ flags: ['Seen'], read: true });
  });

  it('keeps the changes of a failed write for the next save', async () => {
    shell.failWrites(1);
    cacheDesktopEmails('INBOX', [message('1', 'Precious', '2026-01-18T19:15:47Z')]);
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(shell.writes()).toHaveLength(1);
    expect(existsSync(shell.fileFor('anna'))).toBe(false);
    expect(log.some((line) => line.startsWith('[DesktopCache] Save error: No space left'))).toBe(true);

    // No further change: the next save still writes what the failed one could not.
    await saveDesktopCache();
    expect(shell.writes()).toHaveLength(2);
    expect(Object.keys(savedFile().folders.INBOX!.emails)).toEqual(['1']);
    await saveDesktopCache();
    expect(shell.writes()).toHaveLength(2);
  });

  it('saves a change made during a write with the next save, never before the older write', async () => {
    const release = shell.holdNextWrite();
    cacheDesktopEmails('INBOX', [message('1', 'First', '2026-01-18T19:15:47Z')]);
    await vi.advanceTimersByTimeAsync(2000);
    cacheDesktopEmails('INBOX', [message('2', 'Second', '2026-01-18T19:16:47Z')]);
    const final = shutdownDesktopCache();
    await settle();
    release();
    await final;
    const writes = shell
      .writes()
      .map((w) => Object.keys(JSON.parse(String(w.args.content)).folders.INBOX.emails));
    expect(writes).toEqual([['1'], ['1', '2']]);
    expect(Object.keys(savedFile().folders.INBOX!.emails)).toEqual(['1', '2']);
  });

  it('saves at once at sign-out, cancels the pending save and drops the store', async () => {
    cacheDesktopEmails('INBOX', [message('1', 'Bye', '2026-01-18T19:15:47Z')]);
    await shutdownDesktopCache();
    expect(shell.writes()).toHaveLength(1);
    expect(isDesktopCacheActive()).toBe(false);
    expect(getDesktopCachePath()).toBeUndefined();
    expect(cacheGetStats()).toEqual({});
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(shell.writes()).toHaveLength(1);
  });

  it('clears the cache and its file at once', async () => {
    cacheDesktopEmails('INBOX', [message('1', 'Gone', '2026-01-18T19:15:47Z')]);
    await clearDesktopCache();
    expect(shell.writes()).toHaveLength(1);
    expect(savedFile().folders).toEqual({});
  });
});

describe('saving a cache of more than one piece', () => {
  const PER = DESKTOP_CACHE_RECORDS_PER_PIECE;
  const many = (count: number, from = 0) =>
    Array.from({ length: count }, (_, i) =>
      message(String(from + i + 1), `Message ${from + i}`, '2026-01-18T19:15:47Z'),
    );
  const fileText = () => readFileSync(shell.fileFor('anna'), 'utf8');

  beforeEach(async () => {
    await initDesktopCache('anna');
  });

  it('hands the file over piece by piece, each in a task of its own, and it reads back whole', async () => {
    cacheDesktopEmails('INBOX', many(2 * PER + 1));
    setDesktopFolderMeta('INBOX', { uidValidity: 3, lastSync: 4, messageCount: 2 * PER + 1, syncID: 's9' });
    const whole = cacheExportJson();
    // A task of the page's own, again and again while the save runs: what it saw written.
    const seen: number[] = [];
    let saving = true;
    const look = () => {
      seen.push(shell.writes().length);
      if (saving) setTimeout(look, 0);
    };
    setTimeout(look, 0);
    await saveDesktopCache();
    saving = false;

    expect(shell.writes().map((w) => w.args.part)).toEqual(['first', 'next', 'last']);
    // The page had its turn before the first piece and between each two.
    expect(seen).toEqual(expect.arrayContaining([0, 1, 2]));
    expect(fileText()).toBe(whole);
    expect(cacheIsDirty()).toBe(false);
    await shutdownDesktopCache();
    await initDesktopCache('anna');
    expect(getDesktopCachedEmailCount('INBOX')).toBe(2 * PER + 1);
    expect(getDesktopFolderMeta('INBOX')).toMatchObject({ syncID: 's9' });
  });

  it('broken off by a failed piece, leaves the last whole file and saves everything next time', async () => {
    cacheDesktopEmails('INBOX', many(3));
    await saveDesktopCache();
    const before = fileText();
    cacheDesktopEmails('INBOX', many(2 * PER, 3));
    shell.failWrites(1, 'No space left on device (os error 28)', 1);
    await saveDesktopCache();

    expect(
      shell
        .writes()
        .slice(1)
        .map((w) => w.args.part),
    ).toEqual(['first', 'next']);
    expect(log.some((line) => line.startsWith('[DesktopCache] Save error: No space left'))).toBe(true);
    expect(fileText()).toBe(before);
    expect(Object.keys(savedFile().folders.INBOX!.emails)).toEqual(['1', '2', '3']);
    // Nothing changed since: the next save still writes what the broken one could not.
    await saveDesktopCache();
    expect(fileText()).toBe(cacheExportJson());
    expect(Object.keys(savedFile().folders.INBOX!.emails)).toHaveLength(2 * PER + 3);
  });

  it('ends a save when the cache is cleared under it; the save after it writes the cleared cache', async () => {
    cacheDesktopEmails('INBOX', many(2 * PER + 1));
    const release = shell.holdNextWrite();
    const broken = saveDesktopCache();
    await until(() => shell.writes().length === 1, 'the first piece');
    const cleared = clearDesktopCache();
    release();
    await broken;
    await cleared;

    expect(log).toContain(
      '[DesktopCache] Save error: the cache was cleared or replaced while it was being saved',
    );
    expect(shell.writes().map((w) => w.args.part)).toEqual(['first', undefined]);
    expect(savedFile().folders).toEqual({});
  });
});

describe('the next sign-in', () => {
  it('finds everything the last session saved at sign-out', async () => {
    await initDesktopCache('anna');
    cacheDesktopEmails('INBOX', [
      message('1', 'Hello', '2026-01-18T19:15:47Z', { cc: 'c@example.com', flags: ['$Label1'] }),
      message('2', 'Re: Hello', '2026-07-01T10:00:00Z', { hasAttachment: true }),
      message('3', 'Ärger', '2025-12-31T23:59:59Z'),
    ]);
    cacheDesktopEmails('Archive', [message('9', 'Old', '2020-02-29T12:00:00Z', { folder: 'Archive' })]);
    setDesktopFolderMeta('INBOX', {
      uidValidity: 42,
      lastSync: 1768763747000,
      messageCount: 3,
      syncID: 's7',
      clientID: 'c1',
    });
    updateDesktopCachedEmail('INBOX', '1', { flags: ['Seen', '$Label1'] });
    removeDesktopCachedEmail('INBOX', '3');
    const inbox = getDesktopCachedEmails('INBOX');
    const archive = getDesktopCachedEmails('Archive');
    const meta = getDesktopFolderMeta('INBOX');
    await shutdownDesktopCache();

    expect(await initDesktopCache('anna')).toBe(true);
    expect(log.some((line) => line.includes('Loaded cache: 3 emails in 2 folders'))).toBe(true);
    expect(cacheIsDirty()).toBe(false);
    expect(getDesktopCachedEmails('INBOX')).toEqual(inbox);
    expect(getDesktopCachedEmails('Archive')).toEqual(archive);
    expect(getDesktopFolderMeta('INBOX')).toEqual(meta);
    expect(inbox.map((e) => e.date.toISOString())).toEqual([
      '2026-01-18T19:15:47.000Z',
      '2026-07-01T10:00:00.000Z',
    ]);
    await shutdownDesktopCache();

    // Another account on the same machine has a file of its own.
    await initDesktopCache('bob');
    expect(getDesktopCachedEmailCount('INBOX')).toBe(0);
  });

  it('does not show one account the cache of another whose name cleans up the same', async () => {
    await initDesktopCache('a/b');
    cacheDesktopEmails('INBOX', [message('1', 'Private', '2026-01-18T19:15:47Z')]);
    await shutdownDesktopCache();
    expect(shell.fileFor('a_b')).toBe(shell.fileFor('a/b'));

    await initDesktopCache('a_b');
    expect(getDesktopCachedEmailCount('INBOX')).toBe(0);
    expect(cacheGetUsername()).toBe('a_b');
  });
});

describe('desktop cache operations', () => {
  beforeEach(async () => {
    await initDesktopCache('anna');
  });

  it('read messages with date-time values and without an empty cc', () => {
    cacheDesktopEmails('INBOX', [
      message('1', 'With cc', '2026-01-18T19:15:47Z', { cc: 'c@example.com' }),
      message('2', 'Without', '2026-03-29T01:30:00Z'),
    ]);
    const [withCc, without] = getDesktopCachedEmails('INBOX');
    expect(withCc!.date).toEqual(new Date('2026-01-18T19:15:47Z'));
    expect(withCc!.cc).toBe('c@example.com');
    expect(without!.date).toEqual(new Date('2026-03-29T01:30:00Z'));
    expect('cc' in without!).toBe(false);
    expect(without).toMatchObject({
      uid: '2',
      folder: 'INBOX',
      username: '',
      subject: 'Without',
      fromEmail: 's2@example.com',
    });
  });

  it('write only the five meta fields, and clear a folder with its meta', () => {
    const extra = {
      uidValidity: 5,
      lastSync: 2,
      messageCount: 1,
      syncID: 's',
      clientID: 'c',
      note: 'dropped',
    };
    expect(setDesktopFolderMeta('INBOX', extra)).toBe(true);
    expect(getDesktopFolderMeta('INBOX')).toEqual({
      folder: '',
      uidValidity: 5,
      messageCount: 1,
      lastSync: 2,
      syncID: 's',
      clientID: 'c',
    });
    cacheDesktopEmails('INBOX', [message('1', 'x', '2026-01-18T19:15:47Z')]);
    clearDesktopFolderCache('INBOX');
    expect(getDesktopCachedEmailCount('INBOX')).toBe(0);
    expect(getDesktopFolderMeta('INBOX')).toBeNull();
  });
});
