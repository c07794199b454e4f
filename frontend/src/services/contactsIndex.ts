// The local contacts index: the server's SQLite database of the account's address books, kept
// in IndexedDB beside the mail index and kept current with "fetchContactsIndex" deltas. The
// contacts store lists an address book from it without a server round trip.
//
// Like the mail index it is outside input: checked before it is kept, opened with the schema
// distrusted, every value bound as a parameter.

import { readonly, shallowReactive } from 'vue';
import { errorText, getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { downloadIndexFile } from './indexFiles';
import { indexKey, readIndex, saveIndex } from './indexStore';
import { initialIndexState, type IndexState } from './mailIndexState';
import { runIndexTask } from './searchTask';
import { hasColumns, openDatabase, queryRows, type SqlDatabase, type SqlValue } from './sqliteEngine';

const TAG = '[ContactsIndex]';
const DELTA_DELAY_MS = 2000;
const DELTA_TIMEOUT_MS = 30_000;

export const CONTACT_COLUMNS = [
  'mailbox',
  'uid',
  'date',
  'type',
  'fullName',
  'firstName',
  'lastName',
  'emails',
  'phones',
  'organization',
  'department',
  'title',
  'addresses',
  'notes',
  'birthday',
  'website',
  'members',
  'flags',
] as const;

type TextColumn = Exclude<(typeof CONTACT_COLUMNS)[number], 'mailbox' | 'uid' | 'date' | 'type'>;

export type ContactRow = { mailbox: string; uid: number; date: number; type: string } & Record<
  TextColumn,
  string
>;

const state = shallowReactive<IndexState>(initialIndexState());
export const contactsIndexState = readonly(state);

let db: SqlDatabase | undefined;
let loading: Promise<boolean> | undefined;
let timer: ReturnType<typeof setTimeout> | undefined;
let deltaChain: Promise<void> = Promise.resolve();

export function isContactsIndexReady(): boolean {
  return state.localIndexReady;
}

function count(database: SqlDatabase): number {
  return Number(queryRows(database, 'SELECT COUNT(*) AS n FROM contacts')[0]?.n ?? 0);
}

async function openChecked(bytes: Uint8Array, origin: string): Promise<SqlDatabase | undefined> {
  let opened: SqlDatabase | undefined;
  try {
    opened = await openDatabase(bytes);
    if (hasColumns(opened, 'contacts', CONTACT_COLUMNS)) return opened;
    console.warn(`${TAG} ${origin} database refused: no usable table contacts`);
  } catch (failure) {
    console.warn(`${TAG} ${origin} database unreadable:`, failure);
  }
  opened?.close();
  return undefined;
}

async function save(database: SqlDatabase): Promise<void> {
  try {
    await saveIndex(indexKey('contacts.db'), database.export());
  } catch (failure) {
    console.warn(`${TAG} Saving the index failed:`, failure);
  }
}

async function download(): Promise<SqlDatabase | undefined> {
  const bytes = await downloadIndexFile('contacts.db', TAG);
  return bytes ? openChecked(bytes, 'Downloaded') : undefined;
}

function replaceDatabase(next: SqlDatabase | undefined): void {
  if (db && db !== next) db.close();
  db = next;
}

async function load(): Promise<boolean> {
  Object.assign(state, { loading: true, error: undefined });
  try {
    const stored = await readIndex(indexKey('contacts.db')).catch(() => undefined);
    let opened = stored ? await openChecked(stored, 'Stored') : undefined;
    const fromStore = opened !== undefined;
    opened ??= await download();
    if (!opened) {
      state.error = 'Failed to load contacts index';
      return false;
    }
    replaceDatabase(opened);
    Object.assign(state, { localIndexReady: true, rowCount: count(opened) });
    if (fromStore)
      syncContactsIndex().catch((failure: unknown) =>
        console.warn(`${TAG} Background sync failed:`, failure),
      );
    else await save(opened);
    return true;
  } catch (failure) {
    state.error = errorText(failure, 'Failed to load contacts index');
    return false;
  } finally {
    state.loading = false;
  }
}

export async function initContactsIndex(): Promise<boolean> {
  if (state.localIndexReady) return true;
  if (loading) return false;
  loading = load();
  try {
    return await loading;
  } finally {
    loading = undefined;
  }
}

const cell = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

function uidOf(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : Number(cell(value).trim());
  return Number.isSafeInteger(n) && n > 0 ? n : undefined;
}

function readObject(value: unknown): Record<string, unknown> | undefined {
  let read = value;
  if (typeof value === 'string') {
    try {
      read = JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  return read && typeof read === 'object' && !Array.isArray(read)
    ? (read as Record<string, unknown>)
    : undefined;
}

function deleteContact(database: SqlDatabase, mailbox: string, uid: number): number {
  const found = Number(
    queryRows(database, 'SELECT COUNT(*) AS n FROM contacts WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [
      mailbox,
      uid,
    ])[0]?.n ?? 0,
  );
  database.run('DELETE FROM contacts WHERE mailbox = ? AND CAST(uid AS INTEGER) = ?', [mailbox, uid]);
  return found;
}

/** Applies a contacts delta; answers how many rows went in and out. */
export function applyContactsDelta(database: SqlDatabase, delta: Record<string, unknown>): number {
  const insert = `INSERT INTO contacts (${CONTACT_COLUMNS.join(', ')}) VALUES (${CONTACT_COLUMNS.map(() => '?').join(', ')})`;
  let changes = 0;
  for (const [mailbox, rows] of Object.entries(readObject(delta.added) ?? {})) {
    if (!Array.isArray(rows)) continue;
    for (const row of rows as Array<Record<string, unknown>>) {
      const uid = row && typeof row === 'object' ? uidOf(row.uid) : undefined;
      if (uid === undefined) continue;
      try {
        deleteContact(database, mailbox, uid);
        const values: SqlValue[] = CONTACT_COLUMNS.map((c) =>
          c === 'mailbox'
            ? mailbox
            : c === 'uid'
              ? String(uid)
              : c === 'type'
                ? cell(row.type) || 'person'
                : cell(row[c]),
        );
        database.run(insert, values);
        changes++;
      } catch (failure) {
        console.warn(`${TAG} Inserting a row failed:`, mailbox, uid, failure);
      }
    }
  }
  for (const [mailbox, uids] of Object.entries(readObject(delta.deleted) ?? {})) {
    if (!Array.isArray(uids)) continue;
    for (const value of uids) {
      const uid = uidOf(value);
      if (uid !== undefined) changes += deleteContact(database, mailbox, uid);
    }
  }
  return changes;
}

async function runDelta(): Promise<void> {
  const current = db;
  if (!current || !state.localIndexReady) return;
  const boxes = queryRows(
    current,
    "SELECT mailbox, MAX(CAST(uid AS INTEGER)) AS maxUid FROM contacts WHERE mailbox IS NOT NULL AND mailbox <> '' GROUP BY mailbox",
  );
  if (boxes.length === 0) {
    const fresh = await download();
    if (fresh && db === current) {
      replaceDatabase(fresh);
      state.rowCount = count(fresh);
      await save(fresh);
    } else fresh?.close();
    return;
  }
  const answer = await runIndexTask(
    {
      command: 'fetchContactsIndex',
      sessionid: getTELVOClient().getSessionId(),
      sinceUID: boxes.map((b) => `${String(b.mailbox)}:${Number(b.maxUid)}`).join('|'),
    },
    'contactsIndexData',
    DELTA_TIMEOUT_MS,
    'fetchContactsIndex timeout',
  );
  if (db !== current) return;
  if (applyContactsDelta(current, readObject(answer) ?? {}) > 0) {
    state.rowCount = count(current);
    await save(current);
  }
  state.lastSync = Date.now();
}

export function syncContactsIndex(): Promise<void> {
  if (!state.localIndexReady) return Promise.resolve();
  const next = deltaChain.then(runDelta);
  deltaChain = next.catch(() => {});
  return next;
}

export function scheduleContactsIndexSync(): void {
  if (!state.localIndexReady) return;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    syncContactsIndex().catch((failure: unknown) => console.warn(`${TAG} Sync failed:`, failure));
  }, DELTA_DELAY_MS);
}

export function getContactsByMailbox(mailbox: string, limit = 5000): ContactRow[] {
  if (!db || !state.localIndexReady) return [];
  try {
    return queryRows(db, 'SELECT * FROM contacts WHERE mailbox = ? ORDER BY fullName ASC LIMIT ?', [
      mailbox,
      limit,
    ]).map((r) => {
      const row: Record<string, unknown> = {};
      for (const c of CONTACT_COLUMNS) row[c] = cell(r[c]);
      const date = Number(r.date);
      return {
        ...row,
        uid: Number(r.uid),
        date: Number.isFinite(date) ? date : 0,
        type: cell(r.type) || 'person',
      } as ContactRow;
    });
  } catch (failure) {
    console.warn(`${TAG} Listing failed:`, failure);
    return [];
  }
}

export function closeContactsIndex(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  replaceDatabase(undefined);
  Object.assign(state, initialIndexState());
}

registerCleanup('contactsIndex', closeContactsIndex);
