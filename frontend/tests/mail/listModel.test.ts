// The message list's own arithmetic and texts, the mailbox tree's paths and the viewer's
// delayed marking as read: pure logic, no page.

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  displayNames,
  filterRows,
  formatRowDate,
  nextLayout,
  normalizeLayout,
  revealOffset,
  ONE_LINE_MIN_WIDTH,
  rowSlotCount,
  rowWindow,
  shownLayout,
  sortRows,
  threadInitials,
  threadParticipants,
} from '../../src/views/mail/emailListModel';
import { formatSize } from '../../src/utils/formatting';
import { childPath, renamedPath, visibleRows } from '../../src/views/mail/mailboxTreeModel';
import {
  folderLeaf,
  formatCardDate,
  isSentFolder,
  senderAddress,
  senderName,
} from '../../src/views/mail/conversationModel';
import { MarkReadTimers } from '../../src/views/mail/viewerModel';
import { placeInside } from '../../src/composables/useFloatingMenu';
import type { MailboxNode } from '../../src/services/mailService';

afterEach(() => vi.useRealTimers());

describe('the row window', () => {
  it.each([
    // count, height, scroll, viewport → start, end
    [1000, 32, 0, 600, 0, 29], // 19 visible + 10 below
    [1000, 48, 4800, 600, 90, 123], // first row 100: 10 above, 13 visible, 10 below
    [30, 96, 0, 600, 0, 17], // 7 visible + 10 below
    [0, 48, 0, 600, 0, 0],
    [1000, 48, 48 * 2000, 600, 1000, 1000], // scrolled past the end by a shrinking list
  ])('%i rows of %ipx scrolled to %i in %ipx show %i..%i', (n, h, s, v, start, end) => {
    const w = rowWindow(n, h, s, v);
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.topSpacer + (w.end - w.start) * h + w.bottomSpacer).toBe(n * h);
  });

  it.each([
    [48, 600, 0],
    [48, 600, 4800],
    [32, 900, 31_900],
    [96, 500, 1000 * 96],
  ])('rows of %ipx in %ipx scrolled to %i each have a component of their own', (h, v, s) => {
    const slots = rowSlotCount(h, v);
    const w = rowWindow(1000, h, s, v);
    const keys = Array.from({ length: w.end - w.start }, (_, i) => (w.start + i) % slots);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it.each([
    [10, 48, 0, 600, undefined], // in view
    [20, 48, 0, 600, 20 * 48 + 48 - 600], // below: bottom edge to the viewport's bottom
    [2, 48, 500, 600, 96], // above: to its top
  ])('row %i (%ipx) from scroll %i in %ipx reveals at %s', (i, h, s, v, expected) => {
    expect(revealOffset(i, h, s, v)).toBe(expected);
  });
});

describe('layouts', () => {
  it.each([
    ['compact', 'compact', 'comfortable'],
    ['spacious', 'spacious', 'compact'],
    ['dense', 'comfortable', 'compact'],
    [undefined, 'comfortable', 'compact'],
  ])('stored %s shows %s and cycles to %s', (stored, shown, next) => {
    expect(normalizeLayout(stored)).toBe(shown);
    expect(nextLayout(stored)).toBe(next);
  });

  it.each([
    // chosen, list width → drawn
    ['comfortable', 390, 'twoline'],
    ['compact', ONE_LINE_MIN_WIDTH - 1, 'twoline'],
    ['comfortable', ONE_LINE_MIN_WIDTH, 'comfortable'],
    ['compact', 900, 'compact'],
    ['spacious', 300, 'spacious'],
    ['twoline', 300, 'twoline'],
    ['comfortable', 0, 'comfortable'], // not measured yet
  ] as const)('%s in a list %ipx wide is drawn %s', (chosen, width, drawn) => {
    expect(shownLayout(chosen, width)).toBe(drawn);
  });
});

describe('sorting and filters', () => {
  const rows = [
    {
      from: 'bea',
      subject: 'Zebra',
      date: new Date(2026, 0, 2),
      size: 10,
      flagged: true,
      read: false,
      flags: ['Flagged'],
    },
    {
      from: 'Anna',
      subject: 'apple',
      date: undefined,
      size: 300,
      flagged: false,
      read: true,
      flags: ['$Label1'],
    },
    {
      from: 'carl',
      subject: 'Mango',
      date: new Date(2026, 0, 5),
      size: 0,
      flagged: true,
      read: true,
      flags: [],
    },
  ];
  const order = (field: 'date' | 'from' | 'subject' | 'size', asc: boolean) =>
    sortRows(rows, field, asc).map((r) => r.from);

  it.each([
    ['date', false, ['carl', 'bea', 'Anna']], // newest first, missing date last
    ['date', true, ['Anna', 'bea', 'carl']],
    ['size', false, ['Anna', 'bea', 'carl']],
    ['from', false, ['Anna', 'bea', 'carl']], // A to Z whatever the case
    ['subject', false, ['Anna', 'carl', 'bea']],
    ['subject', true, ['bea', 'carl', 'Anna']],
  ] as const)('by %s (ascending %s)', (field, asc, expected) => {
    expect(order(field, asc)).toEqual(expected);
  });

  it.each([
    // sizes in the list's order → the order shown, largest first
    [[1, 2, 3, 4], 'a b c d', 'd c b a'], // exactly the other way round: reversed
    [[1, 2, 2, 3], 'a b c d', 'd b c a'], // with a tie, the tie keeps its order
    [[4, 3, 2, 1], 'a b c d', 'a b c d'], // in order already
    [[2, 1, 4, 3], 'a b c d', 'c d a b'],
  ])('sizes %j as %s show as %s', (sizes, names, expected) => {
    const list = names.split(' ').map((from, i) => ({ from, subject: '', size: sizes[i]! }));
    expect(
      sortRows(list, 'size', false)
        .map((r) => r.from)
        .join(' '),
    ).toBe(expected);
  });

  it('combines the toggles with AND', () => {
    const isLabel = (flag: string) => flag.startsWith('$Label');
    const count = (f: { starred: boolean; unread: boolean; withLabels: boolean }) =>
      filterRows(rows, f, isLabel).length;
    expect(count({ starred: false, unread: false, withLabels: false })).toBe(3);
    expect(count({ starred: true, unread: false, withLabels: false })).toBe(2);
    expect(count({ starred: true, unread: true, withLabels: false })).toBe(1);
    expect(count({ starred: false, unread: false, withLabels: true })).toBe(1);
    expect(count({ starred: true, unread: false, withLabels: true })).toBe(0);
  });
});

describe('row texts', () => {
  const now = new Date(2026, 5, 15, 12, 0);
  it.each([
    [undefined, '-'],
    ['not a date', '-'],
    [
      new Date(2026, 5, 15, 9, 5),
      new Date(2026, 5, 15, 9, 5).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit' }),
    ],
    [new Date(2026, 1, 3), 'Feb 3'],
    [new Date(2024, 1, 3), 'Feb 3, 2024'],
  ])('date %s reads %s', (value, text) => {
    expect(formatRowDate(value, now, 'en-US')).toBe(text);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024, '1.0 MB'],
    [undefined, '0 B'],
  ])('size %s reads %s', (size, text) => {
    expect(formatSize(size)).toBe(text);
  });

  it.each([
    ['"Müller, Jürgen" <j@firma.de>', 'Müller, Jürgen'],
    ['Ana <a@x.es>, b@y.org', 'Ana, b@y.org'],
    ['<only@addr.de>', 'only@addr.de'],
    ['', ''],
  ])('names of %s', (list, names) => {
    expect(displayNames(list)).toBe(names);
  });

  it.each([
    [[], 'Unknown', 'UN'],
    [['Zoë Lefèvre'], 'Zoë Lefèvre', 'ZL'],
    [['ana maría pérez', 'Bo'], 'ana maría pérez, Bo', 'AP'],
    [['Bo', 'Cy', 'Di', 'Ed'], 'Bo +3', 'BO'],
  ])('conversation of %j', (people, text, initials) => {
    expect(threadParticipants(people)).toBe(text);
    expect(threadInitials(people[0])).toBe(initials);
  });
});

describe('conversation cards', () => {
  it.each([
    // sender text → name, address
    ['"Müller, Jürgen" <jm@example.com>', 'Müller, Jürgen', 'jm@example.com'],
    ['Ann <ann@example.com>', 'Ann', 'ann@example.com'],
    ['<bare@example.com>', '', 'bare@example.com'],
    ['plain@example.com', 'plain@example.com', 'plain@example.com'],
    ['', '', ''],
  ])('%j is sent by %j at %j', (from, name, address) => {
    expect(senderName(from)).toBe(name);
    expect(senderAddress(from)).toBe(address);
  });

  it.each([
    ['Sent Items', true],
    ['INBOX/Gesendete Objekte', true],
    ['Work/Sentinel', true], // a folder name alone decides
    ['INBOX', false],
  ])('%s holds the user’s own messages: %s', (folder, sent) => {
    expect(isSentFolder(folder)).toBe(sent);
  });

  it('names a folder by its last part and dates today by the time alone', () => {
    expect(folderLeaf('Work/Clients/Acme')).toBe('Acme');
    expect(folderLeaf('INBOX')).toBe('INBOX');
    const now = new Date(2026, 0, 18, 20, 15);
    expect(formatCardDate(new Date(2026, 0, 18, 9, 5), now, 'en-GB')).toBe('09:05');
    expect(formatCardDate(new Date(2026, 0, 3, 9, 5), now, 'en-GB')).toBe('3 Jan, 09:05');
    expect(formatCardDate('not a date', now, 'en-GB')).toBe('');
  });
});

describe('the mailbox tree', () => {
  const node = (path: string, children: MailboxNode[] = []): MailboxNode => ({
    path,
    name: path.split('/').pop()!,
    type: 'folder',
    messages: 0,
    unseen: 0,
    mailboxClass: '',
    children,
  });
  const tree = [node('INBOX', [node('INBOX/A', [node('INBOX/A/B', [node('INBOX/A/B/C')])])]), node('Work')];

  it('shows the children of every expanded node, at any depth', () => {
    const rows = (open: string[]) => visibleRows(tree, new Set(open)).map((r) => `${r.depth}:${r.node.path}`);
    expect(rows([])).toEqual(['0:INBOX', '0:Work']);
    expect(rows(['INBOX', 'INBOX/A', 'INBOX/A/B'])).toEqual([
      '0:INBOX',
      '1:INBOX/A',
      '2:INBOX/A/B',
      '3:INBOX/A/B/C',
      '0:Work',
    ]);
    // A collapsed parent hides its expanded children.
    expect(rows(['INBOX/A'])).toEqual(['0:INBOX', '0:Work']);
  });

  it.each([
    [null, ' Projects ', 'Projects'],
    [node('Work'), 'Projects', 'Work/Projects'],
  ])('a folder made in %j named %j has the path %s', (parent, name, path) => {
    expect(childPath(parent, name)).toBe(path);
  });

  it.each([
    ['Work/Old', 'New', 'Work/New'],
    ['Old', ' New ', 'New'],
    ['A/B/C', 'D', 'A/B/D'],
  ])('renaming %s to %j gives %s', (from, name, to) => {
    expect(renamedPath(from, name)).toBe(to);
  });
});

describe('menus stay inside the window', () => {
  it.each([
    [100, 100, 100, 100],
    [950, 100, 696, 100], // past the right edge: 4 px from it
    [100, 780, 100, 496], // past the bottom
    [990, 790, 696, 496],
  ])('a 300×300 menu opened at %i,%i sits at %i,%i in 1000×800', (x, y, ex, ey) => {
    expect(placeInside(x, y, 300, 300, 1000, 800)).toEqual({ x: ex, y: ey });
  });
});

describe('marking as read after the delay', () => {
  it.each([
    [1000, 999, 0],
    [1000, 1000, 1],
    [0, 0, 1],
    [-1, 100000, 0],
  ])('a delay of %i has marked after %i ms: %i time(s)', (delay, elapsed, times) => {
    vi.useFakeTimers();
    const timers = new MarkReadTimers();
    const fire = vi.fn();
    timers.schedule('INBOX', '7', delay, fire);
    vi.advanceTimersByTime(elapsed);
    expect(fire).toHaveBeenCalledTimes(times);
  });

  it('coming back within the delay starts no second timer; leaving the view cancels them all', () => {
    vi.useFakeTimers();
    const timers = new MarkReadTimers();
    const fire = vi.fn();
    timers.schedule('INBOX', '7', 1000, fire);
    vi.advanceTimersByTime(500);
    timers.schedule('INBOX', '7', 1000, fire);
    timers.schedule('Work', '7', 1000, fire);
    vi.advanceTimersByTime(500);
    expect(fire).toHaveBeenCalledTimes(1);
    timers.cancelAll();
    vi.advanceTimersByTime(5000);
    expect(fire).toHaveBeenCalledTimes(1);
  });
});
