// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  buildMime,
  demoAccounts,
  demoPassword,
  parseMime,
  startTestServer,
  type TestServer,
} from '../src/index';
import { headerValue, parseAddressList } from '../src/mail/mime';
import { parseRequestXml, type RequestElement } from '../src/xml';

describe('MIME', () => {
  it.each([
    ['=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <j@example.de>', 'Jürgen Müller', 'j@example.de'],
    ['=?ISO-8859-1?Q?Fran=E7ois_Dupr=E9?= <f@example.fr>', 'François Dupré', 'f@example.fr'],
    ['"Müller, Jürgen" <jm@example.de>', 'Müller, Jürgen', 'jm@example.de'],
    ['=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <y@example.jp>', '山田', 'y@example.jp'],
    ['plain@example.com (Plain Person)', 'Plain Person', 'plain@example.com'],
  ])('reads the sender %s, and writes it back readably', (from, name, address) => {
    expect(parseAddressList(from)).toEqual([{ name, address }]);
    const rebuilt = parseMime(
      buildMime({ from: { name, address }, to: 'a@example.com', subject: 's', text: 't' }),
    );
    expect(parseAddressList(headerValue(rebuilt, 'from'))).toEqual([{ name, address }]);
  });

  it('decodes transfer encodings, charsets and file names of parts', () => {
    const raw = [
      'Subject: =?UTF-8?Q?=F0=9F=9A=80_Start?=',
      'Content-Type: multipart/mixed; boundary="b1"',
      '',
      '--b1',
      'Content-Type: text/plain; charset=iso-8859-1',
      'Content-Transfer-Encoding: quoted-printable',
      '',
      'Gr=FC=DFe, soft=',
      'break',
      '--b1',
      'Content-Type: application/pdf',
      "Content-Disposition: attachment; filename*=UTF-8''%C3%9Cbersicht.pdf",
      'Content-Transfer-Encoding: base64',
      '',
      Buffer.from('%PDF-1.4').toString('base64'),
      '--b1--',
      '',
    ].join('\r\n');
    const m = parseMime(raw);
    expect(m.parts).toHaveLength(2);
    expect(m.parts[0]!.text).toBe('Grüße, softbreak');
    expect(m.parts[1]!.dispositionParams.filename).toBe('Übersicht.pdf');
    expect(m.parts[1]!.body.toString()).toBe('%PDF-1.4');
  });

  it('keeps text, HTML, attachments and attached messages through writing and reading', () => {
    const raw = buildMime({
      from: 'a@example.com',
      to: ['b@example.com'],
      subject: '会議 🚀',
      text: 'Zeile 1\nÄrger = 0',
      html: '<p>Zeile 1</p>',
      attachments: [{ filename: 'n.txt', content: 'notes' }],
      attachedMessage: { from: 'c@example.com', subject: 'Inner', text: 'inside' },
    });
    const m = parseMime(raw);
    expect(m.type + '/' + m.subtype).toBe('multipart/mixed');
    const [alt, att, inner] = m.parts;
    expect(alt!.parts.map((p) => p.text)).toEqual(['Zeile 1\r\nÄrger = 0', '<p>Zeile 1</p>']);
    expect(att!.body.toString()).toBe('notes');
    expect(inner!.message!.text).toBe('inside');
  });
});

// ---------------------------------------------------------------------------------------------

let server: TestServer;

const seedMail = {
  mailboxes: [
    {
      path: 'INBOX',
      messages: [
        {
          from: { name: 'Zoë', address: 'zoe@example.fr' },
          to: 'alice@example.com',
          subject: 'Bonjour',
          date: '2026-01-10T10:00:00Z',
          text: 'Salut',
          flags: ['Seen'],
        },
        {
          from: 'bob@example.com',
          to: 'alice@example.com',
          subject: 'Zweite',
          date: '2026-01-12T10:00:00Z',
          text: 'Hallo',
          html: '<p>Hallo</p>',
        },
        {
          from: 'carol@example.com',
          to: 'alice@example.com',
          subject: 'Anhang',
          date: '2026-01-11T10:00:00Z',
          text: 'Siehe Anhang',
          attachments: [{ filename: 'a.txt', content: 'A' }],
          attachedMessage: { from: 'd@example.com', subject: 'Alt', text: 'alt' },
        },
      ],
    },
    { path: 'Archive' },
    { path: 'Archive/2025' },
    { path: 'Archive/2025/Q1' },
    { path: 'Contacts', mailboxClass: 'IPF.Contact' },
  ],
  subscriptions: ['~owner@example.com/Shared'],
};

beforeAll(async () => {
  server = await startTestServer({ pollSecondMs: 5 });
});
afterAll(() => server.close());

beforeEach(() => {
  for (const name of ['alice@example.com', 'owner@example.com']) server.store.removeAccount(name);
  server.store.addAccount({ userName: 'alice@example.com', password: 'pw', mail: seedMail });
  server.store.addAccount({
    userName: 'owner@example.com',
    password: 'pw',
    mail: {
      mailboxes: [
        {
          path: 'Shared',
          acl: { 'alice@example.com': 'lr' },
          messages: [{ from: 'x@example.com', subject: 'S', text: 's' }],
        },
        { path: 'Private' },
      ],
    },
  });
});

async function signIn(user = 'alice@example.com'): Promise<string> {
  const text = await (
    await fetch(`${server.url}/TELVOLogin/?userName=${encodeURIComponent(user)}&password=pw`)
  ).text();
  return /urlID="([^"]+)"/.exec(text)![1]!;
}

/** Posts request elements and answers the reply's elements. */
async function post(session: string, xml: string): Promise<RequestElement[]> {
  const res = await fetch(`${server.url}/Session/${session}/sync`, {
    method: 'POST',
    body: `<TELVO>${xml}</TELVO>`,
  });
  return parseRequestXml(await res.text()).children;
}

const errorOf = (reply: RequestElement[]) =>
  reply.find((e) => e.attr('errorText') !== undefined)?.attr('errorText');
const attrsOf = (reply: RequestElement[], name: string, key: string) =>
  reply.filter((e) => e.name === name).map((e) => e.attr(key));

async function poll(session: string, ack = 0): Promise<RequestElement> {
  return parseRequestXml(
    await (await fetch(`${server.url}/Session/${session}/?ackSeq=${ack}&maxWait=1`)).text(),
  );
}

describe('mail vocabulary', () => {
  it.each([
    ['%', ['INBOX', 'Archive', 'Contacts']],
    ['%/%', ['Archive/2025']],
    ['*', ['INBOX', 'Archive', 'Archive/2025', 'Archive/2025/Q1', 'Contacts']],
    ['Archive/*', ['Archive/2025', 'Archive/2025/Q1']],
    ['inbox', ['INBOX']],
  ])('lists mailboxes matching %s', async (filter, expected) => {
    const s = await signIn();
    const reply = await post(s, `<mailboxList filter="${filter}" pureFolder="yes" id="1"/>`);
    expect(attrsOf(reply, 'mailbox', 'mailbox')).toEqual(expected);
  });

  it('lists a shared mailbox only for the account it is shared with', async () => {
    const s = await signIn();
    const shared = await post(s, '<mailboxList filter="~owner@example.com/Shared" pureFolder="no" id="1"/>');
    expect(attrsOf(shared, 'mailbox', 'mailbox')).toEqual(['~owner@example.com/Shared']);
    for (const filter of [
      '~owner@example.com/Private',
      '~owner@example.com/Gone',
      '~nobody@example.com/Shared',
    ]) {
      expect(errorOf(await post(s, `<mailboxList filter="${filter}" id="2"/>`))).toBe('Unknown mailbox');
    }
  });

  it('refuses a second open of one handle and browses in the order asked for', async () => {
    const s = await signIn();
    const open = await post(
      s,
      '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" sortField="INTERNALDATE" sortOrder="desc" id="1"/>',
    );
    expect(open[0]!.attr('mode')).toBe('init');
    expect(open[0]!.attr('messages')).toBe('3');
    expect(errorOf(await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="2"/>'))).toContain(
      'already been opened',
    );
    const browse = await post(
      s,
      '<folderBrowse folder="INBOX-MM-1" id="3"><index from="0" till="1"/></folderBrowse>',
    );
    expect(attrsOf(browse, 'folderReport', 'UID')).toEqual(['2', '3']);
    const first = browse[0]!;
    expect(first.children.map((c) => c.name)).toContain('E-From');
    expect(errorOf(await post(s, '<folderBrowse folder="Nope-MM-1" id="4"/>'))).toBe(
      'Unknown folder Nope-MM-1',
    );
  });

  it('reads a message as an element tree with numbered parts, and serves the parts', async () => {
    const s = await signIn();
    await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="1"/>');
    const [message] = await post(
      s,
      '<folderRead folder="INBOX-MM-1" UID="3" totalSizeLimit="10000000" id="2"/>',
    );
    const email = message!.children[0]!;
    const parts: Array<[string | undefined, string | undefined]> = [];
    const walk = (e: RequestElement) => {
      if (e.name === 'MIME') parts.push([e.attr('partID'), `${e.attr('type')}/${e.attr('subtype')}`]);
      e.children.forEach(walk);
    };
    walk(email);
    expect(parts).toEqual([
      [undefined, 'multipart/mixed'],
      ['1', 'text/plain'],
      ['2', 'text/plain'],
      ['3', 'message/rfc822'],
      ['3.1', 'text/plain'],
    ]);
    const part = await fetch(`${server.url}/Session/${s}/MIME/INBOX-MM-1/3-2-B/a.txt`);
    expect(await part.text()).toBe('A');
    const inner = await fetch(`${server.url}/Session/${s}/MIME/INBOX-MM-1/3-3.1-B/x.txt`);
    expect(await inner.text()).toBe('alt');
    expect((await fetch(`${server.url}/Session/${s}/MIME/INBOX-MM-1/3-9-B/x`)).status).toBe(404);
  });

  it('marks, moves, copies and removes messages', async () => {
    const s = await signIn();
    await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="1"/>');
    await post(
      s,
      '<messageMark folder="INBOX-MM-1" flags="Read" id="2"><UID>2</UID><UID>3</UID></messageMark>',
    );
    await post(s, '<messageMark folder="INBOX-MM-1" flags="$Label2" id="3"><UID>2</UID></messageMark>');
    await post(s, '<messageMark folder="INBOX-MM-1" flags="Unread" id="4"><UID>1</UID></messageMark>');
    expect(server.mail.messages('alice@example.com', 'INBOX').map((m) => m.flags)).toEqual([
      [],
      ['Seen', '$Label2'],
      ['Seen'],
    ]);
    await post(
      s,
      '<messageMove folder="INBOX-MM-1" targetMailbox="Archive" id="5"><UID>1</UID></messageMove>',
    );
    await post(
      s,
      '<messageCopy folder="INBOX-MM-1" targetMailbox="Archive/2025" id="6"><UID>2</UID></messageCopy>',
    );
    await post(s, '<messageRemove folder="INBOX-MM-1" id="7"><UID>3</UID></messageRemove>');
    expect(server.mail.messages('alice@example.com', 'INBOX').map((m) => m.uid)).toEqual([2]);
    expect(server.mail.messages('alice@example.com', 'Archive').map((m) => m.subject)).toEqual(['Bonjour']);
    expect(server.mail.messages('alice@example.com', 'Archive/2025').map((m) => m.subject)).toEqual([
      'Zweite',
    ]);
    expect(
      errorOf(
        await post(
          s,
          '<messageMove folder="INBOX-MM-1" targetMailbox="Nowhere" id="8"><UID>2</UID></messageMove>',
        ),
      ),
    ).toBe('Unknown mailbox');
  });

  it('sends MIME text, delivering to accounts of this server, and appends with the UID reported', async () => {
    const s = await signIn();
    const mime = buildMime({
      to: 'owner@example.com',
      bcc: 'hidden@example.com',
      subject: 'Grüße',
      html: '<p>a & b</p>',
    });
    const escaped = mime.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    expect(errorOf(await post(s, `<messageSubmit id="1">${escaped}</messageSubmit>`))).toBeUndefined();
    const [sent] = server.mail.outgoing('alice@example.com');
    expect(sent!.recipients).toEqual(['owner@example.com', 'hidden@example.com']);
    const [delivered] = server.mail.messages('owner@example.com', 'INBOX');
    expect(delivered!.subject).toBe('Grüße');
    expect(delivered!.html).toBe('<p>a & b</p>');
    expect(delivered!.bcc).toEqual([]);
    expect(delivered!.from).toContain('alice@example.com');

    const appended = await post(
      s,
      `<messageAppend mailbox="Archive" flags="Draft,Seen" report="uid" id="2">${escaped}</messageAppend>`,
    );
    expect(appended[0]!.attr('UID')).toBe('1');
    expect(server.mail.messages('alice@example.com', 'Archive')[0]!.flags).toEqual(['Draft', 'Seen']);
    expect(errorOf(await post(s, '<messageSubmit id="3">Subject: none\r\n\r\nno one</messageSubmit>'))).toBe(
      'No recipients',
    );
  });

  it.each([
    { from: 'alice@example.com', sender: '', grant: false, target: '', error: undefined },
    { from: 'owner@example.com', sender: 'alice@example.com', grant: true, target: '', error: undefined },
    {
      from: 'owner@example.com',
      sender: 'alice@example.com',
      grant: false,
      target: '',
      error: 'Not allowed to send as owner@example.com',
    },
    {
      from: 'nobody@example.org',
      sender: 'alice@example.com',
      grant: true,
      target: '',
      error: 'Not allowed to send as nobody@example.org',
    },
    {
      from: 'owner@example.com',
      sender: 'owner@example.com',
      grant: true,
      target: '',
      error: 'The Sender must name the account that sends',
    },
    // Alice may read the shared mailbox but not put anything into it.
    {
      from: 'owner@example.com',
      sender: 'alice@example.com',
      grant: true,
      target: '~owner@example.com/Shared',
      error: 'Permission denied',
    },
  ])('sends as $from with Sender "$sender" (granted: $grant, copy to "$target"): $error', async (c) => {
    if (c.grant) server.store.getAccount('owner@example.com')!.data.sendAs = ['alice@example.com'];
    const s = await signIn();
    const sender = c.sender ? `<Sender>${c.sender}</Sender>` : '';
    const target = c.target ? ` targetMailbox="${c.target}"` : '';
    const reply = await post(
      s,
      `<messageSubmit id="1"${target}><EMail charset="utf-8"><To>x@example.org</To><Subject>As</Subject>` +
        `<MIME type="text" subtype="plain" charset="utf-8">hi</MIME>` +
        `<From realName="The Owner">${c.from}</From>${sender}</EMail></messageSubmit>`,
    );
    expect(errorOf(reply)).toBe(c.error);
    const sent = server.mail.outgoing('alice@example.com');
    if (c.error) {
      expect(sent).toEqual([]);
      return;
    }
    const parsed = parseMime(sent[0]!.raw);
    expect(parseAddressList(headerValue(parsed, 'from'))[0]!.address).toBe(c.from);
    expect(headerValue(parsed, 'sender')).toBe(c.sender || undefined);
  });

  it('redirects a message and marks it redirected', async () => {
    const s = await signIn();
    await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="1"/>');
    await post(
      s,
      '<messageRedirect folder="INBOX-MM-1" UID="2" id="2"><To>owner@example.com</To><To>x@example.org</To></messageRedirect>',
    );
    expect(server.mail.outgoing('alice@example.com')[0]).toMatchObject({
      kind: 'redirect',
      recipients: ['owner@example.com', 'x@example.org'],
    });
    expect(server.mail.messages('owner@example.com', 'INBOX').map((m) => m.subject)).toEqual(['Zweite']);
    expect(server.mail.messages('alice@example.com', 'INBOX')[1]!.flags).toContain('Redirected');
    expect(errorOf(await post(s, '<messageRedirect folder="INBOX-MM-1" UID="2" id="3"/>'))).toBe(
      'No recipients',
    );
  });

  it.each([
    ['<mailboxCreate mailbox="Neu" id="1"/>', undefined, ['Neu']],
    ['<mailboxCreate mailbox="Archive" id="1"/>', 'Mailbox already exists', []],
    [
      '<mailboxRename mailbox="Archive" newMailbox="Ablage" id="1"/>',
      undefined,
      ['Ablage', 'Ablage/2025', 'Ablage/2025/Q1'],
    ],
    ['<mailboxRename mailbox="INBOX" newMailbox="X" id="1"/>', 'INBOX cannot be renamed', []],
    ['<mailboxRemove mailbox="Archive" id="1"/>', 'Mailbox has submailboxes', []],
    ['<mailboxRemove mailbox="Archive" withChildren="yes" id="1"/>', undefined, []],
    ['<mailboxRemove mailbox="Nope" id="1"/>', 'Unknown mailbox', []],
  ])('%s', async (request, error, added) => {
    const s = await signIn();
    const before = server.mail.mailboxes('alice@example.com').map((b) => b.path);
    expect(errorOf(await post(s, request))).toBe(error);
    const after = server.mail.mailboxes('alice@example.com').map((b) => b.path);
    expect(after.filter((p) => !before.includes(p))).toEqual(added);
    if (!error && request.includes('mailboxRemove'))
      expect(after.some((p) => p.startsWith('Archive'))).toBe(false);
  });

  it('empties a mailbox and updates subscriptions', async () => {
    const s = await signIn();
    await post(s, '<emptyMailbox mailbox="INBOX" id="1"/>');
    expect(server.mail.messages('alice@example.com', 'INBOX')).toEqual([]);
    await post(
      s,
      '<mailboxSubUpdate id="2"><mailboxSubscription mailbox="~owner@example.com/Shared" mode="remove"/></mailboxSubUpdate>',
    );
    expect(attrsOf(await post(s, '<mailboxSubList id="3"/>'), 'mailboxSubscription', 'mailbox')).toEqual([]);
  });

  it('tells the sessions about changes: folder reports to open handles, counters to the owner', async () => {
    const s = await signIn();
    await post(s, '<setSessionOption name="reportMailboxChanges" value="yes" id="1"/>');
    await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="2"/>');
    const uid = server.mail.deliver('alice@example.com', 'INBOX', {
      from: 'new@example.com',
      subject: 'Neu',
      text: 'x',
    });
    server.mail.flag('alice@example.com', 'INBOX', 1, { add: ['Flagged'] });
    const pushed = (await poll(s)).children;
    expect(pushed.map((e) => [e.name, e.attr('mode') ?? e.attr('Messages')])).toEqual([
      ['folderReport', 'notify'],
      ['mailboxModified', '4'],
      ['folderReport', 'notify'],
    ]);
    expect(pushed[1]!.attr('Unseen')).toBe('3');

    // The handle learns what changed since it was opened, once.
    const sync = await post(s, '<folderSync folder="INBOX-MM-1" limit="300" id="3"/>');
    expect(sync.filter((e) => e.name === 'folderReport').map((e) => [e.attr('mode'), e.attr('UID')])).toEqual(
      [
        ['updated', '1'],
        ['added', String(uid)],
      ],
    );
    server.mail.remove('alice@example.com', 'INBOX', uid);
    const again = await post(s, '<folderSync folder="INBOX-MM-1" id="4"/>');
    expect(
      again.filter((e) => e.name === 'folderReport').map((e) => [e.attr('mode'), e.attr('UID')]),
    ).toEqual([['removed', String(uid)]]);
  });

  it('answers mailbox synchronisation in batches from a sync id', async () => {
    const s = await signIn();
    await post(s, '<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="1"/>');
    const first = await post(
      s,
      '<mailboxSync folder="INBOX-MM-1" syncID="0" clientID="c" limit="2" id="2"/>',
    );
    const info = first.find((e) => e.attr('mode') === 'info')!;
    expect(first.filter((e) => e.attr('mode') === 'added')).toHaveLength(2);
    expect(info.attr('hasMore')).toBe('yes');
    const second = await post(
      s,
      `<mailboxSync folder="INBOX-MM-1" syncID="${info.attr('syncID')}" clientID="c" limit="2" id="3"/>`,
    );
    expect(second.filter((e) => e.attr('mode') === 'added')).toHaveLength(1);
    const done = second.find((e) => e.attr('mode') === 'info')!;
    expect(done.attr('hasMore')).toBe('no');
    server.mail.flag('alice@example.com', 'INBOX', 2, { add: ['Seen'] });
    server.mail.remove('alice@example.com', 'INBOX', 3);
    const delta = await post(
      s,
      `<mailboxSync folder="INBOX-MM-1" syncID="${done.attr('syncID')}" clientID="c" id="4"/>`,
    );
    const reports = delta.filter((e) => e.name === 'mailboxSyncReport');
    expect(reports.map((e) => [e.attr('mode'), e.attr('UID')])).toEqual([
      ['flagsUpdated', '2'],
      ['removed', '3'],
      ['info', undefined],
    ]);
    expect(reports[0]!.children.map((c) => [c.name, c.text])).toEqual([['FLAGS', 'Seen']]);
  });

  it('offers the same through the control interface', async () => {
    const control = async (method: string, path: string, body?: unknown) => {
      const res = await fetch(`${server.url}/__control/mail/${path}`, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, json: (await res.json()) as unknown };
    };
    const delivered = await control('POST', 'deliver', {
      userName: 'alice@example.com',
      mailbox: 'Archive',
      message: { from: 'a@example.com', subject: 'Über HTTP', text: 'x' },
    });
    expect(delivered.json).toEqual({ uid: 1 });
    const list = await control('GET', `messages/alice@example.com/Archive`);
    expect((list.json as Array<{ subject: string }>).map((m) => m.subject)).toEqual(['Über HTTP']);
    expect(
      (
        await control('POST', 'flags', {
          userName: 'alice@example.com',
          mailbox: 'Archive',
          uids: [1],
          add: ['Seen'],
        })
      ).status,
    ).toBe(200);
    const boxes = (await control('GET', 'mailboxes/alice@example.com')).json as Array<{
      path: string;
      unseen: number;
    }>;
    expect(boxes.find((b) => b.path === 'Archive')!.unseen).toBe(0);
    expect(
      (await control('POST', 'remove', { userName: 'alice@example.com', mailbox: 'Nope', uids: [1] })).json,
    ).toEqual({
      error: 'Unknown mailbox',
    });
  });
});

describe('mailbox synchronisation of the demo account', () => {
  it('hands a client starting from "0" every message whole, in batches of 500, while the folder changes', async () => {
    const demo = await startTestServer({ accounts: demoAccounts({}) });
    try {
      for (let i = 0; i < 900; i++)
        demo.mail.deliver('demo', 'INBOX', { from: 'bulk@example.com', subject: `Bulk ${i}` });
      const text = await (
        await fetch(`${demo.url}/TELVOLogin/?userName=demo&password=${demoPassword({})}`)
      ).text();
      const session = /urlID="([^"]+)"/.exec(text)![1]!;
      const ask = async (xml: string) =>
        parseRequestXml(
          await (
            await fetch(`${demo.url}/Session/${session}/sync`, {
              method: 'POST',
              body: `<TELVO>${xml}</TELVO>`,
            })
          ).text(),
        ).children.filter((e) => e.name === 'mailboxSyncReport');
      await ask('<folderOpen folder="INBOX-MM-1" mailbox="INBOX" id="1"><field>FLAGS</field></folderOpen>');
      const oldest = demo.mail.messages('demo', 'INBOX')[0]!.uid;
      const added = new Map<string, number>();
      let syncID = '0';
      let batches = 0;
      for (let more = true; more; batches++) {
        const reports = await ask(
          `<mailboxSync folder="INBOX-MM-1" syncID="${syncID}" clientID="c" limit="500" id="2"/>`,
        );
        expect(reports.length).toBeLessThanOrEqual(501);
        for (const r of reports.filter((e) => e.attr('mode') === 'added')) {
          added.set(r.attr('UID')!, (added.get(r.attr('UID')!) ?? 0) + 1);
        }
        const info = reports.find((e) => e.attr('mode') === 'info')!;
        syncID = info.attr('syncID')!;
        more = info.attr('hasMore') === 'yes';
        // Between the first two batches the oldest message, already past, changes its flags.
        if (batches === 0) demo.mail.flag('demo', 'INBOX', oldest, { add: ['$Label2'] });
      }
      const uids = demo.mail.messages('demo', 'INBOX').map((m) => String(m.uid));
      expect(batches).toBe(Math.ceil(uids.length / 500));
      expect([...added.keys()].sort()).toEqual([...uids].sort());

      // Changes made through the control interface between two synchronisations come as a delta.
      const control = (path: string, body: unknown) =>
        fetch(`${demo.url}/__control/mail/${path}`, { method: 'POST', body: JSON.stringify(body) });
      const delivered = (await (
        await control('deliver', { userName: 'demo', message: { subject: 'Later' } })
      ).json()) as {
        uid: number;
      };
      await control('flags', {
        userName: 'demo',
        mailbox: 'INBOX',
        uids: [Number(uids[1])],
        add: ['$Label3'],
      });
      await control('remove', { userName: 'demo', mailbox: 'INBOX', uids: [Number(uids[2])] });
      const delta = await ask(
        `<mailboxSync folder="INBOX-MM-1" syncID="${syncID}" clientID="c" limit="500" id="3"/>`,
      );
      expect(delta.map((e) => [e.attr('mode'), e.attr('UID')])).toEqual([
        ['added', String(delivered.uid)],
        ['flagsUpdated', uids[1]],
        ['removed', uids[2]],
        ['info', undefined],
      ]);
    } finally {
      await demo.close();
    }
  });
});
