// The index facade over the real engine build: indexing for the cache user, searching with
// date-time bounds, and one user's index never answering for another.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cacheShutdown, type Email } from '../../src/engine';
import { clearCacheEncryption, setCacheUsername } from '../../src/services/cacheDb';
import {
  clearFolderIndex,
  clearSessionSyncTracking,
  deleteFromIndex,
  getIndexStats,
  indexEmails,
  isFolderSyncedThisSession,
  markFolderSyncedThisSession,
  searchIndex,
  updateIndexFlags,
} from '../../src/services/searchIndex';
import { useRealEngine } from './engine';

let log: string[];

function message(uid: string, subject: string, date: string, flags: string[] = []): Email {
  return {
    uid,
    folder: 'INBOX',
    from: `Sender ${uid} <s${uid}@example.com>`,
    to: 'anna@example.com',
    subject,
    date: new Date(date),
    size: 100 * Number(uid),
    flags,
    hasAttachment: false,
    read: flags.includes('Seen'),
    flagged: flags.includes('Flagged'),
  };
}

const inbox = [
  message('1', 'Quarterly report', '2026-01-05T09:00:00Z', ['Seen']),
  message('2', 'Lunch on Friday', '2026-01-10T12:00:00Z', ['Flagged', '$Label1']),
  message('3', 'Re: Quarterly report', '2026-01-20T08:30:00Z'),
];

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await useRealEngine();
});

beforeEach(() => {
  log = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => {
    log.push(args.map(String).join(' '));
  });
  setCacheUsername('anna');
});

afterEach(() => {
  clearCacheEncryption();
  cacheShutdown();
  clearSessionSyncTracking();
  vi.restoreAllMocks();
});

describe('index facade', () => {
  it('needs a cache user', async () => {
    clearCacheEncryption();
    await expect(indexEmails('INBOX', inbox)).rejects.toThrow('No username available for indexing');
  });

  it('indexes for the cache user outside desktop mode too, and searches with date-time bounds', async () => {
    expect(await indexEmails('INBOX', inbox)).toBe(3);
    expect(log).toContain('[Search Index] Indexed 3 emails in INBOX (engine)');

    const byText = await searchIndex({ query: 'QUARTERLY', sortField: 'date', sortOrder: 'desc' });
    expect(byText.map((hit) => hit.uid)).toEqual(['3', '1']);
    expect(byText[0]).toMatchObject({ folder: 'INBOX', username: 'anna', fromEmail: 's3@example.com' });

    const inJanuaryFirstHalf = await searchIndex({
      filters: { dateFrom: new Date('2026-01-05T09:00:00Z'), dateTo: new Date('2026-01-10T12:00:00Z') },
    });
    expect(inJanuaryFirstHalf.map((hit) => hit.uid)).toEqual(['2', '1']);
    expect((await searchIndex({ filters: { labels: ['$Label1'] } })).map((hit) => hit.uid)).toEqual(['2']);
    expect((await searchIndex({ filters: { read: false } })).map((hit) => hit.uid)).toEqual(['3', '2']);
  });

  it('follows flag changes, removals and cleared folders', async () => {
    await indexEmails('INBOX', inbox);
    await indexEmails('Archive', [{ ...message('7', 'Old', '2025-05-01T00:00:00Z'), folder: 'Archive' }]);
    expect(await updateIndexFlags('INBOX', '3', ['Seen', 'Flagged'])).toBe(true);
    expect((await searchIndex({ filters: { flagged: true } })).map((hit) => hit.uid)).toEqual(['3', '2']);
    expect(await deleteFromIndex('INBOX', '2')).toBe(true);
    expect(await deleteFromIndex('INBOX', '2')).toBe(false);
    await clearFolderIndex('Archive');
    expect(await getIndexStats()).toEqual({ totalEmails: 2, indexedBodies: 0, folders: ['INBOX'] });
  });

  it("never answers one user's searches from another user's index", async () => {
    await indexEmails('INBOX', inbox);
    setCacheUsername('bob');
    expect(await searchIndex({ query: 'quarterly' })).toEqual([]);
    expect(await getIndexStats()).toEqual({ totalEmails: 0, indexedBodies: 0, folders: [] });
    expect(await updateIndexFlags('INBOX', '1', ['Flagged'])).toBe(false);

    await indexEmails('INBOX', [message('9', 'Bob only', '2026-02-01T00:00:00Z')]);
    expect((await searchIndex({})).map((hit) => [hit.uid, hit.username])).toEqual([['9', 'bob']]);
  });

  it('remembers the folders synchronised in this session until the reset', () => {
    markFolderSyncedThisSession('INBOX');
    expect(isFolderSyncedThisSession('INBOX')).toBe(true);
    expect(isFolderSyncedThisSession('Sent')).toBe(false);
    clearSessionSyncTracking();
    expect(isFolderSyncedThisSession('INBOX')).toBe(false);
  });
});
