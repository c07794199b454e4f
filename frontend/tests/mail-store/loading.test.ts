// Loading folders into the mail store against the test server and the real engine build:
// browsing without a cache, paging, the cache-first open with its mailboxSync deltas, UID
// validity, and a folder switch while a long delta runs.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSeed, MessageSeed, TestServer } from '../../../test-server/src/index';
import { cacheGetEmailCount, cacheGetFolderMeta } from '../../src/engine';
import { getFolderMeta } from '../../src/services/cache';
import {
  captureConsole,
  closeStore,
  loadRealEngine,
  openStore,
  seedAccounts,
  sent,
  startMailServer,
  until,
  type StoreSession,
} from './support';

const USER = 'lena@example.com';

function messages(count: number, prefix = 'Nachricht'): MessageSeed[] {
  return Array.from({ length: count }, (_, i) => ({
    from: `sender${i}@example.com`,
    to: USER,
    subject: `${prefix} ${i + 1}`,
    text: `Text ${i + 1}`,
    date: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    flags: i % 3 === 0 ? ['Seen'] : [],
  }));
}

function seed(inbox: MessageSeed[], archive: MessageSeed[] = messages(2, 'Archiv')): AccountSeed[] {
  return [
    {
      userName: USER,
      password: 'pw',
      mail: {
        mailboxes: [
          { path: 'INBOX', messages: inbox, uidValidity: 7001 },
          { path: 'Archive', messages: archive, uidValidity: 7002 },
          { path: 'Sent Items' },
          { path: 'Trash' },
        ],
      },
    },
  ];
}

/** Holds every answer of one request name back until released. */
function holdRequests(server: TestServer, name: string) {
  const original = server.handlers.get(name)!.handle;
  let release!: () => void;
  let gate = new Promise<void>((resolve) => (release = resolve));
  let arrived = 0;
  server.handlers.register(name, async (ctx) => {
    arrived++;
    await gate;
    return original(ctx);
  });
  return {
    arrived: () => arrived,
    release: () => {
      release();
      gate = Promise.resolve();
    },
  };
}

const subjects = (session: StoreSession) => session.store.emails.map((e) => e.subject);

let server: TestServer;
let session: StoreSession | undefined;
let log: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

beforeEach(() => {
  log = captureConsole();
  server.faults.clear();
  server.clearLog();
});

afterEach(async () => {
  await closeStore(session);
  session = undefined;
  vi.restoreAllMocks();
});

describe('without a cache', () => {
  it('browses the first 50 messages and pages on by 50, one page per 300 ms', async () => {
    seedAccounts(server, seed(messages(120)));
    session = await openStore(server, USER);
    const { store } = session;
    await store.loadEmails('INBOX');
    expect(store.cacheMode).toBe(false);
    expect(store.emails).toHaveLength(50);
    expect(store.emails[0]!.subject).toBe('Nachricht 120');
    expect(store.totalEmailCount).toBe(50);

    // Two asks within the debounce fetch one page.
    const first = store.loadMore();
    const second = store.loadMore();
    await Promise.all([first, second]);
    expect(store.emails).toHaveLength(100);
    expect(store.emails[99]!.subject).toBe('Nachricht 21');
    await store.loadMore();
    expect(store.emails).toHaveLength(120);
    expect(sent(server, 'folderBrowse')).toHaveLength(3);
    expect(store.loading).toBe(false);
  });

  it('reports a failed page and keeps the list', async () => {
    seedAccounts(server, seed(messages(60)));
    session = await openStore(server, USER);
    const { store } = session;
    await store.loadEmails('INBOX');
    server.handlers.register('folderBrowse', () => {
      throw new Error('browse refused');
    });
    await store.loadMore();
    expect(store.error).toBe('Failed to load more');
    expect(store.emails).toHaveLength(50);
  });

  it('sets the error of a folder that cannot be opened', async () => {
    seedAccounts(server, seed(messages(3)));
    session = await openStore(server, USER);
    await session.store.loadEmails('Nowhere');
    expect(session.store.error).toBe('Unknown mailbox');
    expect(session.store.loading).toBe(false);
    expect(session.store.currentFolder).toBe('Nowhere');
  });
});

describe('cache-first', () => {
  it('shows the cached list at once, then applies the delta that adds, changes and removes', async () => {
    seedAccounts(server, seed(messages(4)));
    // First session: nothing cached, the folder is browsed and stored.
    session = await openStore(server, USER, { cache: true });
    await session.store.loadEmails('INBOX');
    expect(session.store.cacheMode).toBe(false);
    await until(() => cacheGetEmailCount('INBOX') === 4, 'the browsed list in the cache');
    await until(() => log().includes('Folder synced this session: INBOX'), 'the meta');
    const firstMeta = await getFolderMeta('INBOX');
    expect(firstMeta).toMatchObject({ uidValidity: 7001, messageCount: 4 });
    expect(firstMeta?.clientID).toBeUndefined();
    await closeStore(session, true);

    // Meanwhile on the server: one new, one read elsewhere, one removed.
    server.mail.deliver(USER, 'INBOX', {
      from: 'neu@example.com',
      subject: 'Neu',
      text: 'n',
      internalDate: '2026-02-01T00:00:00Z',
    });
    server.mail.flag(USER, 'INBOX', 2, { add: ['Seen', 'Flagged'] });
    server.mail.remove(USER, 'INBOX', [1]);

    // Second session: the cached list first, the delta held back at the server.
    const held = holdRequests(server, 'mailboxSync');
    session = await openStore(server, USER, { cache: true, keepShell: true });
    const { store } = session;
    const load = store.loadEmails('INBOX');
    await until(() => held.arrived() === 1, 'the delta request');
    expect(store.cacheMode).toBe(true);
    expect(store.loading).toBe(false);
    expect(store.cachedEmailCount).toBe(4);
    expect([...subjects(session)].sort()).toEqual(
      ['Nachricht 1', 'Nachricht 2', 'Nachricht 3', 'Nachricht 4'].sort(),
    );
    // The cached entries are full list entries: read state from the flags, the date a date.
    const first = store.emails.find((e) => e.subject === 'Nachricht 1')!;
    expect(first).toMatchObject({ uid: '1', folder: 'INBOX', to: USER, read: true, flagged: false });
    expect(first.from).toContain('sender0@example.com');
    expect(first.flags).toEqual(['Seen']);
    expect(first.date).toEqual(new Date('2026-01-01T00:00:00Z'));
    held.release();
    await load;

    expect(subjects(session)).toContain('Neu');
    expect(subjects(session)).not.toContain('Nachricht 1');
    const changed = store.emails.find((e) => e.uid === '2')!;
    expect(changed).toMatchObject({ read: true, flagged: true });
    expect(changed.flags).toEqual(expect.arrayContaining(['Seen', 'Flagged']));
    expect(store.emails).toHaveLength(4);
    expect(store.totalEmailCount).toBe(4);
    // The meta had no client id: the delta started from "0" with a new one.
    const deltas = sent(server, 'mailboxSync');
    expect(deltas[0]).toMatchObject({ folder: 'INBOX-MM-1', syncID: '0', limit: '500' });
    expect(deltas[0]!.clientID).toMatch(/^desktop-/);
    await until(() => cacheGetEmailCount('INBOX') === 4, 'the caches after the delta');
    await until(() => cacheGetFolderMeta('INBOX')?.clientID !== undefined, 'the meta after the delta');
    const meta = await getFolderMeta('INBOX');
    expect(meta?.clientID).toBe(deltas[0]!.clientID);
    await closeStore(session, true);

    // Third session: the delta continues from the stored sync id and finds nothing new.
    server.clearLog();
    session = await openStore(server, USER, { cache: true, keepShell: true });
    await session.store.loadEmails('INBOX');
    expect(sent(server, 'mailboxSync')).toEqual([
      { folder: 'INBOX-MM-1', syncID: meta!.syncID, clientID: meta!.clientID, limit: '500' },
    ]);
    expect(session.store.emails).toHaveLength(4);
  });

  it('takes a large folder in batches of 500, showing each batch as it arrives', async () => {
    seedAccounts(server, seed(messages(1234)));
    session = await openStore(server, USER, { cache: true });
    await session.store.loadEmails('INBOX');
    expect(session.store.emails).toHaveLength(50);
    await until(() => cacheGetEmailCount('INBOX') === 50, 'the first page in the cache');
    await closeStore(session, true);

    const held = holdRequests(server, 'mailboxSync');
    session = await openStore(server, USER, { cache: true, keepShell: true });
    const { store } = session;
    const load = store.loadEmails('INBOX');
    await until(() => held.arrived() === 1, 'the first batch request');
    expect(store.emails).toHaveLength(50);
    held.release();
    await load;
    const batches = sent(server, 'mailboxSync');
    expect(batches.map((b) => b.limit)).toEqual(['500', '500', '500']);
    expect(new Set(batches.map((b) => b.clientID)).size).toBe(1);
    expect(store.emails).toHaveLength(1234);
    expect(new Set(store.emails.map((e) => e.uid)).size).toBe(1234);
    expect(store.totalEmailCount).toBe(1234);
    expect(store.cacheMode).toBe(true);
    await until(() => cacheGetEmailCount('INBOX') === 1234, 'every message in the cache');
  });

  it.each([
    { name: 'a changed UID validity drops the cache and browses', stored: 999, browses: true },
    { name: 'a stored UID validity of 0 counts as unchanged', stored: 0, browses: false },
  ])('$name', async ({ stored, browses }) => {
    seedAccounts(server, seed(messages(3)));
    session = await openStore(server, USER, { cache: true });
    await session.store.loadEmails('INBOX');
    await until(() => log().includes('Folder synced this session: INBOX'), 'the first load');
    await until(() => cacheGetEmailCount('INBOX') === 3, 'the cache');
    const { setFolderMeta } = await import('../../src/services/cache');
    await setFolderMeta('INBOX', { uidValidity: stored, lastSync: 1, syncID: '0', clientID: 'desktop-x' });
    await closeStore(session, true);

    server.clearLog();
    session = await openStore(server, USER, { cache: true, keepShell: true });
    await session.store.loadEmails('INBOX');
    expect(session.store.emails).toHaveLength(3);
    expect(session.store.cacheMode).toBe(!browses);
    expect(sent(server, 'folderBrowse')).toHaveLength(browses ? 1 : 0);
    expect(sent(server, 'mailboxSync')).toHaveLength(browses ? 0 : 1);
    expect(log().includes('UIDValidity changed! Invalidating cache for INBOX')).toBe(browses);
  });
});

describe('the newest request wins', () => {
  it('a folder switch during a delta abandons the old folder and loads the new one', async () => {
    seedAccounts(server, seed(messages(5)));
    session = await openStore(server, USER, { cache: true });
    await session.store.loadEmails('INBOX');
    await until(() => cacheGetEmailCount('INBOX') === 5, 'the cache');
    await closeStore(session, true);

    const held = holdRequests(server, 'mailboxSync');
    session = await openStore(server, USER, { cache: true, keepShell: true });
    const { store } = session;
    const inbox = store.loadEmails('INBOX');
    await until(() => held.arrived() === 1, 'the INBOX delta on the wire');
    const archive = store.loadEmails('Archive');
    await archive;
    expect(store.currentFolder).toBe('Archive');
    expect(subjects(session).sort()).toEqual(['Archiv 1', 'Archiv 2']);
    held.release();
    await inbox;
    // The abandoned delta's answer never reaches the list of the folder now shown.
    expect(store.currentFolder).toBe('Archive');
    expect(subjects(session).sort()).toEqual(['Archiv 1', 'Archiv 2']);
    expect(store.loading).toBe(false);
    expect(store.error).toBeUndefined();
  });

  it('a second request for the folder being loaded joins the running load', async () => {
    seedAccounts(server, seed(messages(5)));
    session = await openStore(server, USER);
    const { store } = session;
    await Promise.all([store.loadEmails('INBOX'), store.loadEmails('INBOX')]);
    expect(sent(server, 'folderBrowse')).toHaveLength(1);
    expect(store.emails).toHaveLength(5);
  });
});
