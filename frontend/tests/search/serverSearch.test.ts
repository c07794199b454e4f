// Server search against the test server's search task and the real engine build: results,
// duplicates across batches, the time-out, a search replaced by a newer one, events of other
// tasks, local results shown over a running search, and the task killed at the end.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSeed, TestServer } from '../../../test-server/src/index';
import { searchDataOf } from '../../../test-server/src/search/tasks';
import { getTELVOClient } from '../../src/session';
import {
  cancelServerSearch,
  clearSearch,
  handleSearchTaskEvent,
  searchByFilters,
  searchByText,
  searchState,
  setSearchResults,
  SEARCH_TIMEOUT_MS,
} from '../../src/services/serverSearch';
import {
  captureConsole,
  loadRealEngine,
  resetMailLayer,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
  until,
} from '../mail-service/support';

const USER = 'lea@example.com';

function seed(): AccountSeed[] {
  return [
    {
      userName: USER,
      password: 'pw',
      mail: {
        mailboxes: [
          {
            path: 'INBOX',
            messages: [
              { from: 'Ole <ole@example.com>', subject: 'Grillfest am Samstag', text: 'Bring Salat' },
              {
                from: 'Ada <ada@example.com>',
                subject: 'Rechnung',
                text: 'Grillfest bezahlt',
                flags: ['Seen'],
              },
              { from: 'Kai <kai@example.com>', subject: 'Urlaub', text: 'Strand', flags: ['Flagged'] },
            ],
          },
          {
            path: "Ole's: Archiv",
            messages: [{ from: 'x@example.com', subject: 'Altes Grillfest', text: 'a' }],
          },
        ],
      },
    },
  ];
}

let server: TestServer;
let logs: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(async () => {
  await server.close();
});
beforeEach(async () => {
  logs = captureConsole();
  seedAccounts(server, seed());
  await signIn(server, USER);
  server.clearLog();
});
afterEach(() => {
  vi.useRealTimers();
  clearSearch();
  resetMailLayer();
  vi.restoreAllMocks();
});

const tasks = () => [...searchDataOf(server.store.getAccount(USER)!).tasks.values()];
const subjects = () => searchState.results.map((r) => r.subject).sort();

describe('server search', () => {
  it('reports the count, asks for the records once finished and turns them into hits', async () => {
    const { taskRef } = await searchByText('grillfest');
    expect(searchState.active).toBe(true);
    await until(() => !searchState.loading, 'results');
    expect(searchState.error).toBeUndefined();
    expect(searchState.finished).toBe(true);
    expect(searchState.resultsCount).toBe(3);
    expect(subjects()).toEqual(['Altes Grillfest', 'Grillfest am Samstag', 'Rechnung']);
    const hit = searchState.results.find((r) => r.subject === 'Rechnung')!;
    expect(hit).toMatchObject({ mailbox: 'INBOX', read: true, flagged: false });
    expect(hit.date).toBeInstanceOf(Date);
    expect(sent(server, 'taskSendEvent')).toEqual([{ taskRef, eventName: 'getSearchResult' }]);
    const start = server.requests('sync', 'taskStart')[0]!.elements.find((e) => e.name === 'taskStart')!;
    const command = JSON.parse(start.text) as { setName: string; query: Record<string, unknown> };
    expect(command.setName).toMatch(/^search_\d+_[0-9a-z]{6}$/);
    expect(command.query).toEqual({
      filter: 'grillfest',
      filterField: '',
      mailbox: ['$AllMail'],
      msgFields: ['From', 'To', 'Subject', 'Date', 'Size', 'FLAGS'],
    });
  });

  it('ends with an empty list and asks for nothing when nothing was found', async () => {
    await searchByText('nirgendwo');
    await until(() => searchState.finished && !searchState.loading, 'the end');
    expect(searchState.results).toEqual([]);
    expect(sent(server, 'taskSendEvent')).toEqual([]);
  });

  it('sends the asked-for flags in order and refuses a search without any', async () => {
    await searchByFilters({ flagged: true, unread: true });
    await until(() => !searchState.loading, 'results');
    const start = server.requests('sync', 'taskStart')[0]!.elements.find((e) => e.name === 'taskStart')!;
    expect(JSON.parse(start.text).query).toMatchObject({ filter: '!Seen,Flagged', filterField: 'FLAGS' });
    expect(subjects()).toEqual(['Urlaub']);
    server.clearLog();
    await expect(searchByFilters({})).rejects.toThrow('At least one flag must be specified');
    await expect(searchByText('')).rejects.toThrow('Search filter is required');
    expect(server.requests('sync', 'taskStart')).toEqual([]);
  });

  it('gives each hit once when batches overlap, and ignores events of other tasks', async () => {
    const { taskRef } = await searchByText('grillfest');
    await until(() => !searchState.loading, 'results');
    const event = (ref: string, payload: object) =>
      handleSearchTaskEvent({
        _tagName: 'taskEvent',
        taskRef: ref,
        eventName: 'reportSearchResult',
        _text: JSON.stringify(payload),
      });
    const again = {
      uid: searchState.results[0]!.uid,
      mailbox: searchState.results[0]!.mailbox,
      Subject: 'x',
    };
    event(taskRef, { data: [again] });
    expect(searchState.results).toHaveLength(3);
    event('index-task', { data: [{ uid: 99, mailbox: 'INBOX', Subject: 'Fremd' }] });
    event('index-task', { finished: true });
    expect(searchState.results).toHaveLength(3);
    expect(subjects()).not.toContain('Fremd');
  });

  it('gives up after the time-out when the server never finishes', async () => {
    searchDataOf(server.store.getAccount(USER)!).stall = true;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await searchByText('grillfest');
    expect(searchState.loading).toBe(true);
    vi.advanceTimersByTime(SEARCH_TIMEOUT_MS - 1);
    expect(searchState.error).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(searchState).toMatchObject({ error: 'Search timed out', loading: false, active: true });
  });

  it('kills the older task when a newer search starts and keeps the old hits until new ones come', async () => {
    await searchByText('grillfest');
    await until(() => !searchState.loading, 'first results');
    searchDataOf(server.store.getAccount(USER)!).stall = true;
    const first = tasks()[0]!.taskRef;
    await searchByText('urlaub');
    expect(subjects()).toHaveLength(3);
    expect(searchState.receivedFirstResults).toBe(false);
    await until(() => tasks().find((t) => t.taskRef === first)!.killed, 'the first task killed');
    searchDataOf(server.store.getAccount(USER)!).stall = false;
    await searchByText('urlaub');
    await until(() => !searchState.loading, 'new results');
    expect(subjects()).toEqual(['Urlaub']);
  });

  it('kills the task at the end and resets the state', async () => {
    searchDataOf(server.store.getAccount(USER)!).stall = true;
    const { taskRef } = await searchByText('grillfest');
    cancelServerSearch();
    expect(searchState).toMatchObject({ active: false, loading: false, results: [], taskRef: undefined });
    await until(() => tasks()[0]!.killed, 'the task killed');
    expect(sent(server, 'taskKill')).toEqual([{ taskRef }]);
  });

  it('shows local results over a running search and keeps them after the kill', async () => {
    searchDataOf(server.store.getAccount(USER)!).stall = true;
    await searchByText('grillfest');
    const local = [
      {
        uid: '7',
        mailbox: 'INBOX',
        from: 'a',
        to: 'b',
        subject: 'Lokal',
        date: null,
        size: 0,
        flags: [],
        read: false,
        flagged: false,
        hasAttachment: false,
        labels: [],
      },
    ];
    setSearchResults(local);
    await until(() => tasks()[0]!.killed, 'the task killed');
    expect(searchState).toMatchObject({ active: true, finished: true, loading: false, resultsCount: 1 });
    expect(searchState.results).toEqual(local);
  });

  it('takes its task from its own start, not from an announcement of another task', async () => {
    searchDataOf(server.store.getAccount(USER)!).stall = true;
    const started = searchByText('grillfest');
    getTELVOClient().dispatchAsync({ _tagName: 'taskCreated', taskRef: 'someone-else' });
    const { taskRef } = await started;
    expect(taskRef).toBe(tasks()[0]!.taskRef);
    expect(searchState.taskRef).toBe(taskRef);
    expect(logs()).not.toContain('Handler error');
  });
});
