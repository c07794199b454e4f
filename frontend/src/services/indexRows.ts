// Reading the rows of the server's index databases: flags and dates in the forms the server
// writes them, a mail row as a search hit, and the words of a query as a full-text query the
// user's text cannot change the syntax of.

import type { SearchResult } from '../engine';
import type { SqlValue } from './sqliteEngine';

const COMPACT_FLAGS: Array<[number, string, string]> = [
  [0, 'S', 'Seen'],
  [1, 'A', 'Answered'],
  [2, 'F', 'Flagged'],
  [3, 'T', 'Draft'],
];

/** The old compact form: a long run of letters without blanks or commas. */
export function isCompactFlags(text: string): boolean {
  return text.length >= 20 && !/[\s,]/.test(text);
}

export function readFlags(value: SqlValue | undefined): string[] {
  const text = value === null || value === undefined ? '' : String(value);
  if (text === '') return [];
  if (isCompactFlags(text))
    return COMPACT_FLAGS.filter(([at, letter]) => text[at] === letter).map(([, , f]) => f);
  return text.split(/[\s,]+/).filter(Boolean);
}

const FIRST_SECOND = 946_684_800; // 2000-01-01
const LAST_SECOND = 4_102_444_800; // 2100-01-01

export function readDate(value: SqlValue | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const text = typeof value === 'number' ? String(Math.trunc(value)) : String(value).trim();
  const leading = /^[+-]?\d+/.exec(text);
  if (typeof value === 'number' || leading) {
    const seconds = Number(leading ? leading[0] : text);
    if (seconds <= 0 || seconds <= FIRST_SECOND || seconds >= LAST_SECOND) return null;
    return new Date(seconds * 1000);
  }
  if (text.length <= 4) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) || date.getUTCFullYear() < 2000 ? null : date;
}

const text = (value: SqlValue | undefined) => (value === null || value === undefined ? '' : String(value));

/** A row of `mail` as a search hit. */
export function mailRowResult(row: Record<string, SqlValue>): SearchResult {
  const flags = readFlags(row.flags);
  const size = Number(row.size);
  return {
    uid: text(row.uid),
    mailbox: text(row.mailbox),
    from: text(row.sender),
    to: text(row.recipient),
    cc: text(row.cc),
    subject: text(row.subject) || '(No Subject)',
    date: readDate(row.date),
    size: Number.isFinite(size) ? size : 0,
    flags,
    read: flags.includes('Seen'),
    flagged: flags.includes('Flagged'),
    hasAttachment: flags.includes('$HasAttachment') || text(row.attachments).trim() !== '',
    labels: flags.filter((f) => f.startsWith('$Label')),
  };
}

const OPERATORS = new Set(['AND', 'OR', 'NOT', 'NEAR']);

/** The words of a query: quotes, asterisks, parentheses and colons dropped, operators too. */
export function queryTerms(query: string): string[] {
  return query
    .replace(/["*():]/g, ' ')
    .split(/\s+/)
    .filter((t) => t !== '' && !OPERATORS.has(t.toUpperCase()));
}

/**
 * A full-text query in which every term is a quoted phrase: the terms' characters stay words
 * and never become operators, prefixes or column names. A search of one column matches the
 * query against that column (FTS3/FTS4 have no column filter for a quoted phrase).
 */
export function matchQuery(terms: readonly string[], joiner: ' ' | ' OR ' = ' '): string {
  return terms.map((t) => '"' + t.replace(/"/g, ' ') + '"').join(joiner);
}

/** The mailbox restriction: none for an empty list or one holding "$AllMail". */
export function restrictedMailboxes(mailboxes: readonly string[] | undefined): string[] | undefined {
  if (!mailboxes || mailboxes.length === 0 || mailboxes.includes('$AllMail')) return undefined;
  return [...mailboxes];
}

/** " AND mailbox IN (?, …)" and its values, or nothing without a restriction. */
export function mailboxClause(
  mailboxes: readonly string[] | undefined,
  column = 'mailbox',
): [string, string[]] {
  const list = restrictedMailboxes(mailboxes);
  if (!list) return ['', []];
  return [` AND ${column} IN (${list.map(() => '?').join(', ')})`, list];
}

/** The extension of a file name after its last ".", in lower case; "" without a dot. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The names of an attachments text ("a.pdf, b.doc; c.txt"). */
export function attachmentNames(value: SqlValue | undefined): string[] {
  return text(value)
    .split(/[,;]\s*/)
    .map((n) => n.trim())
    .filter(Boolean);
}
