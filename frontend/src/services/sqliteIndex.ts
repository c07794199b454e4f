// The local mail index: the server's SQLite full-text database of the account's mail, kept in
// the web view's IndexedDB, opened with sql.js and kept current with deltas of the search task
// program ("fetchIndex"). The mail view's local searches read it (localSearch.ts).
//
// The database comes from the server and is treated as outside input: it is checked (size,
// header, the tables and columns the searches read) before any of it is stored, opened with
// the schema distrusted, and every value reaches SQLite as a bound parameter. A database that
// fails a check is dropped whole; failures are logged and shown only as the load's error text.

import { readonly } from 'vue';
import { getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { deleteIndexDatabase } from './indexStore';
import { attachmentNames, extensionOf } from './indexRows';
import { MAIL_COLUMNS, mailIndex } from './mailIndexState';
import { runIndexTask } from './searchTask';
import { downloadSessionFile, privateFilePath } from './sessionDownload';
import { hasColumns, queryRows, type SqlDatabase, type SqlValue } from './sqliteEngine';

export {
  searchLocalIndex,
  searchLocalByAttachmentType,
  searchLocalByAttachmentName,
  searchLocalAttachments,
  getAttachmentMatches,
  searchLocalIndexByFlag,
  filterLocalIndex,
} from './localSearch';

const TAG = '[SQLiteIndex]';
export const DELTA_TIMEOUT_MS = 30_000;

export const localIndexState = readonly(mailIndex.state);

export function isLocalIndexReady(): boolean {
  return mailIndex.state.localIndexReady;
}

export function initLocalIndex(): Promise<boolean> {
  return mailIndex.init(syncIncremental);
}

export function persistLocalIndex(): Promise<void> {
  return mailIndex.save();
}

// ---- deltas --------------------------------------------------------------------------

interface MailboxUids {
  mailbox: string;
  maxUid: number;
  uids: number[];
}

function localMailboxes(db: SqlDatabase): MailboxUids[] {
  const byBox = new Map<string, MailboxUids>();
  for (const row of queryRows(
    db,
    "SELECT mailbox, CAST(uid AS INTEGER) AS uid FROM mail WHERE mailbox IS NOT NULL AND mailbox <> ''",
  )) {
    const mailbox = String(row.mailbox);
    const uid = Number(row.uid);
    let entry = byBox.get(mailbox);
    if (!entry) byBox.set(mailbox, (entry = { mailbox, maxUid: 0, uids: [] }));
    entry.uids.push(uid);
    if (uid > entry.maxUid) entry.maxUid = uid;
  }
  return [...byBox.values()];
}

type Row = Record<string, unknown>;

interface IndexDelta {
  added?: Record<string, Row[]>;
  deleted?: Record<string, unknown[]>;
  addedFile?: string;
  addedCount?: number;
}

function readJson(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

function asObject<T>(value: unknown): T | undefined {
  const read = readJson(value);
  return read && typeof read === 'object' && !Array.isArray(read) ? (read as T) : undefined;
}

const cell = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

/** A UID as the integer it stands for; undefined for anything else. */
function uidOf(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : Number(cell(value).trim());
  return Number.isSafeInteger(n) && n > 0 ? n : undefined;
}

async function addedFromFile(name: string): Promise<Record<string, Row[]> | undefined> {
  try {
    const bytes = await downloadSessionFile(privateFilePath(name));
    return asObject<IndexDelta>(new TextDecoder().decode(bytes))?.added;
  } catch (failure) {
    console.warn(`${TAG} Fetching the delta file failed:`, failure);
    return undefined;
  }
}

function refreshAttachments(db: SqlDatabase, mailbox: string, uid: number, row: Row): void {
  try {
    db.run(
      'CREATE TABLE IF NOT EXISTS attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, mailbox TEXT, uid INTEGER, filename TEXT, extension TEXT, content TEXT)',
    );
    db.run('DELETE FROM attachments WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [mailbox, uid]);
    const details = Array.isArray(row.attachment_details)
      ? (row.attachment_details as Row[]).filter((d) => d && typeof d === 'object')
      : attachmentNames(cell(row.attachments)).map((filename) => ({
          filename,
          extension: extensionOf(filename),
          content: '',
        }));
    for (const d of details) {
      db.run('INSERT INTO attachments (mailbox, uid, filename, extension, content) VALUES (?, ?, ?, ?, ?)', [
        mailbox,
        uid,
        cell(d.filename),
        cell(d.extension).toLowerCase(),
        cell(d.content),
      ]);
    }
  } catch {
    // The attachment rows only help the attachment searches; the mail row stands without them.
  }
}

function deleteMessage(db: SqlDatabase, mailbox: string, uid: number): number {
  const found = Number(
    queryRows(db, 'SELECT COUNT(*) AS n FROM mail WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [
      mailbox,
      uid,
    ])[0]?.n ?? 0,
  );
  db.run('DELETE FROM mail WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [mailbox, uid]);
  try {
    db.run('DELETE FROM attachments WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [mailbox, uid]);
  } catch {
    // no attachments table
  }
  return found;
}

/** Applies a delta to the open database; answers what changed. */
export function applyMailDelta(
  db: SqlDatabase,
  delta: Pick<IndexDelta, 'added' | 'deleted'>,
): { inserted: number; deleted: number; notFound: number } {
  const withFlags = hasColumns(db, 'mail', ['flags']);
  const withSize = withFlags && hasColumns(db, 'mail', ['size']);
  db.run('DELETE FROM mail WHERE mailbox IS NULL');
  const columns = [
    ...MAIL_COLUMNS,
    'attachment_content',
    ...(withFlags ? ['flags'] : []),
    ...(withSize ? ['size'] : []),
  ];
  const insert = `INSERT INTO mail (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`;
  let inserted = 0;
  let deleted = 0;
  let notFound = 0;
  for (const [mailbox, rows] of Object.entries(delta.added ?? {})) {
    if (!Array.isArray(rows)) continue;
    for (const row of rows) {
      const uid = row && typeof row === 'object' ? uidOf(row.uid) : undefined;
      if (uid === undefined) continue;
      try {
        deleteMessage(db, mailbox, uid);
        const values: SqlValue[] = [
          mailbox,
          String(uid),
          cell(row.date),
          cell(row.subject),
          cell(row.sender),
          cell(row.recipient),
          cell(row.cc),
          cell(row.body),
          cell(row.attachments),
          cell(row.attachment_content),
        ];
        if (withFlags) values.push(cell(row.flags));
        if (withSize) values.push(row.size === undefined || row.size === null ? '0' : String(row.size));
        db.run(insert, values);
        inserted++;
      } catch (failure) {
        console.warn(`${TAG} Inserting a row failed:`, mailbox, uid, failure);
        continue;
      }
      refreshAttachments(db, mailbox, uid, row);
    }
  }
  for (const [mailbox, uids] of Object.entries(delta.deleted ?? {})) {
    if (!Array.isArray(uids)) continue;
    for (const value of uids) {
      const uid = uidOf(value);
      if (uid === undefined) continue;
      const found = deleteMessage(db, mailbox, uid);
      if (found > 0) deleted += found;
      else notFound++;
    }
  }
  return { inserted, deleted, notFound };
}

async function runDelta(db: SqlDatabase): Promise<void> {
  const boxes = localMailboxes(db);
  if (boxes.length === 0) {
    await mailIndex.redownload(db);
    return;
  }
  const client = getTELVOClient();
  const answer = await runIndexTask(
    {
      command: 'fetchIndex',
      sessionid: client.getSessionId(),
      sinceUID: boxes.map((b) => `${b.mailbox}:${b.maxUid}`).join('|'),
      knownUIDs: boxes.map((b) => `${b.mailbox}:${b.uids.join(',')}`).join('|'),
    },
    'indexData',
    DELTA_TIMEOUT_MS,
    'fetchIndex timeout',
  );
  const delta = asObject<IndexDelta>(answer) ?? {};
  if (delta.addedFile && !delta.added) delta.added = await addedFromFile(delta.addedFile);
  // The database may have been closed or replaced while the delta was on its way.
  if (!mailIndex.isCurrent(db)) return;
  const { inserted, deleted, notFound } = applyMailDelta(db, delta);
  console.info(`${TAG} SYNC SUMMARY: ${inserted} inserted, ${deleted} deleted, ${notFound} delete-not-found`);
  if (inserted > 0 || deleted > 0) await mailIndex.changed(db);
  mailIndex.synced();
}

export function syncIncremental(): Promise<void> {
  return mailIndex.sync(runDelta);
}

/** Asks for a delta in two seconds; a newer call moves it. Nothing while no index is open. */
export function triggerSync(): void {
  mailIndex.schedule(syncIncremental);
}

export async function removeFromLocalIndex(mailbox: string, uid: string): Promise<void> {
  const db = mailIndex.database();
  const n = uidOf(uid);
  if (!db || n === undefined) return;
  if (deleteMessage(db, mailbox, n) === 0) {
    console.info(`${TAG} removeFromLocalIndex: row not found for`, mailbox, uid);
    return;
  }
  void mailIndex.changed(db);
}

export function closeLocalIndex(): void {
  mailIndex.close();
}

export async function deleteLocalIndex(): Promise<void> {
  closeLocalIndex();
  await deleteIndexDatabase();
}

registerCleanup('sqliteIndex', closeLocalIndex);
