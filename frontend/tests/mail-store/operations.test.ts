// The mail store's operations on messages against the test server and the real engine build:
// bulk read, unread, delete and move with what they put back when the server refuses, the
// flag and label toggles, search hits kept in step, and opening a signed message.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtocolError, type AccountSeed, type TestServer } from '../../../test-server/src/index';
import {
  cacheGetEmailCount,
  cacheGetEmails,
  processResultMessage,
  type SearchResult,
} from '../../src/engine';
import { isSearchActive, searchResults, setSearchResults } from '../../src/services/serverSearch';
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

const USER = 'paul@example.com';

function seed(): AccountSeed[] {
  const inbox = [1, 2, 3, 4].map((n) => ({
    from: `Absender ${n} <a${n}@example.com>`,
    to: USER,
    subject: `Betreff ${n}`,
    text: `Text ${n}`,
    date: `2026-01-0${n}T10:00:00Z`,
    flags: n === 1 ? ['Flagged'] : [],
  }));
  return [
    {
      userName: USER,
      password: 'pw',
      mail: {
        mailboxes: [
          { path: 'INBOX', messages: inbox },
          { path: 'Archive', messages: [{ from: 'x@example.com', subject: 'Alt', text: 'alt' }] },
          { path: 'Sent Items' },
          { path: 'Trash' },
          { path: 'Contacts', mailboxClass: 'IPF.Contact' },
        ],
      },
    },
  ];
}

function refuse(server: TestServer, name: string, text = 'Permission denied'): void {
  server.handlers.register(name, () => {
    throw new ProtocolError(text);
  });
}

const serverFlags = (server: TestServer, uid: number, mailbox = 'INBOX') =>
  server.mail.messages(USER, mailbox).find((m) => m.uid === uid)?.flags ?? [];
const serverUids = (server: TestServer, mailbox = 'INBOX') =>
  server.mail.messages(USER, mailbox).map((m) => m.uid);

function hit(uid: string, mailbox: string, flags: string[] = []): SearchResult {
  return processResultMessage({
    uid,
    mailbox,
    from: 'a@example.com',
    subject: `Treffer ${uid}`,
    date: '2026-01-01T00:00:00Z',
    size: '10',
    flags: flags.join(','),
  });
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
  session = await openStore(server, USER, { cache: true });
  await session.store.loadEmails('INBOX');
  await until(() => cacheGetEmailCount('INBOX') === 4, 'the cached list');
  server.clearLog();
});

afterEach(async () => {
  await closeStore(session);
  vi.restoreAllMocks();
});

const entry = (uid: string) => session.store.emails.find((e) => e.uid === uid);
const cached = (uid: string) => cacheGetEmails('INBOX').find((e) => e.uid === uid);

describe('bulk read and unread', () => {
  it.each([
    { read: true, request: 'Read', setUp: [] as string[] },
    { read: false, request: 'Unread', setUp: ['Seen'] },
  ])(
    'marking $request changes list, server and cache, keeping other flags',
    async ({ read, request, setUp }) => {
      const { store } = session;
      if (setUp.length) {
        server.mail.flag(USER, 'INBOX', [1, 2], { add: setUp });
        await store.loadEmails('INBOX', true);
      }
      store.toggleSelect('1');
      store.toggleSelect('2');
      await (read ? store.markSelectedAsRead() : store.markSelectedAsUnread());
      expect(sent(server, 'messageMark')).toEqual([{ folder: 'INBOX-MM-1', flags: request }]);
      for (const uid of ['1', '2']) {
        expect(entry(uid)!.read).toBe(read);
        expect(serverFlags(server, Number(uid)).includes('Seen')).toBe(read);
        expect(cached(uid)!.read).toBe(read);
      }
      // A flagged message marked read keeps its flag in the cache.
      expect(cached('1')!.flags).toContain('Flagged');
      expect(entry('1')!.flags).toContain('Flagged');
      expect(entry('3')!.read).toBe(false);
      expect(store.error).toBeUndefined();
    },
  );

  it('a refusal puts back read state and flags of the list and of the search hits', async () => {
    const { store } = session;
    setSearchResults([hit('1', 'INBOX', ['Flagged']), hit('7', 'Archive')]);
    const before = { list: store.emails, hits: searchResults.value };
    refuse(server, 'messageMark');
    store.toggleSelect('1');
    store.toggleSelect('7');
    const marking = store.markSelectedAsRead();
    // Shown at once, before the server answers.
    expect(searchResults.value.every((h) => h.read)).toBe(true);
    await marking;
    expect(store.error).toBe('Failed to mark as read');
    expect(store.emails).toEqual(before.list);
    expect(searchResults.value).toEqual(before.hits);
    expect(cached('1')!.read).toBe(false);
  });

  it('groups selected search hits by their mailbox', async () => {
    const { store } = session;
    setSearchResults([hit('2', 'INBOX'), hit('1', 'Archive'), hit('3', 'INBOX')]);
    store.toggleSelect('2');
    store.toggleSelect('1');
    await store.markSelectedAsRead();
    expect(sent(server, 'messageMark')).toEqual([
      { folder: 'INBOX-MM-1', flags: 'Read' },
      { folder: 'Archive-MM-1', flags: 'Read' },
    ]);
    expect(serverFlags(server, 1, 'Archive')).toContain('Seen');
    // INBOX 1 is not selected there: the hit that was selected is Archive's.
    expect(serverFlags(server, 1)).not.toContain('Seen');
    expect(searchResults.value.find((h) => h.mailbox === 'INBOX' && h.uid === '3')!.read).toBe(false);
  });
});

describe('bulk delete and move', () => {
  it.each([
    { op: 'delete', target: 'Trash' },
    { op: 'move', target: 'Archive' },
  ])('$op takes the selection out of list, caches and server', async ({ op, target }) => {
    const { store } = session;
    store.toggleSelect('2');
    store.toggleSelect('3');
    await (op === 'delete' ? store.deleteSelected() : store.moveSelected(target));
    expect(store.emails.map((e) => e.uid).sort()).toEqual(['1', '4']);
    expect(store.selectedIds.size).toBe(0);
    expect(serverUids(server)).toEqual([1, 4]);
    expect(server.mail.messages(USER, target).map((m) => m.subject)).toEqual(
      expect.arrayContaining(['Betreff 2', 'Betreff 3']),
    );
    expect(
      cacheGetEmails('INBOX')
        .map((e) => e.uid)
        .sort(),
    ).toEqual(['1', '4']);
    expect(store.error).toBeUndefined();
  });

  it.each([
    { op: 'delete', request: 'messageMove', text: 'Failed to delete' },
    { op: 'move', request: 'messageMove', text: 'Failed to move' },
  ])(
    'a refused $op puts back list order, selection, opened message and caches',
    async ({ op, request, text }) => {
      const { store } = session;
      const order = store.emails.map((e) => e.uid);
      setSearchResults([hit('2', 'INBOX'), hit('3', 'INBOX')]);
      const hitsBefore = searchResults.value;
      store.toggleSelect('2');
      store.toggleSelect('3');
      store.selectEmail('3', 'INBOX');
      refuse(server, request);
      const removing = op === 'delete' ? store.deleteSelected() : store.moveSelected('Archive');
      await removing;
      expect(store.error).toBe(text);
      expect(store.emails.map((e) => e.uid)).toEqual(order);
      expect([...store.selectedIds].sort()).toEqual(['2', '3']);
      expect(store.selectedEmailUid).toBe('3');
      expect(searchResults.value).toEqual(hitsBefore);
      expect(cacheGetEmailCount('INBOX')).toBe(4);
      expect(serverUids(server)).toEqual([1, 2, 3, 4]);
    },
  );

  it('deleteEmails removes given messages and closes the opened one; a refusal puts them back', async () => {
    const { store } = session;
    store.selectEmail('4');
    await store.deleteEmails(['4']);
    expect(store.selectedEmailUid).toBeUndefined();
    expect(entry('4')).toBeUndefined();
    expect(serverUids(server)).toEqual([1, 2, 3]);

    refuse(server, 'messageMove');
    await store.deleteEmails(['1']);
    expect(store.error).toBe('Failed to delete');
    expect(entry('1')).toBeDefined();
    expect(cached('1')).toBeDefined();
  });

  it('an empty selection sends nothing', async () => {
    await session.store.deleteSelected();
    await session.store.markSelectedAsRead();
    expect(server.requests('sync').length).toBe(0);
  });
});

describe('toggles', () => {
  it.each([
    {
      name: 'flag',
      run: () => session.store.toggleFlagged('INBOX', '2'),
      flag: 'Flagged',
      request: 'Flagged',
    },
    {
      name: 'unflag',
      run: () => session.store.toggleFlagged('INBOX', '1'),
      flag: 'Flagged',
      request: 'Unflagged',
    },
    {
      name: 'label',
      run: () => session.store.toggleLabel('INBOX', '2', '$Label1'),
      flag: '$Label1',
      request: '$Label1',
    },
  ])('$name: at once, on the server, and undone on a refusal', async ({ run, flag, request }) => {
    const uid = request === 'Unflagged' ? '1' : '2';
    const had = entry(uid)!.flags.includes(flag);
    expect(await run()).toBe(true);
    expect(entry(uid)!.flags.includes(flag)).toBe(!had);
    expect(serverFlags(server, Number(uid)).includes(flag)).toBe(!had);
    expect(sent(server, 'messageMark').at(-1)).toMatchObject({ flags: request });

    refuse(server, 'messageMark');
    expect(await run()).toBe(false);
    expect(entry(uid)!.flags.includes(flag)).toBe(!had);
    if (flag === 'Flagged') expect(entry(uid)!.flagged).toBe(!had);
  });

  it('a label already on a message is removed with mode delete', async () => {
    const { store } = session;
    await store.toggleLabel('INBOX', '3', '$Label2');
    await store.toggleLabel('INBOX', '3', '$Label2');
    expect(sent(server, 'messageMark')).toEqual([
      { folder: 'INBOX-MM-1', flags: '$Label2' },
      { folder: 'INBOX-MM-1', flags: '$Label2', mode: 'delete' },
    ]);
    // The server's reports of both changes may still arrive; the list ends as the server stands.
    await until(() => !entry('3')!.flags.includes('$Label2'), 'the label gone from the list');
    expect(serverFlags(server, 3)).not.toContain('$Label2');
  });

  it('keeps a flag toggle on a search hit in step', async () => {
    setSearchResults([hit('2', 'INBOX')]);
    expect(isSearchActive.value).toBe(true);
    await session.store.toggleFlagged('INBOX', '2');
    expect(searchResults.value[0]!.flagged).toBe(true);
    expect(entry('2')!.flagged).toBe(true);
  });
});

describe('opening messages', () => {
  it('merges the content into the list entry and reports a failure', async () => {
    const { store } = session;
    await store.loadEmailContent('INBOX', '3');
    expect(entry('3')!.textBody).toBe('Text 3');
    expect(entry('3')!.headers).toMatchObject({ Subject: 'Betreff 3' });
    store.selectEmail('3');
    expect(store.selectedEmail?.textBody).toBe('Text 3');

    await store.loadEmailContent('INBOX', '99');
    expect(store.error).toMatch(/99/);
  });

  it('reads a message once for two readers opening it at the same time', async () => {
    const { store } = session;
    const before = sent(server, 'folderRead').length;
    await Promise.all([store.loadEmailContent('INBOX', '2'), store.loadEmailContent('INBOX', '2')]);
    expect(sent(server, 'folderRead').length - before).toBe(1);
    expect(entry('2')!.textBody).toBe('Text 2');
    // Once read, opening it again asks the server again (a changed message is not kept stale).
    await store.loadEmailContent('INBOX', '2');
    expect(sent(server, 'folderRead').length - before).toBe(2);
  });

  it('gives a search hit its content while a search is shown', async () => {
    const { store } = session;
    setSearchResults([hit('1', 'Archive')]);
    await store.loadEmailContent('Archive', '1');
    store.selectEmail('1', 'Archive');
    expect(store.selectedEmail).toMatchObject({ folder: 'Archive', uid: '1', textBody: 'alt' });
  });
});

describe('signer certificates', () => {
  /** The contact cards the server holds, as their stored message texts. */
  const cards = () => server.mail.messages(USER, 'Contacts');

  /** Lets the server's reading of a message say something else about its signature. */
  function rewriteReads(rewrite: (xml: string) => string): void {
    const reading = server.handlers.get('folderRead')!.handle;
    server.handlers.register('folderRead', (ctx) => {
      const answer = reading(ctx) as string;
      return rewrite(answer);
    });
  }

  it.each([
    { name: 'stores a verified sender certificate once', from: 'Zoë <zoe@exemple.fr>', stored: true },
    { name: 'a from text without brackets is the address', from: ' zoe@exemple.fr ', stored: true },
    {
      name: 'never stores a certificate that names another address',
      from: 'Bank <zoe@exemple.fr>',
      rewrite: (xml: string) =>
        xml.replace(/<x509 subject="zoe@exemple.fr"/g, '<x509 subject="mallory@evil.example"'),
      stored: false,
    },
    {
      name: 'never stores the certificate of a signature the server did not verify',
      from: 'Zoë <zoe@exemple.fr>',
      rewrite: (xml: string) => xml.replace(/<SMIMESignature>[\s\S]*?<\/SMIMESignature>/g, ''),
      stored: false,
    },
  ])('$name', async ({ from, rewrite, stored }) => {
    if (rewrite) rewriteReads(rewrite);
    const uid = String(
      server.mail.deliver(USER, 'INBOX', { from, to: USER, subject: 'Signiert', text: 's', smime: 'signed' }),
    );
    // The new message reaches the list through the server's folder report, in its own time.
    await until(() => entry(uid) !== undefined, 'the new message in the list');
    await session.store.loadEmailContent('INBOX', uid);
    await session.store.loadEmailContent('INBOX', uid);
    expect(sent(server, 'contactAppend')).toHaveLength(stored ? 1 : 0);
    expect(cards()).toHaveLength(stored ? 1 : 0);
    if (stored) {
      expect(sent(server, 'contactAppend')[0]).toMatchObject({ targetMailbox: 'Contacts' });
      expect(JSON.stringify(cards()[0])).toContain('zoe@exemple.fr');
    }
    expect(entry(uid)!.smime?.signed).toBe(true);
  });
});
