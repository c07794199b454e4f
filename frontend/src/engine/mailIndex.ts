// Wrappers of the mail index cache, the conversation threads and the search hits, with the
// records they exchange. Record arguments are written as JSON here; JSON results are parsed,
// except the cache file text, which goes to the file as it is.
import { getEngine } from './loader';
import type { Email } from './mail-types';
import { parseProtocolDate } from '../utils/protocolDate';
import { reviveEmailDate } from './wrappers';

/** A conversation: messages of one normalised subject that lie close together in time. */
export interface ConversationThread<E = Email> {
  id: string;
  normalizedSubject: string;
  /** Oldest first. */
  emails: E[];
  latestEmail: E;
  unreadCount: number;
  totalCount: number;
  hasAttachment: boolean;
  participants: string[];
  folders: string[];
}

export interface SearchAttachment {
  partId: string;
  filename: string;
  size: number;
  contentType?: string;
  contentSnippet?: string;
}

/** One message the server's mail search found. */
export interface SearchResult {
  uid: string;
  mailbox: string;
  from: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  date: Date | string | null;
  size: number;
  flags: string[];
  read: boolean;
  flagged: boolean;
  hasAttachment: boolean;
  labels: string[];
  attachments?: SearchAttachment[];
}

/** The mail index cache's record of one message. */
export interface EmailIndex {
  id: string;
  folder: string;
  uid: string;
  username: string;
  from: string;
  fromEmail: string;
  to: string;
  toEmails: string[];
  cc: string;
  ccEmails: string[];
  replyTo: string;
  subject: string;
  subjectLower: string;
  /** Epoch milliseconds; null for a value that was not a finite number. */
  date: number | null;
  dateStr: string;
  size: number;
  flags: string[];
  read: boolean;
  flagged: boolean;
  answered: boolean;
  forwarded: boolean;
  draft: boolean;
  junk: boolean;
  deleted: boolean;
  labels: string[];
  priority: 'high' | 'normal' | 'low';
  color: string;
  hasAttachment: boolean;
  messageId: string;
  references: string;
  contentType: string;
  isCalendarEvent: boolean;
  isSigned: boolean;
  bodyText?: string;
  bodyIndexed: boolean;
  cachedAt: number | null;
}

/** A folder's synchronisation state. */
export interface FolderMeta {
  folder?: string;
  uidValidity: number;
  messageCount?: number;
  lastSync: number;
  syncID?: string;
  clientID?: string;
}

export interface SearchFilters {
  read?: boolean;
  flagged?: boolean;
  hasAttachment?: boolean;
  labels?: string[];
  /** Epoch milliseconds. */
  dateFrom?: number;
  dateTo?: number;
}

export interface SearchOptions {
  /** Absent: every folder. */
  folder?: string;
  query?: string;
  filters?: SearchFilters;
  /** "date" (default), "from", "size" or "subject". */
  sortField?: string;
  /** Descending when absent or exactly "desc". */
  sortOrder?: string;
  limit?: number;
  offset?: number;
}

export interface SearchResults {
  results: EmailIndex[];
  total: number;
}

export interface CacheStats {
  folderCount: number;
  emailCount: number;
  indexedBodies: number;
  folders: string[];
}

/** Items for the index: protocol elements of messages, or message records. */
export type IndexItem = object;

function reviveThreads<T extends ConversationThread>(threads: T[]): T[] {
  for (const thread of threads) {
    thread.emails.forEach((email) => reviveEmailDate(email));
    reviveEmailDate(thread.latestEmail);
  }
  return threads;
}

// Conversation threads

export function buildThreads(emails: readonly object[]): ConversationThread[] {
  return reviveThreads(JSON.parse(getEngine().buildThreads(JSON.stringify(emails))) as ConversationThread[]);
}

export function removeEmailFromThread(
  threads: readonly ConversationThread[],
  uid: string,
  folder: string,
): ConversationThread[] {
  return reviveThreads(
    JSON.parse(
      getEngine().removeEmailFromThread(JSON.stringify(threads), uid, folder),
    ) as ConversationThread[],
  );
}

// Search hits

export function processResultMessage(message: object): SearchResult {
  const hit = JSON.parse(getEngine().processResultMessage(JSON.stringify(message))) as SearchResult;
  // The server writes its dates in the compact protocol form, which Date does not read.
  if (typeof hit.date === 'string' && hit.date !== '')
    hit.date = parseProtocolDate(hit.date) ?? new Date(hit.date);
  return hit;
}

// Mail index cache

export function cacheInit(username: string): boolean {
  return getEngine().cacheInit(username);
}

export function cacheLoadFromJson(fileText: string): boolean {
  return getEngine().cacheLoadFromJson(fileText);
}

/** The store in the cache file's form, as text: "{}" when there is no store. */
export function cacheExportJson(): string {
  return getEngine().cacheExportJson();
}

/**
 * Begins writing the store's file text in pieces of at most `recordsPerPiece` records, taking the
 * meta and the list of records now and each record when its piece is written; the number of
 * pieces, 0 when there is no store.
 */
export function cacheExportBegin(recordsPerPiece: number): number {
  return getEngine().cacheExportBegin(recordsPerPiece);
}

/**
 * The next piece of the file text begun last; never "" while the save is under way. "" once every
 * piece was handed out, and when a clear, load, init or shutdown of the store ended the save.
 */
export function cacheExportNext(): string {
  return getEngine().cacheExportNext();
}

export function cacheClearAll(): void {
  getEngine().cacheClearAll();
}

export function cacheShutdown(): void {
  getEngine().cacheShutdown();
}

/** The account the store belongs to; "" when there is no store. */
export function cacheGetUsername(): string {
  return getEngine().cacheGetUsername();
}

export function cacheGetEmails(folder: string): EmailIndex[] {
  return JSON.parse(getEngine().cacheGetEmails(folder)) as EmailIndex[];
}

/**
 * The columns of cacheGetEmailSummaries, one entry per message; the text columns hold positions
 * in `texts`, the flags column positions in `flagLists`.
 */
interface SummaryColumns {
  uid: string[];
  from: number[];
  to: number[];
  cc: number[];
  subject: number[];
  /** Epoch milliseconds; null for a value that was not a finite number. */
  date: Array<number | null>;
  size: number[];
  flags: number[];
  hasAttachment: boolean[];
  texts: string[];
  flagLists: string[][];
}

/**
 * A folder's messages as the message list holds them, in the order of cacheGetEmails. Messages
 * with the same correspondent, subject or flags share one copy of the text and one frozen flag
 * list: a list entry is never changed in place (a change makes a new entry with new flags).
 */
export function cacheGetEmailSummaries(folder: string): Email[] {
  const c = JSON.parse(getEngine().cacheGetEmailSummaries(folder)) as SummaryColumns;
  const texts = c.texts;
  const flagLists = c.flagLists.map((flags) => ({
    flags: Object.freeze(flags) as string[],
    read: flags.includes('Seen'),
    flagged: flags.includes('Flagged'),
  }));
  const emails: Email[] = new Array(c.uid.length);
  for (let i = 0; i < emails.length; i++) {
    const flags = flagLists[c.flags[i]!]!;
    const email: Email = {
      uid: c.uid[i]!,
      folder,
      from: texts[c.from[i]!]!,
      to: texts[c.to[i]!]!,
      subject: texts[c.subject[i]!]!,
      date: new Date(c.date[i] ?? NaN),
      size: c.size[i]!,
      flags: flags.flags,
      hasAttachment: c.hasAttachment[i]!,
      read: flags.read,
      flagged: flags.flagged,
    };
    const cc = texts[c.cc[i]!]!;
    if (cc) email.cc = cc;
    emails[i] = email;
  }
  return emails;
}

export function cacheGetEmailCount(folder: string): number {
  return getEngine().cacheGetEmailCount(folder);
}

export function cacheUpdateFlags(folder: string, uid: string, flags: readonly string[]): boolean {
  return getEngine().cacheUpdateFlags(folder, uid, JSON.stringify(flags));
}

export function cacheRemoveEmail(folder: string, uid: string): boolean {
  return getEngine().cacheRemoveEmail(folder, uid);
}

export function cacheClearFolder(folder: string): void {
  getEngine().cacheClearFolder(folder);
}

export function cacheGetFolderMeta(folder: string): FolderMeta | null {
  return JSON.parse(getEngine().cacheGetFolderMeta(folder)) as FolderMeta | null;
}

export function cacheSetFolderMeta(folder: string, meta: FolderMeta): boolean {
  return getEngine().cacheSetFolderMeta(folder, JSON.stringify(meta));
}

export function cacheSearch(options: SearchOptions): SearchResults {
  return JSON.parse(getEngine().cacheSearch(JSON.stringify(options))) as SearchResults;
}

/** The store's figures; an empty object when there is no store. */
export function cacheGetStats(): Partial<CacheStats> {
  return JSON.parse(getEngine().cacheGetStats()) as Partial<CacheStats>;
}

export function cacheIsDirty(): boolean {
  return getEngine().cacheIsDirty();
}

export function cacheClearDirty(): void {
  getEngine().cacheClearDirty();
}

export function cacheIndexAndStore(items: readonly IndexItem[], folder: string, username: string): number {
  return getEngine().cacheIndexAndStore(JSON.stringify(items), folder, username);
}
