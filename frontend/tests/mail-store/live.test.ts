// What the mail store does on its own while a folder is open, against the test server and the
// real engine build: changes pushed by the server, the mailbox counters, and conversation mode
// with the engine's threads.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSeed, TestServer } from '../../../test-server/src/index';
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
