// What the mail store does on its own while a folder is open, against the test server and the
// real engine build: changes pushed by the server, the mailbox counters, and conversation mode
// with the engine's threads.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtocolError, type AccountSeed, type TestServer } from '../../../test-server/src/index';
import { cacheGetEmailCount, cacheGetFolderMeta } from '../../src/engine';
import { getTELVOClient } from '../../src/session';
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

const USER = 'mia@example.com';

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
              {
                from: 'Ole <ole@example.com>',
                subject: 'Grillfest',
                text: '1',
                date: '2026-03-01T10:00:00Z',
              },
              {
                from: 'Ada <ada@example.com>',
                subject: 'Re: Grillfest',
                text: '2',
                date: '2026-03-01T12:00:00Z',
              },
              { from: 'Kai <kai@example.com>', subject: 'Rechnung', text: '3', date: '2026-03-02T09:00:00Z' },
            ],
          },
          { path: 'Archive', messages: [{ from: 'x@example.com', subject: 'Alt', text: 'a' }] },
          {
            path: 'Sent Items',
            messages: [
              {
                from: USER,
                to: 'ole@example.com',
                subject: 'AW: Grillfest',
                text: 's',
                date: '2026-03-01T11:00:00Z',
              },
            ],
          },
          { path: 'Trash' },
        ],
      },
    },
  ];
}

let server: TestServer;
let session: StoreSession;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

beforeEach(async () => {
  captureConsole();
  server.faults.clear();
  seedAccounts(server, seed());
  session = await openStore(server, USER);
  await session.store.loadMailboxes();
  await session.store.loadEmails('INBOX');
  server.clearLog();
});

afterEach(async () => {
  await closeStore(session);
  vi.restoreAllMocks();
});

const uids = () => session.store.emails.map((e) => e.uid).sort();

const moving = () => server.handlers.get('messageMove')!;
let movingHandler: ReturnType<typeof moving> | undefined;
function refuseMoves(): void {
  movingHandler = moving();
  server.handlers.register('messageMove', () => {
    throw new ProtocolError('Quota exceeded');
  });
}
function seedHandlers(): void {
  if (movingHandler) server.handlers.register('messageMove', movingHandler.handle, movingHandler);
}

describe('changes pushed while a folder is open', () => {
  it('brings new, changed and removed messages into the list', async () => {
    const { store } = session;
    const uid = server.mail.deliver(USER, 'INBOX', { from: 'neu@example.com', subject: 'Neu', text: 'n' });
    await until(() => store.emails.some((e) => e.uid === String(uid)), 'the new message');
    expect(store.emails[0]!.subject).toBe('Neu');

    server.mail.flag(USER, 'INBOX', 1, { add: ['Seen', '$Label3'] });
    await until(() => store.emails.find((e) => e.uid === '1')!.read, 'the flag change');
    expect(store.emails.find((e) => e.uid === '1')!.flags).toContain('$Label3');

    server.mail.remove(USER, 'INBOX', [2]);
    await until(() => !store.emails.some((e) => e.uid === '2'), 'the removal');
    expect(uids()).toEqual(['1', '3', String(uid)].sort());
    expect(sent(server, 'folderSync').every((r) => r.limit === '300')).toBe(true);
  });

  it('follows the mailbox counters in the tree', async () => {
    const { store } = session;
    server.mail.deliver(USER, 'Archive', { from: 'a@example.com', subject: 'Mehr', text: 'm' });
    await until(() => store.mailboxes.find((n) => n.path === 'Archive')?.messages === 2, 'the counter');
    expect(store.mailboxes.find((n) => n.path === 'Archive')!.unseen).toBe(2);
    expect(uids()).toEqual(['1', '2', '3']);
  });

  it.each([
    { name: 'a removal reported for another open folder leaves the list alone', folder: 'Archive-MM-1' },
    { name: 'a removal for an unknown handle leaves the list alone', folder: '#internal' },
  ])('$name', async ({ folder }) => {
    const { store } = session;
    await store.loadEmails('INBOX');
    getTELVOClient().dispatchAsync({ _tagName: 'folderReport', folder, mode: 'removed', UID: '1' });
    expect(uids()).toEqual(['1', '2', '3']);
    getTELVOClient().dispatchAsync({
      _tagName: 'folderReport',
      folder: 'INBOX-MM-1',
      mode: 'removed',
      UID: '1',
    });
    expect(uids()).toEqual(['2', '3']);
  });

  it('waits with the folder synchronisation while a bulk operation runs, then catches up', async () => {
    const { store } = session;
    store.toggleSelect('3');
    const original = server.handlers.get('messageMark')!.handle;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    server.handlers.register('messageMark', async (ctx) => {
      await gate;
      return original(ctx);
    });
    const marking = store.markSelectedAsRead();
    const uid = server.mail.deliver(USER, 'INBOX', {
      from: 'neu@example.com',
      subject: 'Während',
      text: 'w',
    });
    await until(() => sent(server, 'messageMark').length === 1, 'the mark on the wire');
    // The notice arrived during the operation: no synchronisation yet.
    await new Promise((r) => setTimeout(r, 100));
    expect(sent(server, 'folderSync')).toHaveLength(0);
    release();
    await marking;
    await until(() => store.emails.some((e) => e.uid === String(uid)), 'the message after the operation');
  });
});

describe('conversation mode', () => {
  it('threads the folder with the sent messages and follows list changes', async () => {
    const { store } = session;
    await store.toggleConversationMode();
    expect(store.conversationMode).toBe(true);
    const party = store.conversationThreads.find((t) => t.normalizedSubject === 'grillfest')!;
    expect(party.totalCount).toBe(3);
    expect(party.folders).toEqual(expect.arrayContaining(['INBOX', 'Sent Items']));
    expect(store.conversationThreads).toHaveLength(2);
    // A thread holds the list's own records, not copies of them.
    const listed = new Set<object>(store.emails);
    const inbox = party.emails.filter((e) => e.folder === 'INBOX');
    expect(inbox.length).toBeGreaterThan(0);
    expect(inbox.every((e) => listed.has(e))).toBe(true);

    await store.selectThread(party.id);
    expect(store.selectedThread?.id).toBe(party.id);
    const last = party.emails.at(-1)!;
    expect(store.threadEmailContents.get(`${last.folder}:${last.uid}`)?.textBody).toBe('2');

    await store.deleteEmails(['3']);
    expect(store.conversationThreads.map((t) => t.normalizedSubject)).toEqual(['grillfest']);

    await store.toggleConversationMode();
    expect(store.conversationThreads).toEqual([]);
    expect(store.selectedThreadId).toBeUndefined();
  });

  it('a removal of many messages rebuilds the threads; a refused one puts them back', async () => {
    const { store } = session;
    for (let i = 0; i < 10; i++) {
      const date = `2026-03-0${3 + (i % 5)}T10:00:00Z`;
      server.mail.deliver(USER, 'INBOX', {
        from: `p${i}@example.com`,
        subject: 'Re: Rechnung',
        text: 'r',
        date,
        internalDate: date,
      });
    }
    await store.loadEmails('INBOX', true);
    await store.toggleConversationMode();
    const invoice = () => store.conversationThreads.find((t) => t.normalizedSubject === 'rechnung');
    expect(invoice()!.totalCount).toBe(11);
    const threads = store.conversationThreads;

    store.selectAll();
    store.emails.filter((e) => !e.subject.includes('Rechnung')).forEach((e) => store.toggleSelect(e.uid));
    refuseMoves();
    await store.deleteSelected();
    expect(store.error).toBe('Failed to delete');
    expect(store.conversationThreads).toEqual(threads);

    seedHandlers();
    await store.deleteSelected();
    expect(invoice()).toBeUndefined();
    expect(store.conversationThreads.map((t) => t.normalizedSubject)).toEqual(['grillfest']);
  });

  it('reads the sent messages once and does not add them twice in the sent folder', async () => {
    const { store } = session;
    await store.toggleConversationMode();
    await store.toggleConversationMode();
    await store.toggleConversationMode();
    expect(sent(server, 'folderBrowse')).toHaveLength(1);
    await store.loadEmails('Sent Items');
    await until(() => store.conversationThreads.length === 1, 'the threads of the sent folder');
    expect(store.conversationThreads[0]!.totalCount).toBe(1);
  });
});

describe('cached folders that are not on screen', () => {
  // Cached Archive and INBOX whose deltas have run once, so their meta has a sync id and a client
  // id; INBOX is shown. Both folders stay open on the server for this session.
  async function cachedArchiveBehindInbox(): Promise<StoreSession> {
    await closeStore(session);
    seedAccounts(server, seed());
    const first = await openStore(server, USER, { cache: true });
    await first.store.loadEmails('Archive');
    await first.store.loadEmails('INBOX');
    await until(() => cacheGetEmailCount('Archive') === 1, 'the browsed Archive in the cache');
    await until(() => cacheGetEmailCount('INBOX') === 3, 'the browsed INBOX in the cache');
    await closeStore(first, true);
    const next = await openStore(server, USER, { cache: true, keepShell: true });
    await next.store.loadMailboxes();
    await next.store.loadEmails('Archive');
    await until(() => !!cacheGetFolderMeta('Archive')?.clientID, 'the Archive meta after its delta');
    await next.store.loadEmails('INBOX');
    await until(() => !!cacheGetFolderMeta('INBOX')?.clientID, 'the INBOX meta after its delta');
    server.clearLog();
    return next;
  }

  it('a change pushed for another cached folder reaches its cache in one batch, not the list', async () => {
    session = await cachedArchiveBehindInbox();
    const before = cacheGetFolderMeta('Archive')!.syncID;
    server.mail.deliver(USER, 'Archive', { from: 'spät@example.com', subject: 'Nachzügler', text: 'n' });
    await until(() => cacheGetEmailCount('Archive') === 2, 'the new Archive message in the cache');
    await until(() => cacheGetFolderMeta('Archive')!.syncID !== before, 'the Archive sync id moved on');
    expect(sent(server, 'mailboxSync').every((r) => r.folder === 'Archive-MM-1' && r.limit === '500')).toBe(
      true,
    );
    expect(uids()).toEqual(['1', '2', '3']);
    expect(session.store.currentFolder).toBe('INBOX');
  });

  it('the sign-in synchronisation takes one batch per cached folder but the current one', async () => {
    session = await cachedArchiveBehindInbox();
    const log = captureConsole();
    await session.store.syncAllCachedFolders();
    expect(sent(server, 'mailboxSync').map((r) => r.folder)).toEqual(['Archive-MM-1']);
    expect(log()).toMatch(/Login sync complete: 0 total changes, 1\/\d+ folders had syncID/);
  });
});
