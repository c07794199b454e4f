// What the message list computes from its rows: the layouts and their fixed row heights, the
// window of rows that exist in the page, sorting, filters, and the texts of dates and
// conversation rows.

export type ListLayout = 'compact' | 'comfortable' | 'twoline' | 'spacious';

export const LAYOUT_ORDER: readonly ListLayout[] = ['compact', 'comfortable', 'twoline', 'spacious'];

export const ROW_HEIGHTS: Readonly<Record<ListLayout, number>> = Object.freeze({
  compact: 32,
  comfortable: 48,
  twoline: 56,
  spacious: 96,
});

export const OVERSCAN_ROWS = 10;

export function normalizeLayout(stored: unknown): ListLayout {
  return LAYOUT_ORDER.includes(stored as ListLayout) ? (stored as ListLayout) : 'comfortable';
}

/**
 * The narrowest list that keeps a one-line layout. Below it the sender, the date and the row
 * controls leave the subject a few letters, so the list shows two lines instead: sender and
 * date above, the subject across the whole width below.
 */
export const ONE_LINE_MIN_WIDTH = 560;

/** The layout the list draws for the chosen one at its width (0: not measured yet). */
export function shownLayout(chosen: ListLayout, width: number): ListLayout {
  const oneLine = chosen === 'compact' || chosen === 'comfortable';
  return oneLine && width > 0 && width < ONE_LINE_MIN_WIDTH ? 'twoline' : chosen;
}

/** The layout after the stored one; an unknown stored value goes on to the first. */
export function nextLayout(stored: unknown): ListLayout {
  const at = LAYOUT_ORDER.indexOf(stored as ListLayout);
  return LAYOUT_ORDER[(at + 1) % LAYOUT_ORDER.length]!;
}

export interface RowWindow {
  start: number;
  end: number;
  topSpacer: number;
  bottomSpacer: number;
}

/** Rows start..end−1 exist in the page; the spacers stand for the others. */
export function rowWindow(count: number, rowHeight: number, scrollTop: number, viewport: number): RowWindow {
  const visible = Math.ceil(viewport / rowHeight);
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const start = Math.min(count, Math.max(0, first - OVERSCAN_ROWS));
  const end = Math.min(count, first + visible + OVERSCAN_ROWS);
  return {
    start,
    end: Math.max(start, end),
    topSpacer: start * rowHeight,
    bottomSpacer: Math.max(0, count - Math.max(start, end)) * rowHeight,
  };
}

/**
 * How many row components the window recycles: the most rows a window of that viewport holds.
 * A row keeps its component while it stays in the window (its index modulo this count), so a
 * scroll step changes only the rows that come in, and a row being clicked does not turn into
 * another one as the list scrolls it into view.
 */
export function rowSlotCount(rowHeight: number, viewport: number): number {
  return Math.ceil(viewport / rowHeight) + 2 * OVERSCAN_ROWS;
}

/** The least scroll that shows a row whole, or undefined when it is in view already. */
/**
 * The entry a list key moves to from `at` (-1: nothing chosen) in a list whose last index is
 * `last`; undefined for keys that do not move. Rows and conversations step the same way.
 */
export function stepIndex(key: string, at: number, last: number): number | undefined {
  switch (key) {
    case 'ArrowDown':
    case 'j':
      return at < 0 ? 0 : Math.min(last, at + 1);
    case 'ArrowUp':
    case 'k':
      return at < 0 ? 0 : Math.max(0, at - 1);
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return undefined;
  }
}

export function revealOffset(
  index: number,
  rowHeight: number,
  scrollTop: number,
  viewport: number,
): number | undefined {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return undefined;
}

export type SortField = 'date' | 'from' | 'subject' | 'size';

const STORED_FIELDS: Record<SortField, string> = {
  date: 'INTERNALDATE',
  from: 'From',
  subject: 'Subject',
  size: 'SIZE',
};

export function storedSortField(field: SortField): string {
  return STORED_FIELDS[field];
}

export function sortFieldFromStored(stored: string | undefined): SortField {
  const found = (Object.keys(STORED_FIELDS) as SortField[]).find((f) => STORED_FIELDS[f] === stored);
  return found ?? 'date';
}

export interface SortableRow {
  from: string;
  subject: string;
  date?: Date | string | number | null;
  size?: number;
}

const time = (date: SortableRow['date']) => {
  if (date === undefined || date === null) return 0;
  const t = (date instanceof Date ? date : new Date(date)).getTime();
  return Number.isFinite(t) ? t : 0;
};

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/**
 * Descending by default: newest and largest first, names A to Z; `ascending` reverses it.
 * Each row's key is read once (a folder of 100,000 messages is sorted on every change of the
 * list), a list already in order is answered as it is, and one in exactly the other order
 * (a folder kept oldest first, shown newest first) is reversed. Rows with equal keys keep
 * their order.
 */
export function sortRows<T extends SortableRow>(
  rows: readonly T[],
  field: SortField,
  ascending: boolean,
): readonly T[] {
  const n = rows.length;
  const sign = ascending ? -1 : 1;
  let keyCompare: (a: number, b: number) => number;
  if (field === 'date' || field === 'size') {
    const keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = field === 'date' ? time(rows[i]!.date) : (rows[i]!.size ?? 0);
    // Newest (largest) first unless ascending.
    keyCompare = (a, b) => sign * (keys[b]! - keys[a]!);
  } else {
    const keys = new Array<string>(n);
    for (let i = 0; i < n; i++) keys[i] = (rows[i]![field] ?? '').toLowerCase();
    keyCompare = (a, b) => sign * collator.compare(keys[a]!, keys[b]!);
  }
  let sorted = true;
  // Strictly the other way round: without equal keys, reversing keeps the order of every tie.
  let reversed = n > 1;
  for (let i = 1; i < n && (sorted || reversed); i++) {
    const c = keyCompare(i - 1, i);
    if (c > 0) sorted = false;
    if (!(c > 0)) reversed = false;
  }
  if (sorted) return rows;
  if (reversed) return rows.slice().reverse();
  const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => keyCompare(a, b) || a - b);
  return order.map((i) => rows[i]!);
}

export interface ListFilters {
  starred: boolean;
  unread: boolean;
  withLabels: boolean;
}

export interface FilterableRow {
  flagged: boolean;
  read: boolean;
  flags: readonly string[];
}

export function filterRows<T extends FilterableRow>(
  rows: readonly T[],
  filters: ListFilters,
  isLabelFlag: (flag: string) => boolean,
): readonly T[] {
  if (!filters.starred && !filters.unread && !filters.withLabels) return rows;
  return rows.filter(
    (row) =>
      (!filters.starred || row.flagged) &&
      (!filters.unread || !row.read) &&
      (!filters.withLabels || row.flags.some(isLabelFlag)),
  );
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Rows are drawn by the dozen at every scroll step; a formatter made once per locale and form
// is many times cheaper than toLocale…String, which makes a new one at every call.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, form: 'time' | 'day' | 'year' | 'full'): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${form}`;
  let made = formatters.get(key);
  if (!made) {
    const options: Intl.DateTimeFormatOptions =
      form === 'time'
        ? { hour: '2-digit', minute: '2-digit' }
        : form === 'day'
          ? { month: 'short', day: 'numeric' }
          : form === 'year'
            ? { year: 'numeric', month: 'short', day: 'numeric' }
            : { dateStyle: 'medium', timeStyle: 'short' };
    made = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, made);
  }
  return made;
}

function readDate(value: unknown): Date | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  const date = value instanceof Date ? value : new Date(value as string | number);
  return Number.isFinite(date.getTime()) ? date : undefined;
}

/** Today: the time; this year: month and day; older: year, month and day; unreadable: "-". */
export function formatRowDate(value: unknown, now: Date = new Date(), locale?: string): string {
  const date = readDate(value);
  if (!date) return '-';
  if (sameDay(date, now)) return formatter(locale, 'time').format(date);
  return formatter(locale, date.getFullYear() === now.getFullYear() ? 'day' : 'year').format(date);
}

/** A conversation's date: the time today, else month and day. */
export function formatThreadDate(value: unknown, now: Date = new Date(), locale?: string): string {
  const date = readDate(value);
  if (!date) return '-';
  return formatter(locale, sameDay(date, now) ? 'time' : 'day').format(date);
}

/** Date and time in full, for a row's tooltip. */
export function formatFullDate(value: unknown, locale?: string): string {
  const date = readDate(value);
  return date ? formatter(locale, 'full').format(date) : '';
}

export function threadInitials(participant: string | undefined): string {
  const name = (participant ?? '').trim() || 'Unknown';
  const words = name.split(/\s+/);
  if (words.length >= 2) return (words[0]!.charAt(0) + words[words.length - 1]!.charAt(0)).toUpperCase();
  return name.slice(0, 2).toUpperCase();
}

export function threadParticipants(participants: readonly string[]): string {
  if (participants.length === 0) return 'Unknown';
  if (participants.length === 1) return participants[0]!;
  if (participants.length === 2) return participants.join(', ');
  return `${participants[0]} +${participants.length - 1}`;
}

/** Folders whose list shows recipients rather than senders. */
export const RECIPIENT_FOLDER_TYPES: ReadonlySet<string> = new Set(['drafts', 'sent', 'outbox']);

/**
 * The names of an address list for a row: "Name <address>" shows the name, a bare address
 * itself. Rows are drawn often, so this reads the text and never asks the engine.
 */
export function displayNames(list: string | undefined): string {
  if (!list) return '';
  const parts = list.match(/(?:"[^"]*"|[^,"])+/g) ?? [];
  return parts
    .map((part) => {
      const m = /^\s*"?([^"<]*?)"?\s*<([^>]*)>\s*$/.exec(part);
      return (m ? m[1]!.trim() || m[2]! : part).trim();
    })
    .filter((name) => name !== '')
    .join(', ');
}
