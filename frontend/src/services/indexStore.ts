// The web view's copies of the server's index databases: IndexedDB "plenx-sqliteindex", one
// store "databases" of {key, data, timestamp}. Keys name the database and the user
// ("mail.db:<user>"), so two accounts on one machine never read each other's index.

import { deleteDB, openDB, type DBSchema, type IDBPDatabase } from 'idb';
import { getTELVOClient } from '../session';

export const INDEX_DB_NAME = 'plenx-sqliteindex';
const STORE = 'databases';

export interface StoredIndex {
  key: string;
  data: Uint8Array;
  /** Epoch milliseconds of saving. */
  timestamp: number;
}

interface IndexSchema extends DBSchema {
  databases: { key: string; value: StoredIndex };
}

let opened: Promise<IDBPDatabase<IndexSchema>> | undefined;

function database(): Promise<IDBPDatabase<IndexSchema>> {
  opened ??= openDB<IndexSchema>(INDEX_DB_NAME, 1, {
    upgrade(db) {
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'key' });
    },
    blocking() {
      // Another page wants to delete or upgrade it: let go.
      void opened?.then((db) => db.close());
      opened = undefined;
    },
  }).catch((failure: unknown) => {
    opened = undefined;
    throw failure;
  });
  return opened;
}

/** The key of a database file for the signed-in user ("mail.db:<user>", or the name alone). */
export function indexKey(file: string): string {
  const user = getTELVOClient().getUserName();
  return user ? `${file}:${user}` : file;
}

export async function readIndex(key: string): Promise<Uint8Array | undefined> {
  const record = await (await database()).get(STORE, key);
  return record?.data;
}

export async function saveIndex(key: string, data: Uint8Array): Promise<void> {
  await (await database()).put(STORE, { key, data, timestamp: Date.now() });
}

/** Deletes the whole database, every user's indexes in it. */
export async function deleteIndexDatabase(): Promise<void> {
  const db = opened;
  opened = undefined;
  if (db) (await db.catch(() => undefined))?.close();
  await deleteDB(INDEX_DB_NAME);
}
