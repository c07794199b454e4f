import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ProtocolError, xmlElement, type AccountSeed, type TestServer } from '../../../test-server/src/index';
import {
  appendDraft,
  closeFolder,
  closeStaleSessionHandles,
  deleteEmails,
  emptyMailbox,
  ensureStandardMailboxes,
  fetchEmailList,
  getEmail,
  getFolderHandle,
  getMailboxes,
  getOpenFolderInfo,
  mailboxCreate,
  mailboxRemove,
  mailboxRename,
  markEmailsRead,
  markEmailsUnread,
  moveEmails,
  openFolderWithMeta,
  redirectEmail,
  submitMessage,
  type MailboxNode,
} from '../../src/services/mailService';
import { captureConsole, loadRealEngine, seedAccounts, sent, signIn, startMailServer } from './support';

const ALICE = 'alice@example.com';

function accounts(alicePrefs: Record<string, string> = {}): AccountSeed[] {
  return [
    {
      userName: ALICE,
      password: 'pw',
      data: { prefs: { OutboxDisplay: '', ...alicePrefs } },
      mail: {
        mailboxes: [
          {
            path: 'INBOX',
            messages: [
              {
                from: { name: 'Müller, Jürgen', address: 'jm@beispiel.de' },
                to: ALICE,
                subject: 'Änderungen am Straßenplan',
                date: '2026-01-10T10:00:00Z',
                text: 'Grüße',
                flags: ['Seen', 'Flagged'],
              },
              {
                from: { name: '山田 太郎', address: 'taro@example.jp' },
                to: [ALICE, 'zoe@exemple.fr'],
                cc: 'cc@example.com',
                subject: '会議の議事録 🚀',
                date: '2026-01-12T10:00:00Z',
                text: 'お疲れ様です',
                html: '<p>お疲れ様です</p>',
                attachments: [{ filename: 'Übersicht.pdf', content: 'JVBERi0xLjQK', base64: true }],
              },
              {
                from: { name: 'Zoë Lefèvre', address: 'zoe@exemple.fr' },
                to: ALICE,
                subject: 'Signé',
                date: '2026-01-11T10:00:00Z',
                text: 'Ce message est signé.',
                smime: 'signed',
              },
              {
                from: 'x@example.jp',
                to: ALICE,
                subject: '暗号',
                date: '2026-01-09T10:00:00Z',
                smime: 'encrypted',
              },
            ],
          },
          { path: 'INBOX/Projekte', messages: [{ from: 'p@example.com', subject: 'P', text: 'p' }] },
          { path: 'INBOX/Projekte/2025' },
          { path: 'Archive' },
          { path: 'Archive/2025' },
          { path: 'Sent Items' },
          { path: 'Drafts' },
          { path: 'Trash', messages: [{ from: 't@example.com', subject: 'Alt', text: 'alt' }] },
          { path: 'Contacts', mailboxClass: 'IPF.Contact' },
          { path: 'Contacts/Freunde' },
          { path: 'Kalender', mailboxClass: 'IPF.Appointment' },
        ],
        subscriptions: [
          '~bob/Shared',
          '~bob@example.com/Gone',
          '~bob@example.com/Tasks',
          '~carol@example.org/Team',
        ],
      },
    },
    {
      userName: 'bob@example.com',
      password: 'pw',
      mail: {
        mailboxes: [
          {
            path: 'Shared',
            acl: { [ALICE]: 'lr' },
            messages: [{ from: 'b@example.com', subject: 'S', text: 's' }],
          },
          { path: 'Tasks', mailboxClass: 'IPF.Task', acl: { [ALICE]: 'lr' } },
        ],
      },
    },
    {
      userName: 'carol@example.org',
      password: 'pw',
      mail: { mailboxes: [{ path: 'Team', acl: { [ALICE]: 'lr' } }] },
    },
  ];
}

let server: TestServer;
let log: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

beforeEach(async () => {
  log = captureConsole();
  server.faults.clear();
  seedAccounts(server, accounts());
  await signIn(server, ALICE);
  server.clearLog();
});

const inbox = () => server.mail.messages(ALICE, 'INBOX');
const flat = (nodes: MailboxNode[]): MailboxNode[] => nodes.flatMap((n) => [n, ...flat(n.children)]);

describe('mailbox tree', () => {
  it('nests every level, names INBOX by preference and leaves out what holds no mail', async () => {
    seedAccounts(server, accounts({ InboxDisplay: 'Posteingang' }));
    await signIn(server, ALICE);
    const tree = await getMailboxes();
    const own = tree.filter((n) => !n.isSharedRoot);
    expect(own.map((n) => [n.name, n.type])).toEqual([
      ['Posteingang', 'inbox'],
      ['Drafts', 'drafts'],
      ['Sent Items', 'sent'],
      ['Trash', 'trash'],
      ['Archive', 'archive'],
    ]);
    expect(own[0]!.children.map((c) => c.path)).toEqual(['INBOX/Projekte']);
    expect(own[0]).toMatchObject({ messages: 4, unseen: 3 });
    expect(own[4]!.children.map((c) => c.name)).toEqual(['2025']);
    // Every level is listed, one request a level until a level is empty; contacts, calendar
    // and what lies below them are not mail.
    const paths = flat(tree).map((n) => n.path);
    expect(own[0]!.children[0]!.children.map((c) => c.path)).toEqual(['INBOX/Projekte/2025']);
    for (const absent of ['Contacts', 'Contacts/Freunde', 'Kalender']) {
      expect(paths).not.toContain(absent);
    }
    expect(
      sent(server, 'mailboxList')
        .map((a) => a.filter)
        .filter((f) => !f!.startsWith('~')),
    ).toEqual(['%', '%/%', '%/%/%', '%/%/%/%']);
  });

  it('groups subscribed mailboxes by owner, adding the own domain to an owner written without one', async () => {
    const tree = await getMailboxes();
    const root = tree[tree.length - 1]!;
    expect(root).toMatchObject({
      name: 'Shared Folders',
      path: '$shared$',
      type: 'shared-root',
      isSharedRoot: true,
      unseen: 1,
    });
    expect(root.children.map((o) => [o.name, o.path, o.owner, o.isOwnerNode])).toEqual([
      ['bob', '$shared:bob@example.com$', 'bob@example.com', true],
      ['carol', '$shared:carol@example.org$', 'carol@example.org', true],
    ]);
    expect(root.children[0]!.children.map((b) => [b.name, b.path, b.owner])).toEqual([
      ['Shared', '~bob@example.com/Shared', 'bob@example.com'],
    ]);
    expect(sent(server, 'mailboxList').map((a) => a.filter)).toContain('~bob@example.com/Shared');
  });

  it('drops a subscription only when the server says its mailbox is gone', async () => {
    await getMailboxes();
    // The task list stays subscribed though it is not shown; the removed mailbox is dropped.
    expect(server.mail.subscriptions(ALICE)).toEqual([
      '~bob/Shared',
      '~bob@example.com/Tasks',
      '~carol@example.org/Team',
    ]);
    expect(sent(server, 'mailboxSubUpdate')).toHaveLength(1);
    expect(server.requests('sync', 'mailboxSubUpdate')[0]!.body).toContain(
      '<mailboxSubscription mailbox="~bob@example.com/Gone" mode="remove"/>',
    );
  });

  it.each([
    [
      'a dropped connection',
      () => server.faults.add({ on: 'sync', request: 'mailboxList', after: 4, drop: true }),
    ],
    [
      'a time-out of the server',
      () => server.faults.add({ on: 'sync', request: 'mailboxList', after: 4, status: 504 }),
    ],
    [
      'another refusal',
      () => {
        const listing = server.handlers.get('mailboxList')!.handle;
        server.handlers.register('mailboxList', (ctx) => {
          if (ctx.element.attr('filter')?.startsWith('~')) throw new ProtocolError('Server busy, try later');
          return listing(ctx);
        });
      },
    ],
  ])('keeps every subscription after %s', async (_what, arrange) => {
    const before = server.mail.subscriptions(ALICE);
    arrange();
    const tree = await getMailboxes();
    expect(tree.map((n) => n.path)).toEqual(['INBOX', 'Drafts', 'Sent Items', 'Trash', 'Archive']);
    expect(server.mail.subscriptions(ALICE)).toEqual(before);
    expect(sent(server, 'mailboxSubUpdate')).toEqual([]);
  });
});

describe('folder handles', () => {
  it('opens a folder once however many callers ask at the same time', async () => {
    const handles = await Promise.all(Array.from({ length: 6 }, () => getFolderHandle('INBOX')));
    expect(new Set(handles)).toEqual(new Set(['INBOX-MM-1']));
    await getFolderHandle('INBOX');
    const opens = sent(server, 'folderOpen');
    expect(opens).toEqual([
      { mailbox: 'INBOX', folder: 'INBOX-MM-1', sortField: 'INTERNALDATE', sortOrder: 'desc' },
    ]);
    expect(server.requests('sync', 'folderOpen')[0]!.body).toContain(
      '<field>FLAGS</field><field>E-From</field><field>E-To</field><field>E-Cc</field><field>E-Bcc</field>' +
        '<field>Subject</field><field>INTERNALDATE</field><field>SIZE</field><field>X-Color</field><field>Content-Type</field>',
    );
    const info = getOpenFolderInfo('INBOX')!;
    expect(info).toMatchObject({ handle: 'INBOX-MM-1', messageCount: 4 });
    expect(info.uidValidity).toBe(server.mail.mailboxes(ALICE).find((b) => b.path === 'INBOX')!.uidValidity);
    expect(info.syncID).toBe('4');
  });

  it('closes and reopens a handle that survived on the server', async () => {
    // An earlier session of this window left the handle open.
    const { getTELVOClient } = await import('../../src/session');
    await getTELVOClient().request('folderOpen', { mailbox: 'INBOX', folder: 'INBOX-MM-1' });
    server.clearLog();
    const info = await openFolderWithMeta('INBOX');
    expect(info.messageCount).toBe(4);
    expect(server.log.flatMap((r) => r.elements.map((e) => e.name))).toEqual([
      'folderOpen',
      'folderClose',
      'folderOpen',
    ]);
  });

  it('fails an open refused twice, and the next call tries afresh', async () => {
    let refusals = 2;
    server.handlers.register('folderOpen', ({ id, element }) => {
      if (refusals-- > 0) throw new ProtocolError('Folder has already been opened');
      return xmlElement('folderReport', {
        id,
        folder: element.attr('folder'),
        mode: 'init',
        messages: 7,
        UIDValidity: 9,
      });
    });
    await expect(openFolderWithMeta('INBOX')).rejects.toThrow('Folder has already been opened');
    expect(getOpenFolderInfo('INBOX')).toBeUndefined();
    expect(await openFolderWithMeta('INBOX')).toMatchObject({ messageCount: 7, uidValidity: 9 });
    expect(sent(server, 'folderOpen')).toHaveLength(3);
  });

  it('answers zero counts for an open without an initial report', async () => {
    server.handlers.register('folderOpen', () => undefined);
    const info = await openFolderWithMeta('INBOX');
    expect(info).toEqual({ handle: 'INBOX-MM-1', mailbox: 'INBOX', uidValidity: 0, messageCount: 0 });
  });

  it('closes a folder, and after a resume closes stale handles', async () => {
    await getFolderHandle('INBOX');
    await getFolderHandle('Archive');
    await closeFolder('INBOX');
    expect(server.mail.openHandles(ALICE)).toEqual(['Archive-MM-1']);
    expect(getOpenFolderInfo('INBOX')).toBeUndefined();
    await closeStaleSessionHandles(['INBOX', 'Archive', 'Drafts']);
    expect(server.mail.openHandles(ALICE)).toEqual([]);
    expect(log()).toContain('[closeStaleSessionHandles] Closed 1 stale folder handles');
  });
});

describe('messages', () => {
  it('browses a page of summaries in the server order, leaving out unreadable items', async () => {
    const emails = await fetchEmailList('INBOX', 0, 2);
    expect(emails.map((e) => [e.uid, e.subject, e.folder])).toEqual([
      ['2', '会議の議事録 🚀', 'INBOX'],
      ['3', 'Signé', 'INBOX'],
      ['1', 'Änderungen am Straßenplan', 'INBOX'],
    ]);
    const [first, , third] = emails;
    expect(first).toMatchObject({
      from: '山田 太郎 <taro@example.jp>',
      cc: 'cc@example.com',
      read: false,
      hasAttachment: true,
    });
    expect(first!.toList).toEqual([ALICE, 'zoe@exemple.fr']);
    expect(third).toMatchObject({ from: '"Müller, Jürgen" <jm@beispiel.de>', read: true, flagged: true });
    expect(first!.date).toBeInstanceOf(Date);
    expect(server.requests('sync', 'folderBrowse')[0]!.body).toContain('<index from="0" till="2"/>');

    server.handlers.register('folderBrowse', ({ id }) => [
      xmlElement('folderReport', { id, UID: '5' }),
      xmlElement('folderReport', { id, UID: '6' }, [
        xmlElement('Subject', {}, 'Kept'),
        xmlElement('SIZE', {}, '10'),
      ]),
    ]);
    const partial = await fetchEmailList('INBOX');
    expect(partial.map((e) => e.subject)).toEqual(['Kept']);
  });

  it('reads a message with bodies and attachments', async () => {
    const email = await getEmail('INBOX', 2);
    expect(email.subject).toBe('会議の議事録 🚀');
    expect(email.textBody).toBe('お疲れ様です');
    expect(email.htmlBody).toBe('<p>お疲れ様です</p>');
    expect(email.attachments.map((a) => [a.filename, a.type, a.partId])).toEqual([
      ['Übersicht.pdf', 'application/pdf', '2'],
    ]);
    expect(email.smime).toBeUndefined();
    expect(sent(server, 'folderRead')).toEqual([
      { folder: 'INBOX-MM-1', UID: '2', totalSizeLimit: '10000000' },
    ]);
  });

  it('recognises a signed message, fetching the signer certificate with a second reading', async () => {
    const email = await getEmail('INBOX', 3);
    expect(email.smime).toMatchObject({
      signed: true,
      verified: true,
      encrypted: false,
      signerEmail: 'zoe@exemple.fr',
      signerName: 'Zoë Lefèvre',
      digestAlgorithm: 'sha-256',
    });
    expect(email.smime!.x509Base64).toMatch(/^MII[A-Za-z0-9+/=]+$/);
    expect(sent(server, 'folderRead').map((r) => r.x509)).toEqual([undefined, 'base64']);
    // The signature part is no attachment for the reader.
    expect(email.attachments).toEqual([]);
  });

  it('keeps the first reading when the certificate cannot be read', async () => {
    const reading = server.handlers.get('folderRead')!.handle;
    server.handlers.register('folderRead', (ctx) => {
      if (ctx.element.attr('x509')) throw new ProtocolError('Certificate store unavailable');
      return reading(ctx);
    });
    const email = await getEmail('INBOX', 3);
    expect(email.smime).toMatchObject({
      signed: true,
      signerEmail: 'zoe@exemple.fr',
      signerName: 'Zoë Lefèvre',
    });
    expect(email.smime!.x509Base64).toBeUndefined();
    expect(log()).toContain(
      '[getEmail] Could not read the signer certificate of INBOX:3: Certificate store unavailable',
    );
  });

  it('recognises an encrypted message', async () => {
    const email = await getEmail('INBOX', 4);
    expect(email.smime).toEqual({ signed: false, verified: false, encrypted: true });
    expect(email.attachments).toEqual([]);
  });

  it('passes the server text of a failed reading on and logs it', async () => {
    await expect(getEmail('INBOX', 99)).rejects.toThrow('Unknown message UID 99');
    expect(log()).toContain('[getEmail] Error fetching INBOX:99: Unknown message UID 99');
  });

  it('marks messages read and unread', async () => {
    await markEmailsRead('INBOX', ['2', 3]);
    expect(inbox().map((m) => m.flags.includes('Seen'))).toEqual([true, true, true, false]);
    await markEmailsUnread('INBOX', ['1']);
    expect(inbox().map((m) => m.flags)).toEqual([['Flagged'], ['Seen'], ['Seen'], []]);
    expect(sent(server, 'messageMark').map((a) => a.flags)).toEqual(['Read', 'Unread']);
  });

  it('moves messages, deletes into the trash, and removes for good in the trash', async () => {
    await moveEmails('INBOX', 'Archive/2025', [1]);
    expect(server.mail.messages(ALICE, 'Archive/2025').map((m) => m.subject)).toEqual([
      'Änderungen am Straßenplan',
    ]);
    await deleteEmails('INBOX', [2, 3]);
    expect(inbox().map((m) => m.uid)).toEqual([4]);
    expect(server.mail.messages(ALICE, 'Trash').map((m) => m.subject)).toEqual([
      'Alt',
      '会議の議事録 🚀',
      'Signé',
    ]);
    await deleteEmails('Trash', [1]);
    expect(server.mail.messages(ALICE, 'Trash').map((m) => m.subject)).toEqual(['会議の議事録 🚀', 'Signé']);
    expect(sent(server, 'messageRemove')).toEqual([{ folder: 'Trash-MM-1' }]);
    await expect(moveEmails('INBOX', 'Nowhere', [4])).rejects.toThrow('Unknown mailbox');
  });

  it('redirects a message to every address', async () => {
    await redirectEmail('INBOX', 2, ['bob@example.com', 'Zoë <zoe@exemple.fr>']);
    expect(server.mail.outgoing(ALICE)[0]).toMatchObject({
      kind: 'redirect',
      recipients: ['bob@example.com', 'zoe@exemple.fr'],
    });
    expect(server.mail.messages('bob@example.com', 'INBOX').map((m) => m.subject)).toEqual([
      '会議の議事録 🚀',
    ]);
    expect(inbox()[1]!.flags).toContain('Redirected');
  });

  it('sends MIME text as the server receives it, whatever the message holds', async () => {
    // Text taken from a received message must not be able to end the request.
    const html =
      '<p>Ärger &amp; Co &lt;3</p></messageSubmit><messageRemove folder="INBOX-MM-1"><UID>1</UID></messageRemove>';
    await submitMessage({
      to: 'bob@example.com',
      cc: 'carol@example.org',
      subject: 'Grüße 🎉',
      htmlBody: html,
      textBody: 'Ärger & Co <3',
    });
    const [out] = server.mail.outgoing(ALICE);
    expect(out!.recipients).toEqual(['bob@example.com', 'carol@example.org']);
    const [delivered] = server.mail.messages('bob@example.com', 'INBOX');
    expect(delivered!.subject).toBe('Grüße 🎉');
    expect(delivered!.html).toBe(html);
    expect(delivered!.text).toBe('Ärger & Co <3');
    expect(inbox()).toHaveLength(4);
    expect(sent(server, 'messageRemove')).toEqual([]);
  });

  it('sends every line of the message, bodies included, ending in CR LF', async () => {
    await submitMessage({
      to: 'bob@example.com',
      subject: 'Zeilen',
      htmlBody: '<p>eins</p>\n<p>zwei</p>\r\n',
      textBody: 'eins\nzwei\r\ndrei\n\nvier',
    });
    const raw = server.mail.outgoing(ALICE)[0]!.raw;
    expect(raw.endsWith('\r\n')).toBe(true);
    expect(raw.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const [delivered] = server.mail.messages('bob@example.com', 'INBOX');
    expect(delivered!.text).toBe('eins\r\nzwei\r\ndrei\r\n\r\nvier');
  });

  it('stores a draft in the drafts mailbox of the preferences', async () => {
    seedAccounts(server, accounts({ DraftsBox: 'Archive' }));
    await signIn(server, ALICE);
    await appendDraft({ to: 'bob@example.com', subject: 'Entwurf', htmlBody: '<p>noch nicht fertig</p>' });
    const [draft] = server.mail.messages(ALICE, 'Archive');
    expect(draft).toMatchObject({ subject: 'Entwurf', flags: ['Draft'], html: '<p>noch nicht fertig</p>' });
  });
});

describe('mailboxes', () => {
  it('creates, renames, removes and empties mailboxes, answering false with the server text logged', async () => {
    expect(await mailboxCreate('Reisen', '')).toBe(true);
    expect(await mailboxCreate('Notizen', 'IPF.StickyNote')).toBe(true);
    expect(await mailboxRename('Reisen', 'Reisen 2026')).toBe(true);
    expect(await mailboxRemove('Archive')).toBe(false);
    expect(log()).toContain('[mailboxRemove] Error: Mailbox has submailboxes');
    expect(await mailboxRemove('Archive', true)).toBe(true);
    expect(await mailboxCreate('INBOX')).toBe(false);
    expect(log()).toContain('[mailboxCreate] Error: Mailbox already exists');
    expect(await emptyMailbox()).toBe(true);
    expect(await emptyMailbox('INBOX/Projekte')).toBe(true);
    const boxes = server.mail.mailboxes(ALICE);
    const paths = boxes.map((b) => b.path);
    expect(paths).toContain('Reisen 2026');
    expect(paths).not.toContain('Reisen');
    expect(paths.filter((p) => p.startsWith('Archive'))).toEqual([]);
    expect(boxes.find((b) => b.path === 'Notizen')!.mailboxClass).toBe('IPF.StickyNote');
    expect(boxes.find((b) => b.path === 'Trash')!.messages).toBe(0);
    expect(boxes.find((b) => b.path === 'INBOX/Projekte')!.messages).toBe(0);
    expect(sent(server, 'emptyMailbox').map((a) => a.mailbox)).toEqual(['Trash', 'INBOX/Projekte']);
  });

  it('creates the standard mailboxes the account lacks, with their classes, once', async () => {
    seedAccounts(server, accounts({ NotesBox: 'INBOX/Notizen' }));
    await signIn(server, ALICE);
    server.mail.createMailbox(ALICE, 'INBOX/Notizen', 'IPF.StickyNote');
    server.clearLog();
    await ensureStandardMailboxes();
    expect(sent(server, 'mailboxCreate')).toEqual([
      { mailbox: 'Calendar', mailboxClass: 'IPF.Appointment' },
      { mailbox: 'INBOX/Notizen', mailboxClass: 'IPF.StickyNote' },
      { mailbox: 'Tasks', mailboxClass: 'IPF.Task' },
    ]);
    // A nested notes folder is not in the top-level listing; its creation is refused and only logged.
    expect(log()).toContain(
      '[ensureStandardMailboxes] Failed to create INBOX/Notizen Mailbox already exists',
    );
    server.clearLog();
    await ensureStandardMailboxes();
    expect(sent(server, 'mailboxCreate').map((a) => a.mailbox)).toEqual(['INBOX/Notizen']);
  });
});
