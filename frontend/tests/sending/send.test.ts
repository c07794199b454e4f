import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ProtocolError, type AccountSeed, type TestServer } from '../../../test-server/src/index';
import {
  AttachmentUploadError,
  buildDraftData,
  saveDraftMessage,
  sendComposedMessage,
  type ComposerContent,
} from '../../src/services/sendService';
import { getTELVOClient } from '../../src/session';
import { getFolderHandle } from '../../src/services/mailService';
import {
  captureConsole,
  loadRealEngine,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
} from '../mail-service/support';
import { rawMessages, readAsRecipient, type ReadPart } from './support';

const ALICE = 'alice@example.com';
const BOB = 'bob@example.com';
// A 1×1 PNG.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function accounts(): AccountSeed[] {
  return [
    {
      userName: ALICE,
      password: 'pw',
      realName: 'Alice Adams',
      data: {
        prefs: { SentBox: 'Sent', DraftsBox: 'Drafts', RealName: 'Alice Adams', AccountName: ALICE },
        filesSeed: { '/Documents/plan.txt': { content: 'the plan', mimeType: 'text/plain' } },
      },
      mail: {
        mailboxes: [
          {
            path: 'INBOX',
            messages: [
              {
                from: 'carol@example.com',
                to: ALICE,
                subject: 'Report',
                text: 'See attached',
                attachments: [
                  { filename: 'report.pdf', content: 'JVBERi0xLjQK', base64: true },
                  { filename: 'dot.png', content: PNG, base64: true },
                ],
              },
            ],
          },
          { path: 'Sent' },
          {
            path: 'Drafts',
            messages: [{ from: ALICE, subject: 'Someone else', text: 'keep me', flags: ['Draft'] }],
          },
          { path: 'Projects' },
        ],
      },
    },
    { userName: BOB, password: 'pw', mail: { mailboxes: [{ path: 'INBOX' }] } },
  ] as AccountSeed[];
}

function content(fields: Partial<ComposerContent> = {}): ComposerContent {
  return {
    to: [`Bob Brown <${BOB}>`],
    cc: [],
    bcc: [],
    subject: 'Hello',
    editorHtml: '<p>Hi Bob</p>',
    quoted: '',
    options: {
      signature: '',
      priority: 'normal',
      requestReadReceipt: false,
      requestDeliveryReceipt: false,
      signMessage: false,
      encryptMessage: false,
    },
    attachments: [],
    ...fields,
  };
}

const types = (part: ReadPart): unknown => (part.parts ? { [part.type]: part.parts.map(types) } : part.type);

function leaves(part: ReadPart): ReadPart[] {
  return part.parts ? part.parts.flatMap(leaves) : [part];
}

let server: TestServer;
let logs: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());
beforeEach(async () => {
  logs = captureConsole();
  server.faults.clear();
  seedAccounts(server, accounts());
  await signIn(server, ALICE);
});

function lastDelivered(user = BOB, mailbox = 'INBOX') {
  const raw = rawMessages(server, user, mailbox);
  expect(raw.length).toBeGreaterThan(0);
  return readAsRecipient(raw[raw.length - 1]!);
}

describe('sending', () => {
  it('delivers the message as written: headers, alternative, inline image by cid, attachments by name', async () => {
    const file = new File(['a,b\n1,2\n'], 'numbers-2026.csv', { type: 'text/csv' });
    const message = await buildDraftData(
      content({
        cc: ['"Doe, Jane" <jane@elsewhere.test>'],
        bcc: ['hidden@elsewhere.test'],
        subject: 'Grüße & more',
        editorHtml: `<p>Look&nbsp;at <b>this</b>:</p><p><img src="data:image/png;base64,${PNG}"></p>`,
        attachments: [{ name: file.name, size: file.size, type: file.type, file }],
        replyTo: { messageId: '<m@example.com>', references: '<r1@example.com> <r2@example.com>' },
        options: { ...content().options, priority: 'high', requestReadReceipt: true },
      }),
    );
    await expect(sendComposedMessage(message)).resolves.toBe(true);

    const got = lastDelivered();
    expect(got.defects).toBe(0);
    expect(got.headers).toMatchObject({
      subject: 'Grüße & more',
      to: `Bob Brown <${BOB}>`,
      cc: '"Doe, Jane" <jane@elsewhere.test>',
      'in-reply-to': '<m@example.com>',
      references: '<r1@example.com> <r2@example.com> <m@example.com>',
      'x-priority': '1',
      importance: 'high',
      'disposition-notification-to': ALICE,
      'x-mailer': 'plenx',
    });
    expect(got.headers.from).toContain(ALICE);
    expect(got.headers.bcc).toBeUndefined();
    expect(types(got.tree)).toEqual({
      'multipart/mixed': [
        { 'multipart/alternative': ['text/plain', { 'multipart/related': ['text/html', 'image/png'] }] },
        'text/csv',
      ],
    });
    const [plain, html, image, csv] = leaves(got.tree);
    expect(plain!.text!.trim()).toBe('Look at this:');
    const cid = /src="cid:([^"]+)"/.exec(html!.text!)?.[1];
    expect(cid).toBeTruthy();
    expect(image).toMatchObject({ cid, disposition: 'inline' });
    expect(image!.data!.startsWith('89504e47')).toBe(true);
    expect(csv).toMatchObject({
      filename: 'numbers-2026.csv',
      disposition: 'attachment',
      text: 'a,b\n1,2\n',
    });

    // The sender's copy in Sent keeps the blind copy.
    const copy = lastDelivered(ALICE, 'Sent');
    expect(copy.headers.bcc).toBe('hidden@elsewhere.test');
  });

  it('attaches stored messages and their parts by reference', async () => {
    const uid = server.mail.messages(ALICE, 'INBOX')[0]!.uid;
    const message = await buildDraftData(
      content({
        attachments: [
          {
            name: 'Report.eml',
            size: 10,
            type: 'message/rfc822',
            mailbox: 'INBOX',
            uid,
            isCompleteMessage: true,
          },
          { name: 'report.pdf', size: 9, type: 'application/pdf', mailbox: 'INBOX', uid, partId: '2' },
          { name: 'plan.txt', size: 8, serverPath: '/Documents/plan.txt' },
        ],
      }),
    );
    await sendComposedMessage(message);
    const [, , attached, pdf, plan] = leaves(lastDelivered().tree);
    expect(attached).toMatchObject({ type: 'message/rfc822', subject: 'Report' });
    expect(pdf).toMatchObject({ type: 'application/pdf', filename: 'report.pdf' });
    expect(plan).toMatchObject({ type: 'text/plain', filename: 'plan.txt', text: 'the plan' });
  });

  it('a file of the file storage that is gone fails the send; nothing goes out', async () => {
    const message = await buildDraftData(
      content({ attachments: [{ name: 'gone.txt', size: 1, serverPath: '/Documents/gone.txt' }] }),
    );
    await expect(sendComposedMessage(message)).rejects.toThrow('File not found');
    expect(rawMessages(server, BOB, 'INBOX')).toHaveLength(0);
  });

  it.each([
    ['subject', { subject: 'Hi\r\nBcc: evil@attacker.test' }],
    ['display name', { to: [`"Bob\r\nBcc: evil@attacker.test" <${BOB}>`] }],
  ])('a line break in the %s never becomes a header of its own', async (_what, fields) => {
    await sendComposedMessage(await buildDraftData(content(fields)));
    const raw = rawMessages(server, ALICE, 'Sent')[0]!;
    expect(raw).not.toMatch(/^Bcc:/im);
    expect(readAsRecipient(raw).headers.bcc).toBeUndefined();
  });

  it('drops control characters from the body but keeps tabs and line breaks', async () => {
    await sendComposedMessage(await buildDraftData(content({ editorHtml: '<p>a\fb\tc</p><p>d</p>' })));
    const [plain, html] = leaves(lastDelivered().tree);
    expect(plain!.text).toBe('ab c\n\nd');
    expect(html!.text).toContain('ab\tc');
  });

  it('embeds images of stored messages of the signed-in server only', async () => {
    const uid = server.mail.messages(ALICE, 'INBOX')[0]!.uid;
    // A part's address names a folder the session has open.
    await getFolderHandle('INBOX');
    const own = `${server.url}/Session/${sessionOf()}/MIME/INBOX-MM-1/${uid}-3-B/dot.png`;
    const foreign = `http://203.0.113.9/Session/x/MIME/INBOX-MM-1/1-3-B/dot.png`;
    const before = server.log.length;
    const message = await buildDraftData(content({ quoted: `<img src="${own}"><img src="${foreign}">` }));
    expect(message.body).toContain('cid:');
    expect(message.body).toContain(foreign);
    expect(server.log.slice(before).some((r) => r.path.includes('/MIME/'))).toBe(true);
    expect(logs()).toContain('Not fetching an image of another server');
  });
});

function sessionOf(): string {
  return getTELVOClient().getSessionId();
}

describe('drafts', () => {
  it('saves, replaces and removes the one draft of a composer', async () => {
    const first = await saveDraftMessage(await buildDraftData(content({ subject: 'v1' })));
    expect(first).toMatchObject({ mailbox: 'Drafts' });
    const second = await saveDraftMessage(
      await buildDraftData(content({ subject: 'v2', draftUID: first!.uid, draftMailbox: first!.mailbox })),
    );
    const subjects = () => server.mail.messages(ALICE, 'Drafts').map((m) => m.subject);
    expect(subjects()).toEqual(['Someone else', 'v2']);
    expect(server.mail.messages(ALICE, 'Drafts')[1]!.flags).toEqual(
      expect.arrayContaining(['Draft', 'Seen']),
    );

    await sendComposedMessage(
      await buildDraftData(content({ subject: 'v2', draftUID: second!.uid, draftMailbox: second!.mailbox })),
    );
    expect(subjects()).toEqual(['Someone else']);
    expect(sent(server, 'messageRemove').length).toBe(1);
  });

  it('replaces a draft opened from another mailbox there, never a Drafts message with its number', async () => {
    server.mail.deliver(ALICE, 'Projects', { from: ALICE, subject: 'plan', text: 'old', flags: ['Draft'] });
    const uid = server.mail.messages(ALICE, 'Projects')[0]!.uid;
    expect(server.mail.messages(ALICE, 'Drafts')[0]!.uid).toBe(uid);
    const saved = await saveDraftMessage(
      await buildDraftData(content({ subject: 'plan 2', draftUID: uid, draftMailbox: 'Projects' })),
    );
    expect(saved!.mailbox).toBe('Projects');
    expect(server.mail.messages(ALICE, 'Projects').map((m) => m.subject)).toEqual(['plan 2']);
    expect(server.mail.messages(ALICE, 'Drafts').map((m) => m.subject)).toEqual(['Someone else']);
  });

  it('stores a draft unsigned and unencrypted and gives the choices back', async () => {
    const message = await buildDraftData(
      content({ options: { ...content().options, signMessage: true, encryptMessage: true } }),
    );
    await saveDraftMessage(message);
    const append = server.requests('sync', 'messageAppend').at(-1)!.body;
    expect(append).not.toMatch(/encrypt=|sign=/);
    expect(message).toMatchObject({ signMessage: true, encryptMessage: true });
  });
});

describe('failures lose nothing and say what failed', () => {
  it('an upload that fails stops the send and names the file', async () => {
    const submits = server.requests('sync', 'messageSubmit').length;
    server.faults.add({ on: 'other', status: 500, times: 1 });
    const file = new File(['x'], 'contract.pdf', { type: 'application/pdf' });
    const failure = await buildDraftData(
      content({ attachments: [{ name: file.name, size: 1, file }] }),
    ).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AttachmentUploadError);
    expect((failure as AttachmentUploadError).attachmentName).toBe('contract.pdf');
    expect((failure as Error).message).toContain('contract.pdf');
    expect(server.requests('sync', 'messageSubmit')).toHaveLength(submits);
  });

  it('a refused submit is passed on and the stored draft stays', async () => {
    const draft = await saveDraftMessage(await buildDraftData(content()));
    server.handlers.register('messageSubmit', () => {
      throw new ProtocolError('Mailbox quota exceeded');
    });
    const message = await buildDraftData(content({ draftUID: draft!.uid, draftMailbox: 'Drafts' }));
    await expect(sendComposedMessage(message)).rejects.toThrow('Mailbox quota exceeded');
    expect(server.mail.messages(ALICE, 'Drafts')).toHaveLength(2);
    expect(rawMessages(server, BOB, 'INBOX')).toHaveLength(0);
  });

  it('a session lost during the send fails the send instead of reporting success', async () => {
    const message = await buildDraftData(content());
    server.store.endSession(sessionOf());
    await expect(sendComposedMessage(message)).rejects.toThrow();
    expect(rawMessages(server, BOB, 'INBOX')).toHaveLength(0);
  });

  it('a draft save that fails answers no draft', async () => {
    server.faults.add({ on: 'sync', request: 'messageAppend', status: 500 });
    await expect(saveDraftMessage(await buildDraftData(content()))).resolves.toBeNull();
  });
});
