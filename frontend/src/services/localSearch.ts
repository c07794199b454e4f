// The searches over the local mail index: full text (all columns or one), attachment names
// and contents, flags. Each answers an empty list while no index is open; a statement that
// fails ends its search with what was found so far. The user's words only ever reach SQLite
// as bound values: in a full-text query each is a quoted phrase, so none becomes an operator.

import type { SearchResult } from '../engine';
import {
  attachmentNames,
  extensionOf,
  mailboxClause,
  mailRowResult,
  matchQuery,
  queryTerms,
} from './indexRows';
import { mailDatabase } from './mailIndexState';
import { hasColumns, queryRows, tableDefinition, type SqlDatabase, type SqlValue } from './sqliteEngine';

export interface LocalSearchOptions {
  limit?: number;
  field?: string;
  mailboxes?: string[];
}

const TAG = '[SQLiteIndex]';
const DEFAULT_LIMIT = 500;
const FIELD_COLUMNS: Record<string, string | undefined> = {
  Subject: 'subject',
  From: 'sender',
  To: 'recipient',
  Cc: 'cc',
  Body: 'body',
};

/** False when the check's statement fails. */
function passes(check: () => boolean): boolean {
  try {
    return check();
  } catch {
    return false;
  }
}

let attachmentMatches: Record<string, string[]> = {};

/** Runs one statement of a search; a failure is logged and adds nothing. */
function rows(db: SqlDatabase, sql: string, values: SqlValue[]): Array<Record<string, SqlValue>> | undefined {
  try {
    return queryRows(db, sql, values);
  } catch (failure) {
    console.warn(`${TAG} Search statement failed:`, failure);
    return undefined;
  }
}

/** Rows matching the query in one column of `mail` (a fixed name) or, without one, in all. */
function fullText(
  db: SqlDatabase,
  column: string | undefined,
  match: string,
  options: LocalSearchOptions,
): SearchResult[] {
  const [clause, boxes] = mailboxClause(options.mailboxes);
  const found = rows(
    db,
    `SELECT * FROM mail WHERE ${column ?? 'mail'} MATCH ?${clause} ORDER BY CAST(date AS INTEGER) DESC, date DESC LIMIT ?`,
    [match, ...boxes, options.limit ?? DEFAULT_LIMIT],
  );
  return (found ?? []).map(mailRowResult);
}

export function searchLocalIndex(query: string, options: LocalSearchOptions = {}): SearchResult[] {
  const db = mailDatabase();
  if (!db) return [];
  if (options.field === 'AttachmentName') return searchLocalByAttachmentType(queryTerms(query), options);
  if (options.field === 'Attachment') return searchLocalAttachments(query, options);
  const terms = queryTerms(query);
  if (terms.length === 0) return [];
  const results = fullText(db, FIELD_COLUMNS[options.field ?? ''], matchQuery(terms), options);
  console.info(`${TAG} Local search for`, JSON.stringify(query), results.length);
  return results;
}

function messageRow(db: SqlDatabase, mailbox: string, uid: number): Record<string, SqlValue> | undefined {
  return rows(db, 'SELECT * FROM mail WHERE mailbox = ? AND CAST(uid AS INTEGER) = ? LIMIT 1', [
    mailbox,
    uid,
  ])?.[0];
}

const messageKey = (mailbox: SqlValue, uid: SqlValue) => `${String(mailbox)}:${Number(uid)}`;

export function searchLocalByAttachmentType(
  extensions: string[],
  options: LocalSearchOptions = {},
): SearchResult[] {
  const db = mailDatabase();
  if (!db) return [];
  const wanted = [
    ...new Set(queryTerms(extensions.join(' ')).map((e) => e.replace(/^\./, '').toLowerCase())),
  ].filter(Boolean);
  if (wanted.length === 0) return [];
  const limit = options.limit ?? DEFAULT_LIMIT;
  const [clause, boxes] = mailboxClause(options.mailboxes);
  const collected = new Map<string, { mailbox: string; uid: number }>();
  if (tableDefinition(db, 'attachments') !== undefined) {
    const found = rows(
      db,
      `SELECT DISTINCT mailbox, uid FROM attachments WHERE LOWER(extension) IN (${wanted.map(() => '?').join(', ')})${clause}`,
      [...wanted, ...boxes],
    );
    for (const r of found ?? [])
      collected.set(messageKey(r.mailbox, r.uid), { mailbox: String(r.mailbox), uid: Number(r.uid) });
  }
  const results: SearchResult[] = [];
  const listed = new Set<string>();
  for (const row of rows(
    db,
    `SELECT * FROM mail WHERE attachments MATCH ?${clause} ORDER BY CAST(date AS INTEGER) DESC, date DESC LIMIT ?`,
    [matchQuery(wanted, ' OR '), ...boxes, limit],
  ) ?? []) {
    const key = messageKey(row.mailbox, row.uid);
    if (listed.has(key)) continue;
    if (collected.has(key) || attachmentNames(row.attachments).some((n) => wanted.includes(extensionOf(n)))) {
      listed.add(key);
      results.push(mailRowResult(row));
    }
  }
  for (const [key, message] of collected) {
    if (results.length >= limit) break;
    if (listed.has(key)) continue;
    const row = messageRow(db, message.mailbox, message.uid);
    if (!row) continue;
    listed.add(key);
    results.push(mailRowResult(row));
  }
  return results;
}

/**
 * Messages with an attachment whose file name holds the text, in any case: from the table
 * `attachments` and from the names listed in `mail`, newest first. The matching is done here,
 * not in SQL, so that the text is never a pattern and case folding covers every script.
 */
export function searchLocalByAttachmentName(name: string, options: LocalSearchOptions = {}): SearchResult[] {
  const db = mailDatabase();
  if (!db) return [];
  const needle = name.trim().toLowerCase();
  if (needle === '') return [];
  const holds = (filename: SqlValue | undefined) =>
    String(filename ?? '')
      .toLowerCase()
      .includes(needle);
  const [clause, boxes] = mailboxClause(options.mailboxes);
  const named = new Set<string>();
  if (tableDefinition(db, 'attachments') !== undefined) {
    for (const r of rows(db, `SELECT mailbox, uid, filename FROM attachments WHERE 1 = 1${clause}`, boxes) ??
      [])
      if (holds(r.filename)) named.add(messageKey(r.mailbox, r.uid));
  }
  const results: SearchResult[] = [];
  const limit = options.limit ?? DEFAULT_LIMIT;
  for (const r of rows(
    db,
    `SELECT mailbox, uid, attachments FROM mail WHERE COALESCE(attachments, '') <> ''${clause} ORDER BY CAST(date AS INTEGER) DESC, date DESC`,
    boxes,
  ) ?? []) {
    if (results.length >= limit) break;
    const key = messageKey(r.mailbox, r.uid);
    if (!named.delete(key) && !attachmentNames(r.attachments).some(holds)) continue;
    const row = messageRow(db, String(r.mailbox), Number(r.uid));
    if (row) results.push(mailRowResult(row));
  }
  // Messages whose attachments the table knows but whose row lists none.
  for (const key of named) {
    if (results.length >= limit) break;
    const colon = key.lastIndexOf(':');
    const row = messageRow(db, key.slice(0, colon), Number(key.slice(colon + 1)));
    if (row) results.push(mailRowResult(row));
  }
  console.info(`${TAG} Attachment name search:`, results.length, 'messages');
  return results;
}

export function searchLocalAttachments(query: string, options: LocalSearchOptions = {}): SearchResult[] {
  attachmentMatches = {};
  const db = mailDatabase();
  if (!db) return [];
  const limit = options.limit ?? DEFAULT_LIMIT;
  const [clause, boxes] = mailboxClause(options.mailboxes);
  const hasContent = passes(
    () => tableDefinition(db, 'attachments') !== undefined && hasColumns(db, 'attachments', ['content']),
  );
  if (!hasContent) {
    const terms = queryTerms(query);
    if (terms.length === 0) return [];
    return fullText(db, 'attachment_content', matchQuery(terms), options);
  }
  const needle = query.trim().toLowerCase();
  if (needle === '') return [];
  // instr on lower-cased text: the user's words are matched as they stand, no pattern characters.
  const found =
    rows(db, `SELECT mailbox, uid, filename FROM attachments WHERE instr(LOWER(content), ?) > 0${clause}`, [
      needle,
      ...boxes,
    ]) ?? [];
  const results: SearchResult[] = [];
  for (const r of found) {
    const key = messageKey(r.mailbox, r.uid);
    const names = (attachmentMatches[key] ??= []);
    const first = names.length === 0;
    names.push(String(r.filename ?? ''));
    if (!first || results.length >= limit) continue;
    const row = messageRow(db, String(r.mailbox), Number(r.uid));
    if (row) results.push(mailRowResult(row));
  }
  console.info(`${TAG} Attachment content search:`, found.length, 'attachments,', results.length, 'messages');
  return results;
}

export function getAttachmentMatches(): Record<string, string[]> {
  return attachmentMatches;
}

function flagQuery(
  db: SqlDatabase,
  conditions: string[],
  values: SqlValue[],
  mailboxes?: string[],
): SearchResult[] {
  const [clause, boxes] = mailboxClause(mailboxes);
  const found = rows(
    db,
    `SELECT * FROM mail WHERE (${conditions.join(') AND (')})${clause} ORDER BY CAST(date AS INTEGER) DESC, date DESC LIMIT ?`,
    [...values, ...boxes, DEFAULT_LIMIT],
  );
  return (found ?? []).map(mailRowResult);
}

export function searchLocalIndexByFlag(flag: string, mailboxes?: string[]): SearchResult[] {
  const db = mailDatabase();
  if (!db || flag === '') return [];
  return flagQuery(db, ["instr(COALESCE(flags, ''), ?) > 0"], [flag], mailboxes);
}

export function filterLocalIndex(
  filters: { unread?: boolean; flagged?: boolean; hasAttachment?: boolean },
  mailboxes?: string[],
): SearchResult[] {
  const db = mailDatabase();
  if (!db) return [];
  const conditions: string[] = [];
  if (filters.unread) conditions.push("instr(COALESCE(flags, ''), 'Seen') = 0");
  if (filters.flagged) conditions.push("instr(COALESCE(flags, ''), 'Flagged') > 0");
  if (filters.hasAttachment)
    conditions.push("instr(COALESCE(flags, ''), '$HasAttachment') > 0 OR COALESCE(attachments, '') <> ''");
  if (conditions.length === 0) return [];
  return flagQuery(db, conditions, [], mailboxes);
}
