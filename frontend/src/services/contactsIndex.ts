// The local contacts index: the server's SQLite database of the account's address books, kept
// in IndexedDB beside the mail index and kept current with "fetchContactsIndex" deltas. The
// contacts store lists an address book from it without a server round trip.
//
// Like the mail index it is outside input: checked before it is kept, opened with the schema
// distrusted, every value bound as a parameter.

import { readonly } from 'vue';
import { getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { LocalIndexDatabase } from './indexDatabase';
import { runIndexTask } from './searchTask';
import { hasColumns, queryRows, type SqlDatabase, type SqlValue } from './sqliteEngine';

const TAG = '[ContactsIndex]';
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

const index = new LocalIndexDatabase({
  file: 'contacts.db',
  tag: TAG,
  loadError: 'Failed to load contacts index',
  refusal: (db) => (hasColumns(db, 'contacts', CONTACT_COLUMNS) ? undefined : 'no usable table contacts'),
  count: (db) => Number(queryRows(db, 'SELECT COUNT(*) AS n FROM contacts')[0]?.n ?? 0),
});

export const contactsIndexState = readonly(index.state);

export function isContactsIndexReady(): boolean {
  return index.state.localIndexReady;
}

export function initContactsIndex(): Promise<boolean> {
  return index.init(syncContactsIndex);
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

async function runDelta(current: SqlDatabase): Promise<void> {
  const boxes = queryRows(
    current,
    "SELECT mailbox, MAX(CAST(uid AS INTEGER)) AS maxUid FROM contacts WHERE mailbox IS NOT NULL AND mailbox <> '' GROUP BY mailbox",
  );
  if (boxes.length === 0) {
    await index.redownload(current);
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
  if (!index.isCurrent(current)) return;
  if (applyContactsDelta(current, readObject(answer) ?? {}) > 0) await index.changed(current);
  index.synced();
}

export function syncContactsIndex(): Promise<void> {
  return index.sync(runDelta);
}

export function scheduleContactsIndexSync(): void {
  index.schedule(syncContactsIndex);
}

export function getContactsByMailbox(mailbox: string, limit = 5000): ContactRow[] {
  const db = index.database();
  if (!db) return [];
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
  index.close();
}

registerCleanup('contactsIndex', closeContactsIndex);
