// What the search panel decides without a page: the targets it offers, when a search may
// start, which mailboxes it covers, the queries each target is asked, the day bounds and the
// server's date filter text, and the texts of the folder-synchronisation progress.
//
// Picked days are calendar days of the user's own clock: a day runs from its local midnight to
// 23:59:59.999 local time, for every target alike, so a search never loses or gains a day by
// the user's distance from UTC.

import type { EmailIndex, SearchResult } from '../../engine';

export type SearchTarget = 'server' | 'localIndex' | 'cache';
export type SearchKind = 'text' | 'label' | 'flags' | 'date' | 'attachment';

export const SEARCH_KINDS: readonly SearchKind[] = ['text', 'label', 'flags', 'date', 'attachment'];

export interface FileTypeGroup {
  id: string;
  name: string;
  extensions: readonly string[];
}

export const FILE_TYPE_GROUPS: readonly FileTypeGroup[] = Object.freeze([
  { id: 'pdf', name: 'PDF', extensions: ['pdf'] },
  { id: 'docx', name: 'Word', extensions: ['doc', 'docx', 'odt', 'rtf'] },
  { id: 'xlsx', name: 'Excel', extensions: ['xls', 'xlsx', 'ods', 'csv'] },
  { id: 'pptx', name: 'PowerPoint', extensions: ['ppt', 'pptx', 'odp'] },
  { id: 'jpg', name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg'] },
  { id: 'zip', name: 'Archives', extensions: ['zip', 'rar', '7z', 'tar', 'gz'] },
  { id: 'mp4', name: 'Video', extensions: ['mp4', 'avi', 'mkv', 'mov'] },
  { id: 'mp3', name: 'Audio', extensions: ['mp3', 'wav'] },
  { id: 'txt', name: 'Text', extensions: ['txt', 'log'] },
]);

/** "PDF: .pdf", "Word: .doc, .docx, .odt, .rtf", … */
export function fileTypeTitle(group: FileTypeGroup): string {
  return group.name + ': .' + group.extensions.join(', .');
}

/** The extensions of the chosen groups, in the table's order. */
export function selectedExtensions(selected: ReadonlySet<string> | readonly string[]): string[] {
  const chosen = new Set(selected);
  return FILE_TYPE_GROUPS.filter((g) => chosen.has(g.id)).flatMap((g) => g.extensions);
}

export interface TextField {
  value: string;
  labelKey: string;
}

export const TEXT_FIELDS: readonly TextField[] = Object.freeze([
  { value: '', labelKey: 'search.allFields' },
  { value: 'Subject', labelKey: 'mail.subject' },
  { value: 'From', labelKey: 'mail.from' },
  { value: 'To', labelKey: 'mail.to' },
  { value: 'Cc', labelKey: 'compose.cc' },
  { value: 'Body', labelKey: 'search.body' },
]);

/** The cache holds no message bodies. */
export function textFieldsFor(target: SearchTarget | null): readonly TextField[] {
  return target === 'cache' ? TEXT_FIELDS.filter((f) => f.value !== 'Body') : TEXT_FIELDS;
}

// ---- targets ------------------------------------------------------------------------------

export interface TargetAvailability {
  localIndexReady: boolean;
  cacheAvailable: boolean;
}

/** The targets offered, in the chooser's order; the server is always there. */
export function availableTargets(a: TargetAvailability): SearchTarget[] {
  const targets: SearchTarget[] = [];
  if (a.localIndexReady) targets.push('localIndex');
  if (a.cacheAvailable) targets.push('cache');
  targets.push('server');
  return targets;
}

/** The target chosen when the panel opens; null leaves the choice to the user. */
export function initialTarget(a: TargetAvailability): SearchTarget | null {
  if (a.localIndexReady) return 'localIndex';
  if (!a.cacheAvailable) return 'server';
  return null;
}

// ---- criteria and when a search may start -------------------------------------------------

export interface SearchCriteria {
  kind: SearchKind;
  text: string;
  textField: string;
  labelFlag: string;
  unread: boolean;
  flagged: boolean;
  hasAttachment: boolean;
  /** Calendar days as the day pickers give them ("yyyy-mm-dd"); "" when not set. */
  dateFrom: string;
  dateTo: string;
  fileTypes: string[];
  attachmentName: string;
  attachmentContent: string;
  attachmentSender: string;
  attachmentDateFrom: string;
  attachmentDateTo: string;
}

export function emptyCriteria(): SearchCriteria {
  return {
    kind: 'text',
    text: '',
    textField: '',
    labelFlag: '',
    unread: false,
    flagged: false,
    hasAttachment: false,
    dateFrom: '',
    dateTo: '',
    fileTypes: [],
    attachmentName: '',
    attachmentContent: '',
    attachmentSender: '',
    attachmentDateFrom: '',
    attachmentDateTo: '',
  };
}

export const MIN_TEXT_LENGTH = 2;

const longEnough = (text: string) => text.trim().length >= MIN_TEXT_LENGTH;

export function canStartSearch(c: SearchCriteria): boolean {
  switch (c.kind) {
    case 'text':
      return longEnough(c.text);
    case 'label':
      return c.labelFlag !== '';
    case 'flags':
      return c.unread || c.flagged || c.hasAttachment;
    case 'date':
      return c.dateFrom !== '' && c.dateTo !== '';
    case 'attachment':
      return (
        c.fileTypes.length > 0 ||
        longEnough(c.attachmentName) ||
        longEnough(c.attachmentContent) ||
        longEnough(c.attachmentSender) ||
        (c.attachmentDateFrom !== '' && c.attachmentDateTo !== '')
      );
  }
}

/** What the criteria become when the cache is chosen: it cannot search bodies or attachments. */
export function criteriaForCache(c: SearchCriteria): SearchCriteria {
  return {
    ...c,
    textField: c.textField === 'Body' ? '' : c.textField,
    kind: c.kind === 'attachment' ? 'text' : c.kind,
  };
}

// ---- mailboxes ----------------------------------------------------------------------------

export interface MailboxChoice {
  name: string;
  path: string;
}

/** Virtual mailboxes ("$…") are no folders a search can be restricted to. */
const realPath = (path: string) => !path.startsWith('$');

export function searchMailboxes(
  allMailboxes: boolean,
  mailboxes: readonly MailboxChoice[],
  checked: readonly string[],
): string[] {
  const paths = allMailboxes ? mailboxes.map((m) => m.path).filter(realPath) : [...checked];
  return paths.length > 0 ? paths : ['INBOX'];
}

/** The check boxes of the mailbox list: real paths, sorted, filtered case-insensitively. */
export function folderChoices(mailboxes: readonly MailboxChoice[], filter: string): string[] {
  const needle = filter.trim().toLowerCase();
  return [...new Set(mailboxes.map((m) => m.path).filter(realPath))]
    .sort()
    .filter((path) => needle === '' || path.toLowerCase().includes(needle));
}

// ---- days and the server's date filter ----------------------------------------------------

/** Local midnight of a picked day; undefined for a value that is no day. */
export function dayStart(day: string): Date | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return undefined;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** 23:59:59.999 local time of a picked day. */
export function dayEnd(day: string): Date | undefined {
  const start = dayStart(day);
  if (!start) return undefined;
  return new Date(start.getFullYear(), start.getMonth(), start.getDate(), 23, 59, 59, 999);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "#T" dd-mm-yyyy "_" hh:mm:ss, in local time. */
export function serverDateBound(date: Date): string {
  return (
    '#T' +
    two(date.getDate()) +
    '-' +
    two(date.getMonth() + 1) +
    '-' +
    String(date.getFullYear()).padStart(4, '0') +
    '_' +
    two(date.getHours()) +
    ':' +
    two(date.getMinutes()) +
    ':' +
    two(date.getSeconds())
  );
}

/** The filter of a server date search: from the first day's start to the last day's end. */
export function serverDateFilter(fromDay: string, toDay: string): string | undefined {
  const from = dayStart(fromDay);
  const to = dayEnd(toDay);
  if (!from || !to) return undefined;
  return serverDateBound(from) + '~' + serverDateBound(to);
}

function timeOf(date: SearchResult['date']): number | undefined {
  if (date === null || date === undefined || date === '') return undefined;
  const ms = date instanceof Date ? date.getTime() : new Date(date).getTime();
  return Number.isNaN(ms) ? undefined : ms;
}

export interface AttachmentRowFilter {
  sender?: string;
  fromDay?: string;
  toDay?: string;
}

/** Whether the day bounds leave anything to filter. */
export function hasDateBound(f: AttachmentRowFilter): boolean {
  return !!dayStart(f.fromDay ?? '') || !!dayEnd(f.toDay ?? '');
}

/**
 * Rows of an attachment search kept by the sender (a case-insensitive part of `from`) and the
 * day bounds. A row without a readable date cannot be shown to be inside a bound and goes.
 */
export function filterAttachmentRows(rows: readonly SearchResult[], f: AttachmentRowFilter): SearchResult[] {
  const sender = (f.sender ?? '').trim().toLowerCase();
  const from = dayStart(f.fromDay ?? '')?.getTime();
  const to = dayEnd(f.toDay ?? '')?.getTime();
  return rows.filter((row) => {
    if (sender && !(row.from ?? '').toLowerCase().includes(sender)) return false;
    if (from === undefined && to === undefined) return true;
    const at = timeOf(row.date);
    if (at === undefined) return false;
    return (from === undefined || at >= from) && (to === undefined || at <= to);
  });
}

// ---- the queries of each target -----------------------------------------------------------

export interface ServerAttachmentQuery {
  filter: string;
  filterField: string;
  fromFilter?: string;
  isAttachmentSearch: true;
  attachmentExtensionFilter: string[];
}

/** On the server the content wins, then the file types, then the file name. */
export function serverAttachmentQuery(c: SearchCriteria): ServerAttachmentQuery {
  const extensions = selectedExtensions(c.fileTypes);
  const content = c.attachmentContent.trim();
  const name = c.attachmentName.trim();
  const sender = c.attachmentSender.trim();
  let filter = '$HasAttachment';
  let filterField = 'FLAGS';
  if (content) {
    filter = content;
    filterField = 'AttachmentContent';
  } else if (extensions.length > 0) {
    filter = extensions.join(',');
    filterField = 'Attachment';
  } else if (name) {
    filter = name;
    filterField = 'Attachment';
  }
  return {
    filter,
    filterField,
    ...(sender ? { fromFilter: sender } : {}),
    isAttachmentSearch: true,
    attachmentExtensionFilter: extensions,
  };
}

export type LocalAttachmentQuery =
  | { search: string; field: 'Attachment' | 'AttachmentName' }
  | { fileName: string }
  | { filter: { hasAttachment: true } };

/**
 * On the local index the content wins, then the file name, then the file types. The index's
 * attachment-name field compares whole extensions, so a part of a file name is looked for in
 * the names themselves.
 */
export function localAttachmentQuery(c: SearchCriteria): LocalAttachmentQuery {
  const content = c.attachmentContent.trim();
  const name = c.attachmentName.trim();
  const extensions = selectedExtensions(c.fileTypes);
  if (content) return { search: content, field: 'Attachment' };
  if (name) return { fileName: name };
  if (extensions.length > 0) return { search: extensions.join(' '), field: 'AttachmentName' };
  return { filter: { hasAttachment: true } };
}

/** The engine cache's filters of a label, flags or date search. */
export function cacheFilters(c: SearchCriteria): {
  labels?: string[];
  read?: boolean;
  flagged?: boolean;
  hasAttachment?: boolean;
  dateFrom?: Date;
  dateTo?: Date;
} {
  switch (c.kind) {
    case 'label':
      return { labels: [c.labelFlag] };
    case 'flags':
      return {
        ...(c.unread ? { read: false } : {}),
        ...(c.flagged ? { flagged: true } : {}),
        ...(c.hasAttachment ? { hasAttachment: true } : {}),
      };
    case 'date':
      return { dateFrom: dayStart(c.dateFrom), dateTo: dayEnd(c.dateTo) };
    default:
      return {};
  }
}

/**
 * The engine's text query looks at subject, sender and recipients together and never at Cc: a
 * search in one field takes every record and keeps those whose field holds the text.
 */
export function cacheFieldMatches(record: EmailIndex, field: string, text: string): boolean {
  const needle = text.trim().toLowerCase();
  const value =
    field === 'Subject'
      ? record.subject
      : field === 'From'
        ? record.from
        : field === 'To'
          ? record.to
          : field === 'Cc'
            ? record.cc
            : undefined;
  return value === undefined || value.toLowerCase().includes(needle);
}

/** An engine cache record as a search hit. */
export function hitFromIndex(record: EmailIndex): SearchResult {
  return {
    uid: record.uid,
    mailbox: record.folder,
    from: record.from,
    to: record.to,
    cc: record.cc,
    subject: record.subject,
    date: typeof record.date === 'number' && record.date > 0 ? new Date(record.date) : null,
    size: record.size,
    flags: record.flags,
    read: record.read,
    flagged: record.flagged,
    hasAttachment: record.hasAttachment,
    labels: record.labels,
  };
}

// ---- folder synchronisation before a cache search -----------------------------------------

export const SYNC_GROUP_SIZE = 3;

export function syncGroups<T>(items: readonly T[], size = SYNC_GROUP_SIZE): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += size) groups.push(items.slice(i, i + size));
  return groups;
}

/** The last component of a folder path ("Projects/2026/Q1" → "Q1"). */
export function lastPathComponent(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
