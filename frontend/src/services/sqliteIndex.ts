// The local mail index: the server's SQLite full-text database of the account's mail, kept in
// the web view's IndexedDB, opened with sql.js and kept current with deltas of the search task
// program ("fetchIndex"). The mail view's local searches read it (localSearch.ts).
//
// The database comes from the server and is treated as outside input: it is checked (size,
// header, the tables and columns the searches read) before any of it is stored, opened with
// the schema distrusted, and every value reaches SQLite as a bound parameter. A database that
// fails a check is dropped whole; failures are logged and shown only as the load's error text.

import { readonly } from 'vue';
import { errorText, getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { downloadIndexFile } from './indexFiles';
import { deleteIndexDatabase, indexKey, readIndex, saveIndex } from './indexStore';
import { attachmentNames, extensionOf, isCompactFlags } from './indexRows';
import { initialIndexState, mailDatabase, mailIndexState, setMailDatabase } from './mailIndexState';
import { runIndexTask } from './searchTask';
import { downloadSessionFile, privateFilePath } from './sessionDownload';
import {
  hasColumns,
  openDatabase,
  queryRows,
  tableDefinition,
  type SqlDatabase,
  type SqlValue,
} from './sqliteEngine';

export {
  searchLocalIndex,
  searchLocalByAttachmentType,
  searchLocalAttachments,
  getAttachmentMatches,
  searchLocalIndexByFlag,
  filterLocalIndex,
} from './localSearch';

const TAG = '[SQLiteIndex]';
const DELTA_DELAY_MS = 2000;
export const DELTA_TIMEOUT_MS = 30_000;
/** The columns the searches read; a database without them is not used. */
const MAIL_COLUMNS = [
  'mailbox',
  'uid',
  'date',
  'subject',
  'sender',
  'recipient',
  'cc',
  'body',
  'attachments',
];

export const localIndexState = readonly(mailIndexState);

let loading: Promise<boolean> | undefined;
let timer: ReturnType<typeof setTimeout> | undefined;
/** Deltas run one after the other; each reads the local state afresh. */
let deltaChain: Promise<void> = Promise.resolve();

export function isLocalIndexReady(): boolean {
  return mailIndexState.localIndexReady;
}

function count(db: SqlDatabase): number {
  return Number(queryRows(db, 'SELECT COUNT(*) AS n FROM mail')[0]?.n ?? 0);
}

/** A statement that fails counts as passed: an old database may lack what it reads. */
function passes(check: () => boolean): boolean {
  try {
    return check();
  } catch {
    return true;
  }
}

/** Why a database cannot serve as the mail index; undefined when it can. */
export function mailIndexRefusal(db: SqlDatabase): string | undefined {
  const definition = tableDefinition(db, 'mail');
  if (definition === undefined || !hasColumns(db, 'mail', MAIL_COLUMNS)) return 'no usable table mail';
  if (!passes(() => queryRows(db, 'SELECT 1 FROM mail WHERE mailbox IS NULL LIMIT 1').length === 0))
    return 'ghost null rows';
  const compact = passes(() => {
    const row = queryRows(db, "SELECT flags FROM mail WHERE flags IS NOT NULL AND flags <> '' LIMIT 1")[0];
    return !row || !(isCompactFlags(String(row.flags)) && String(row.flags).includes('_'));
  });
  if (!compact) return 'old compact flags';
  if (!definition.includes('size')) return 'no size column';
  const attachments = tableDefinition(db, 'attachments');
  if (attachments === undefined || !attachments.toLowerCase().includes('content'))
    return 'no attachment contents';
  return undefined;
}

/** Opens bytes and checks them; answers the open database, or undefined (closed) when refused. */
async function openChecked(bytes: Uint8Array, origin: string): Promise<SqlDatabase | undefined> {
  let db: SqlDatabase | undefined;
  try {
    db = await openDatabase(bytes);
    const refusal = mailIndexRefusal(db);
    if (refusal === undefined) return db;
    console.warn(`${TAG} ${origin} database refused:`, refusal);
  } catch (failure) {
    console.warn(`${TAG} ${origin} database unreadable:`, failure);
  }
  db?.close();
  return undefined;
}

async function saveMailIndexToStore(db: SqlDatabase): Promise<void> {
  try {
    await saveIndex(indexKey('mail.db'), db.export());
  } catch (failure) {
    console.warn(`${TAG} Saving the index failed:`, failure);
  }
}

export async function persistLocalIndex(): Promise<void> {
  const db = mailDatabase();
  if (db) await saveMailIndexToStore(db);
}

/** Downloads the whole database and answers it open and checked; nothing is kept otherwise. */
async function downloadMailIndex(): Promise<SqlDatabase | undefined> {
  const bytes = await downloadIndexFile('mail.db', TAG);
  return bytes ? openChecked(bytes, 'Downloaded') : undefined;
}

async function load(): Promise<boolean> {
  Object.assign(mailIndexState, { loading: true, error: undefined });
  try {
    const stored = await readIndex(indexKey('mail.db')).catch(() => undefined);
    let db = stored ? await openChecked(stored, 'Stored') : undefined;
    const fromStore = db !== undefined;
    db ??= await downloadMailIndex();
    if (!db) {
      mailIndexState.error = 'Failed to load index';
      return false;
    }
    setMailDatabase(db);
    Object.assign(mailIndexState, { localIndexReady: true, rowCount: count(db) });
    if (fromStore) {
      syncIncremental().catch((failure: unknown) => console.warn(`${TAG} Background sync failed:`, failure));
    } else {
      await saveMailIndexToStore(db);
    }
    return true;
  } catch (failure) {
    mailIndexState.error = errorText(failure, 'Failed to load index');
    return false;
  } finally {
    mailIndexState.loading = false;
  }
}

export async function initLocalIndex(): Promise<boolean> {
  if (mailIndexState.localIndexReady) return true;
  if (loading) return false;
  loading = load();
  try {
    return await loading;
  } finally {
    loading = undefined;
  }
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

async function runDelta(): Promise<void> {
  const db = mailDatabase();
  if (!db) return;
  const boxes = localMailboxes(db);
  if (boxes.length === 0) {
    const fresh = await downloadMailIndex();
    if (fresh && mailDatabase() === db) {
      setMailDatabase(fresh);
      mailIndexState.rowCount = count(fresh);
      await saveMailIndexToStore(fresh);
    } else fresh?.close();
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
  if (mailDatabase() !== db) return;
  const { inserted, deleted, notFound } = applyMailDelta(db, delta);
  console.info(`${TAG} SYNC SUMMARY: ${inserted} inserted, ${deleted} deleted, ${notFound} delete-not-found`);
  if (inserted > 0 || deleted > 0) {
    mailIndexState.rowCount = count(db);
    await persistLocalIndex();
  }
  mailIndexState.lastSync = Date.now();
}

export function syncIncremental(): Promise<void> {
  if (!mailIndexState.localIndexReady) return Promise.resolve();
  const next = deltaChain.then(runDelta);
  deltaChain = next.catch(() => {});
  return next;
}

/** Asks for a delta in two seconds; a newer call moves it. Nothing while no index is open. */
export function triggerSync(): void {
  if (!mailIndexState.localIndexReady) return;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    syncIncremental().catch((failure: unknown) => console.warn(`${TAG} Sync failed:`, failure));
  }, DELTA_DELAY_MS);
}

export async function removeFromLocalIndex(mailbox: string, uid: string): Promise<void> {
  const db = mailDatabase();
  const n = uidOf(uid);
  if (!db || n === undefined) return;
  if (deleteMessage(db, mailbox, n) === 0) {
    console.info(`${TAG} removeFromLocalIndex: row not found for`, mailbox, uid);
    return;
  }
  mailIndexState.rowCount = count(db);
  void persistLocalIndex();
}

export function closeLocalIndex(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  setMailDatabase(undefined);
  Object.assign(mailIndexState, initialIndexState());
}

export async function deleteLocalIndex(): Promise<void> {
  closeLocalIndex();
  await deleteIndexDatabase();
}

registerCleanup('sqliteIndex', closeLocalIndex);
