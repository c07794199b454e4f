// The bridge wrappers of threads, search hits and the mail index cache: dates revived as
// date-time values, absent results as null, the cache file passed as text.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import {
  buildThreads,
  cacheExportJson,
  cacheGetFolderMeta,
  cacheGetStats,
  cacheInit,
  cacheLoadFromJson,
  cacheSearch,
  cacheShutdown,
  processResultMessage,
  removeEmailFromThread,
} from '../../src/engine';
import { useRealEngine } from './engine';

const email = (uid: string, subject: string, date: string) => ({
  uid,
  folder: 'INBOX',
  from: 'Anna <anna@example.com>',
  to: 'bob@example.com',
  subject,
  date,
  size: 1,
  flags: [],
  hasAttachment: false,
  read: false,
  flagged: false,
});

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await useRealEngine();
});

describe('thread wrappers', () => {
  it('revive the dates of every message and of the latest one', () => {
    const threads = buildThreads([
      email('1', 'Plan', '2026-01-01T10:00:00'),
      email('2', 'Re: Plan', '2026-01-02T10:00:00'),
      email('3', 'Other', ''),
    ]);
    expect(threads.map((t) => t.id)).toEqual(['plan:0', 'other:0']);
    const [plan] = threads;
    expect(plan!.emails.map((e) => e.date)).toEqual([
      new Date('2026-01-01T10:00:00'),
      new Date('2026-01-02T10:00:00'),
    ]);
    expect(plan!.latestEmail.date).toEqual(new Date('2026-01-02T10:00:00'));
    expect(threads[1]!.latestEmail.date).toBeInstanceOf(Date);

    // The revived records go back to the engine as they are.
    const left = removeEmailFromThread(threads, '2', 'INBOX');
    expect(left.map((t) => [t.id, t.totalCount])).toEqual([
      ['plan:0', 1],
      ['other:0', 1],
    ]);
    expect(left[0]!.latestEmail.date).toEqual(new Date('2026-01-01T10:00:00'));
  });

  it('turn a search hit with a date into a date-time and leave one without as null', () => {
    expect(processResultMessage({ UID: 5, Date: '2026-01-18T20:15:47Z' }).date).toEqual(
      new Date('2026-01-18T20:15:47Z'),
    );
    expect(processResultMessage({ UID: 7, Date: '20260105T100000' }).date).toEqual(new Date(2026, 0, 5, 10));
    expect(processResultMessage({ UID: 8, Date: '20260105T100000Z' }).date).toEqual(
      new Date(Date.UTC(2026, 0, 5, 10)),
    );
    expect(processResultMessage({ uid: '6' }).date).toBeNull();
  });
});

describe('cache wrappers', () => {
  it('answer null and empty values without a store, and pass the file on as text', () => {
    cacheShutdown();
    expect(cacheGetStats()).toEqual({});
    expect(cacheGetFolderMeta('INBOX')).toBeNull();
    expect(cacheSearch({ query: 'x' })).toEqual({ results: [], total: 0 });
    expect(cacheExportJson()).toBe('{}');

    cacheInit('anna');
    const file = cacheExportJson();
    expect(file).toBe('{"version":2,"username":"anna","folders":{},"settings":{}}');
    expect(cacheLoadFromJson(file)).toBe(true);
    cacheShutdown();
  });
});
