// The search panel's decisions without a page: targets, when a search may start, the queries
// of each target, the mailboxes a search covers, day bounds and the server's date filter.

import { afterAll, describe, expect, it } from 'vitest';
import type { EmailIndex, SearchResult } from '../../src/engine';
import {
  availableTargets,
  cacheFieldMatches,
  cacheFilters,
  canStartSearch,
  criteriaForCache,
  emptyCriteria,
  fileTypeTitle,
  FILE_TYPE_GROUPS,
  filterAttachmentRows,
  folderChoices,
  initialTarget,
  lastPathComponent,
  localAttachmentQuery,
  searchMailboxes,
  serverAttachmentQuery,
  serverDateFilter,
  syncGroups,
  textFieldsFor,
  type SearchCriteria,
} from '../../src/views/mail/searchPanelModel';

const criteria = (over: Partial<SearchCriteria>): SearchCriteria => ({ ...emptyCriteria(), ...over });

// West of UTC, a day read as UTC midnight would turn into the evening before. Set before any
// date of the fixtures is made.
const savedTz = process.env.TZ;
process.env.TZ = 'America/New_York';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

describe('targets', () => {
  it.each([
    // index ready, cache available → offered, chosen on opening
    [true, true, ['localIndex', 'cache', 'server'], 'localIndex'],
    [true, false, ['localIndex', 'server'], 'localIndex'],
    [false, true, ['cache', 'server'], null],
    [false, false, ['server'], 'server'],
  ] as const)('index %s, cache %s', (localIndexReady, cacheAvailable, offered, chosen) => {
    expect(availableTargets({ localIndexReady, cacheAvailable })).toEqual(offered);
    expect(initialTarget({ localIndexReady, cacheAvailable })).toBe(chosen);
  });

  it('the cache offers no body field and turns an attachment search into a text search', () => {
    expect(textFieldsFor('cache').map((f) => f.value)).toEqual(['', 'Subject', 'From', 'To', 'Cc']);
    expect(textFieldsFor('server').map((f) => f.value)).toContain('Body');
    expect(criteriaForCache(criteria({ kind: 'attachment', textField: 'Body' }))).toMatchObject({
      kind: 'text',
      textField: '',
    });
    expect(criteriaForCache(criteria({ kind: 'label', textField: 'From' }))).toMatchObject({
      kind: 'label',
      textField: 'From',
    });
  });
});

describe('when a search may start', () => {
  it.each<[string, Partial<SearchCriteria>, boolean]>([
    ['one letter', { text: 'a' }, false],
    ['one letter among blanks', { text: '  a  ' }, false],
    ['two letters', { text: 'ab' }, true],
    ['no label', { kind: 'label' }, false],
    ['a label', { kind: 'label', labelFlag: '$Label2' }, true],
    ['no flag box', { kind: 'flags' }, false],
    ['one flag box', { kind: 'flags', hasAttachment: true }, true],
    ['one day only', { kind: 'date', dateFrom: '2026-01-05' }, false],
    ['both days', { kind: 'date', dateFrom: '2026-01-05', dateTo: '2026-01-06' }, true],
    ['attachment without anything', { kind: 'attachment' }, false],
    ['a file type', { kind: 'attachment', fileTypes: ['pdf'] }, true],
    ['a one-letter file name', { kind: 'attachment', attachmentName: 'x' }, false],
    ['a file name', { kind: 'attachment', attachmentName: 'xy' }, true],
    ['content', { kind: 'attachment', attachmentContent: 'ab' }, true],
    ['a sender', { kind: 'attachment', attachmentSender: 'ab' }, true],
    ['one attachment day', { kind: 'attachment', attachmentDateTo: '2026-01-01' }, false],
    [
      'both attachment days',
      { kind: 'attachment', attachmentDateFrom: '2026-01-01', attachmentDateTo: '2026-01-02' },
      true,
    ],
    ['text typed on another tab', { kind: 'flags', text: 'long enough' }, false],
  ])('%s', (_, over, expected) => {
    expect(canStartSearch(criteria(over))).toBe(expected);
  });
});

describe('attachment queries', () => {
  it.each<[string, Partial<SearchCriteria>, object, object]>([
    [
      'types win over the file name on the server; the file name wins locally',
      { fileTypes: ['pdf'], attachmentName: 'budget' },
      { filter: 'pdf', filterField: 'Attachment', attachmentExtensionFilter: ['pdf'] },
      { fileName: 'budget' },
    ],
    [
      'content wins everywhere',
      { fileTypes: ['pdf'], attachmentName: 'budget', attachmentContent: ' revenue ' },
      { filter: 'revenue', filterField: 'AttachmentContent' },
      { search: 'revenue', field: 'Attachment' },
    ],
    [
      'several groups, in the table order',
      { fileTypes: ['mp3', 'docx'] },
      { filter: 'doc,docx,odt,rtf,mp3,wav', filterField: 'Attachment' },
      { search: 'doc docx odt rtf mp3 wav', field: 'AttachmentName' },
    ],
    [
      'a file name alone',
      { attachmentName: 'budget.xlsx' },
      { filter: 'budget.xlsx', filterField: 'Attachment', attachmentExtensionFilter: [] },
      { fileName: 'budget.xlsx' },
    ],
    [
      'only a sender: any message with an attachment',
      { attachmentSender: ' Ole ' },
      { filter: '$HasAttachment', filterField: 'FLAGS', fromFilter: 'Ole' },
      { filter: { hasAttachment: true } },
    ],
  ])('%s', (_, over, server, local) => {
    const c = criteria({ kind: 'attachment', ...over });
    expect(serverAttachmentQuery(c)).toMatchObject({ isAttachmentSearch: true, ...server });
    expect(localAttachmentQuery(c)).toEqual(local);
  });

  it('sends no sender filter when none is given', () => {
    expect(serverAttachmentQuery(criteria({ kind: 'attachment', fileTypes: ['zip'] }))).not.toHaveProperty(
      'fromFilter',
    );
  });

  it('names each file-type group with its extensions', () => {
    expect(FILE_TYPE_GROUPS.map(fileTypeTitle)).toContain(
      'Images: .jpg, .jpeg, .png, .gif, .bmp, .webp, .svg',
    );
  });
});

describe('days', () => {
  it.each<[string, string, string | undefined]>([
    ['2026-01-05', '2026-01-10', '#T05-01-2026_00:00:00~#T10-01-2026_23:59:59'],
    ['2026-12-31', '2026-12-31', '#T31-12-2026_00:00:00~#T31-12-2026_23:59:59'],
    // The clock moves to summer time in the night of 8 March.
    ['2026-03-08', '2026-03-08', '#T08-03-2026_00:00:00~#T08-03-2026_23:59:59'],
    ['', '2026-01-10', undefined],
    ['05.01.2026', '2026-01-10', undefined],
  ])('server filter from %s to %s', (from, to, expected) => {
    expect(serverDateFilter(from, to)).toBe(expected);
  });

  const hit = (uid: string, from: string, date: Date | string | null): SearchResult => ({
    uid,
    mailbox: 'INBOX',
    from,
    to: '',
    subject: '',
    date,
    size: 0,
    flags: [],
    read: true,
    flagged: false,
    hasAttachment: true,
    labels: [],
  });
  const rows = [
    hit('1', 'Ole <ole@example.com>', new Date(2026, 0, 4, 23, 59)),
    hit('2', 'Ole <ole@example.com>', new Date(2026, 0, 5, 0, 0)),
    hit('3', 'Ida <ida@example.com>', new Date(2026, 0, 10, 23, 59, 59)),
    hit('4', 'ida@example.com', new Date(2026, 0, 11, 0, 0)),
    hit('5', 'OLE@example.com', null),
  ];

  it.each<[string, object, string[]]>([
    ['both days, the local day edges inclusive', { fromDay: '2026-01-05', toDay: '2026-01-10' }, ['2', '3']],
    ['a from day only', { fromDay: '2026-01-10' }, ['3', '4']],
    ['a to day only', { toDay: '2026-01-04' }, ['1']],
    ['sender in any case, no days', { sender: ' ole ' }, ['1', '2', '5']],
    ['sender and days', { sender: 'ida', fromDay: '2026-01-11', toDay: '2026-01-11' }, ['4']],
    ['nothing', {}, ['1', '2', '3', '4', '5']],
  ])('attachment rows: %s', (_, f, kept) => {
    expect(filterAttachmentRows(rows, f).map((r) => r.uid)).toEqual(kept);
  });

  it('the cache gets the days as local start and end', () => {
    expect(cacheFilters(criteria({ kind: 'date', dateFrom: '2026-01-05', dateTo: '2026-01-10' }))).toEqual({
      dateFrom: new Date(2026, 0, 5),
      dateTo: new Date(2026, 0, 10, 23, 59, 59, 999),
    });
  });
});

describe('cache queries', () => {
  it.each<[Partial<SearchCriteria>, object]>([
    [{ kind: 'label', labelFlag: '$Label3' }, { labels: ['$Label3'] }],
    [
      { kind: 'flags', unread: true, flagged: true },
      { read: false, flagged: true },
    ],
    [{ kind: 'flags', hasAttachment: true }, { hasAttachment: true }],
  ])('%o', (over, filters) => {
    expect(cacheFilters(criteria(over))).toEqual(filters);
  });

  it.each<[string, string, boolean]>([
    ['Subject', 'ANNUAL', true],
    ['Subject', 'ole', false],
    ['From', 'ole', true],
    ['To', 'ida', true],
    ['Cc', 'kim', true],
    ['Cc', 'ida', false],
  ])('field %s holding %s: %s', (field, text, expected) => {
    const record = {
      subject: 'Annual report',
      from: 'Ole <ole@example.com>',
      to: 'ida@example.com',
      cc: 'kim@example.com',
    } as EmailIndex;
    expect(cacheFieldMatches(record, field, text)).toBe(expected);
  });
});

describe('mailboxes', () => {
  const boxes = [
    { name: 'Inbox', path: 'INBOX' },
    { name: 'Projects', path: 'Projects' },
    { name: 'Q1', path: 'Projects/Q1' },
    { name: 'Shared Folders', path: '$shared$' },
    { name: 'ida', path: '$shared:ida@example.com$' },
    { name: 'Archive', path: 'Archive' },
  ];

  it.each<[boolean, typeof boxes, string[], string[]]>([
    [true, boxes, [], ['INBOX', 'Projects', 'Projects/Q1', 'Archive']],
    [true, [], [], ['INBOX']],
    [false, boxes, ['Archive', 'Projects/Q1'], ['Archive', 'Projects/Q1']],
    [false, boxes, [], ['INBOX']],
  ])('all %s', (all, list, checked, expected) => {
    expect(searchMailboxes(all, list, checked)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    ['', ['Archive', 'INBOX', 'Projects', 'Projects/Q1']],
    ['proj', ['Projects', 'Projects/Q1']],
    ['  q1 ', ['Projects/Q1']],
    ['shared', []],
  ])('the list filtered by "%s"', (filter, expected) => {
    expect(folderChoices(boxes, filter)).toEqual(expected);
  });

  it('synchronises folders three at a time and names each by its last component', () => {
    expect(syncGroups(['A', 'B', 'C', 'D'])).toEqual([['A', 'B', 'C'], ['D']]);
    expect(syncGroups([])).toEqual([]);
    expect(['Projects/2026/Q1', 'INBOX', 'Projects/'].map(lastPathComponent)).toEqual([
      'Q1',
      'INBOX',
      'Projects',
    ]);
  });
});
