// The local searches over a small fixture database with words in several languages: full
// text, one field, attachment names and contents, flags, the mailbox restriction, words that
// look like query syntax, and the contacts index's listing.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { TestServer } from '../../../test-server/src/index';
import { contactMessages } from '../../../test-server/src/index';
import { indexDataOf } from '../../../test-server/src/search/indexTasks';
import {
  closeContactsIndex,
  getContactsByMailbox,
  initContactsIndex,
  syncContactsIndex,
} from '../../src/services/contactsIndex';
import { readDate, readFlags } from '../../src/services/indexRows';
import {
  closeLocalIndex,
  deleteLocalIndex,
  filterLocalIndex,
  getAttachmentMatches,
  initLocalIndex,
  searchLocalAttachments,
  searchLocalByAttachmentName,
  searchLocalByAttachmentType,
  searchLocalIndex,
  searchLocalIndexByFlag,
} from '../../src/services/sqliteIndex';
import {
  captureConsole,
  loadRealEngine,
  resetMailLayer,
  seedAccounts,
  signIn,
  startMailServer,
} from '../mail-service/support';
import { buildMailDbFrom, useNodeSqlite } from './support';

const USER = 'ruth@example.com';
const ODD = "Ole's: Archiv";

const row = (uid: number, date: number, fields: Record<string, unknown>) => ({
  uid,
  date: String(date),
  sender: '',
  recipient: '',
  flags: '',
  size: 100,
  ...fields,
});

const FIXTURE = {
  INBOX: [
    row(1, 1_770_000_000, {
      subject: 'Grüße aus München',
      sender: 'Jörg <joerg@example.de>',
      body: 'Die Straße ist gesperrt',
      flags: 'Seen',
    }),
    row(2, 1_770_000_100, {
      subject: 'Привет из Москвы',
      sender: 'anna@example.ru',
      cc: 'joerg@example.de',
      body: 'Встреча в пятницу',
      flags: 'Flagged $Label1',
    }),
    row(3, 1_770_000_200, {
      subject: '会議 東京',
      sender: 'ken@example.jp',
      body: '資料 添付',
      attachments: 'Bericht.PDF, notes.txt',
      flags: '$HasAttachment',
      attachment_details: [
        { filename: 'Bericht.PDF', extension: 'pdf', content: 'Quarterly revenue grew' },
        { filename: 'notes.txt', extension: 'txt', content: 'nothing here' },
      ],
    }),
    row(4, 946_684_800, { subject: 'and or not', body: 'AND OR', flags: 'SAFT_________________' }),
  ],
  [ODD]: [
    row(5, 946_684_801, {
      subject: 'Straße im Archiv',
      body: 'alt',
      recipient: 'joerg@example.de',
      // Named in the row only, without rows in the table of attachments.
      attachments: 'Übersicht_März.docx',
    }),
  ],
};

let server: TestServer;

beforeAll(async () => {
  useNodeSqlite();
  await loadRealEngine();
  server = await startMailServer();
  captureConsole();
  seedAccounts(server, [
    {
      userName: USER,
      password: 'pw',
      mail: {
        mailboxes: [
          { path: 'INBOX' },
          {
            path: 'Kontakte',
            mailboxClass: 'IPF.Contact',
            messages: contactMessages([
              { name: 'Zoë Weiß', emails: ['zoe@example.de'] },
              { name: 'Ärger Ann', emails: ['ann@example.de'] },
            ]),
          },
        ],
      },
    },
  ]);
  await signIn(server, USER);
  await deleteLocalIndex();
  indexDataOf(server.store.getAccount(USER)!).switches.mailDbBytes = await buildMailDbFrom(FIXTURE);
  expect(await initLocalIndex()).toBe(true);
});
afterAll(async () => {
  closeLocalIndex();
  closeContactsIndex();
  resetMailLayer();
  vi.restoreAllMocks();
  await server.close();
});
afterEach(() => {});

const uids = (hits: Array<{ uid: string }>) => hits.map((h) => Number(h.uid)).sort((a, b) => a - b);

describe('local full-text search', () => {
  it.each<[string, string, string | undefined, string[] | undefined, number[]]>([
    ['German, case folded', 'STRASSE straße', undefined, undefined, []],
    ['German word in all columns', 'straße', undefined, undefined, [1, 5]],
    ['Russian, case folded', 'ПРИВЕТ', undefined, undefined, [2]],
    ['Japanese word', '東京', undefined, undefined, [3]],
    ['subject only', 'straße', 'Subject', undefined, [5]],
    ['sender only', 'joerg', 'From', undefined, [1]],
    ['recipient only', 'joerg', 'To', undefined, [5]],
    ['copy recipients only', 'joerg', 'Cc', undefined, [2]],
    ['body only', 'gesperrt', 'Body', undefined, [1]],
    ['all words must match', 'straße gesperrt', undefined, undefined, [1]],
    ['one mailbox', 'straße', undefined, [ODD], [5]],
    ['$AllMail means every mailbox', 'straße', undefined, ['INBOX', '$AllMail'], [1, 5]],
    ['only operators: no terms', 'AND OR', undefined, undefined, []],
    ['quotes cannot open syntax', 'straße" OR "привет', undefined, undefined, []],
    ['a colon is no column filter', 'münchen:grüße', undefined, undefined, [1]],
    ['an asterisk is no prefix', 'stra*', undefined, undefined, []],
    ['a minus stays a word', '-straße', undefined, undefined, [1, 5]],
  ])('%s', (_, query, field, mailboxes, expected) => {
    expect(uids(searchLocalIndex(query, { field, mailboxes }))).toEqual(expected);
  });

  it('answers hits with the fields, dates and flags read from the row, newest first', () => {
    const [hit] = searchLocalIndex('привет');
    expect(hit).toMatchObject({
      uid: '2',
      mailbox: 'INBOX',
      from: 'anna@example.ru',
      subject: 'Привет из Москвы',
      size: 100,
      read: false,
      flagged: true,
      labels: ['$Label1'],
      hasAttachment: false,
    });
    expect(searchLocalIndex('straße').map((h) => h.uid)).toEqual(['1', '5']);
    expect(searchLocalIndex('straße', { limit: 1 })).toHaveLength(1);
  });
});

describe('attachment and flag searches', () => {
  it('finds attachments by extension, in any case, from the table and from the names', () => {
    expect(uids(searchLocalByAttachmentType(['pdf']))).toEqual([3]);
    expect(uids(searchLocalByAttachmentType(['.TXT']))).toEqual([3]);
    expect(searchLocalByAttachmentType(['doc'])).toEqual([]);
    expect(uids(searchLocalIndex('pdf', { field: 'AttachmentName' }))).toEqual([3]);
  });

  it.each<[string, string[] | undefined, number[]]>([
    ['BERICHT', undefined, [3]],
    ['MÄRZ', undefined, [5]],
    ['.', undefined, [3, 5]],
    ['%', undefined, []],
    ['  ', undefined, []],
    ['bericht', [ODD], []],
  ])('finds attachments whose file name holds %s', (name, mailboxes, expected) => {
    expect(uids(searchLocalByAttachmentName(name, { mailboxes }))).toEqual(expected);
  });

  it('finds attachment contents and records which attachment matched', () => {
    expect(uids(searchLocalAttachments('REVENUE'))).toEqual([3]);
    expect(getAttachmentMatches()).toEqual({ 'INBOX:3': ['Bericht.PDF'] });
    expect(searchLocalAttachments('%')).toEqual([]);
    expect(getAttachmentMatches()).toEqual({});
    expect(searchLocalAttachments('revenue', { mailboxes: [ODD] })).toEqual([]);
  });

  it.each<[string, () => unknown[], number[]]>([
    ['flag Flagged', () => searchLocalIndexByFlag('Flagged'), [2]],
    ['flag in another mailbox', () => searchLocalIndexByFlag('Flagged', [ODD]), []],
    ['unread', () => filterLocalIndex({ unread: true }), [2, 3, 4, 5]],
    ['unread and flagged', () => filterLocalIndex({ unread: true, flagged: true }), [2]],
    ['with attachment', () => filterLocalIndex({ hasAttachment: true }), [3, 5]],
    ['no condition', () => filterLocalIndex({}), []],
  ])('%s', (_, search, expected) => {
    expect(uids(search() as Array<{ uid: string }>)).toEqual(expected);
  });
});

describe('reading rows', () => {
  it.each<[string | number, string | null]>([
    [946_684_800, null],
    [946_684_801, '2000-01-01T00:00:01.000Z'],
    ['1770000000abc', '2026-02-02T02:40:00.000Z'],
    [0, null],
    ['', null],
    [4_102_444_800, null],
    ['Mon, 02 Feb 2026 10:00:00 +0000', '2026-02-02T10:00:00.000Z'],
    ['Tue, 01 Jan 1999 10:00:00 +0000', null],
  ])('date %s', (value, expected) => {
    expect(readDate(value)?.toISOString() ?? null).toBe(expected);
  });

  it.each<[string, string[]]>([
    ['', []],
    ['Seen, Flagged $Label2', ['Seen', 'Flagged', '$Label2']],
    ['SAFT_________________', ['Seen', 'Answered', 'Flagged', 'Draft']],
    ['_A__________________', ['Answered']],
  ])('flags %s', (value, expected) => {
    expect(readFlags(value)).toEqual(expected);
  });
});

describe('contacts index', () => {
  it('downloads the address books, lists one by name and follows a delta', async () => {
    expect(await initContactsIndex()).toBe(true);
    const rows = getContactsByMailbox('Kontakte');
    expect(rows.map((r) => r.fullName)).toEqual(['Zoë Weiß', 'Ärger Ann'].sort());
    expect(rows[0]).toMatchObject({ mailbox: 'Kontakte', type: 'person' });
    expect(typeof rows[0]!.uid).toBe('number');
    server.mail.deliver(
      USER,
      'Kontakte',
      contactMessages([{ name: 'Bea Neu', emails: ['bea@example.de'] }])[0]!,
    );
    await syncContactsIndex();
    expect(getContactsByMailbox('Kontakte').map((r) => r.fullName)).toContain('Bea Neu');
    expect(getContactsByMailbox('Kontakte', 1)).toHaveLength(1);
  });
});
