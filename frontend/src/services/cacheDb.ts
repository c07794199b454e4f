// The web view's cache database "plenx-cache" and the cache user whose name keys its records.
//
// Payloads are Base64 text of their JSON (cacheEncoding.ts), which keeps nothing secret; the
// functions below keep the names the rest of the interface calls them by ("encrypt…",
// "…Encryption"), but nothing here encrypts, and no text or log line may say it does.
//
// Records are kept apart by the user name in their keys. A web page's database belongs to the
// page's origin, which is the server's, so the user name is enough there. In the desktop window
// every server shares the one app origin: there the key is the user name and the server, so the
// same name on two servers never shares records.
//
// The connection opens once and is shared, also by calls made while it opens; an open that the
// browser never answers fails after 5 s, and a connection the browser closes is opened again
// by the next call.

import { deleteDB, openDB, type DBSchema, type IDBPDatabase, type StoreNames } from 'idb';
import { getServerOrigin, getTELVOClient, isDesktopMode } from '../session';
import { decodePayload, encodePayload } from './cacheEncoding';

export const CACHE_DB_NAME = 'plenx-cache';
export const CACHE_DB_VERSION = 3;
export const CACHE_DB_OPEN_TIMEOUT_MS = 5000;

type UserFolderUid = [string, string, string];

export interface EmailRecord {
  username: string;
  folder: string;
  uid: string;
  encryptedData: string;
  cachedAt: number;
}

export type EmailContentRecord = EmailRecord;

export interface FolderMetaRecord {
  username: string;
  folder: string;
  encryptedData: string;
  cachedAt: number;
}

export interface AttachmentRecord {
  username: string;
  folder: string;
  uid: string;
  partId: string;
  encryptedMeta: string;
  data: ArrayBuffer;
  cachedAt: number;
}

export interface OfflineQueueRecord {
  id: string;
  username: string;
  createdAt: number;
  [field: string]: unknown;
}

/** An engine index record as the record store keeps it: `id` is mailbox, ":" and UID. */
export interface EmailIndexRecord {
  id: string;
  username: string;
  folder: string;
  uid: string;
  flags: string[];
  read: boolean;
  flagged: boolean;
  answered?: boolean;
  forwarded?: boolean;
  draft?: boolean;
  junk?: boolean;
  deleted?: boolean;
  /** Each label as an encoded payload. */
  labels: string[];
  [field: string]: unknown;
}

export interface CacheSchema extends DBSchema {
  emails: {
    key: UserFolderUid;
    value: EmailRecord;
    indexes: { by_folder: [string, string]; by_date: [string, string, number]; by_username: string };
  };
  emailContent: { key: UserFolderUid; value: EmailContentRecord; indexes: { by_username: string } };
  folderMeta: { key: [string, string]; value: FolderMetaRecord; indexes: { by_username: string } };
  attachments: {
    key: [string, string, string, string];
    value: AttachmentRecord;
    indexes: { by_username: string };
  };
  offlineQueue: {
    key: string;
    value: OfflineQueueRecord;
    indexes: { by_username: string; by_created: number };
  };
  emailIndex: {
    key: string;
    value: EmailIndexRecord;
    indexes: Record<string, IDBValidKey>;
  };
}

export type CacheStoreName = StoreNames<CacheSchema>;
export type CacheDb = IDBPDatabase<CacheSchema>;

interface StoreSpec {
  name: CacheStoreName;
  keyPath: string | string[];
  indexes: Array<[string, string | string[], boolean?]>;
}

const UF = (field: string) => ['username', 'folder', field];

const STORES: StoreSpec[] = [
  {
    name: 'emails',
    keyPath: UF('uid'),
    indexes: [
      ['by_folder', ['username', 'folder']],
      ['by_date', UF('date')],
      ['by_username', 'username'],
    ],
  },
  { name: 'emailContent', keyPath: UF('uid'), indexes: [['by_username', 'username']] },
  { name: 'folderMeta', keyPath: ['username', 'folder'], indexes: [['by_username', 'username']] },
  {
    name: 'attachments',
    keyPath: ['username', 'folder', 'uid', 'partId'],
    indexes: [['by_username', 'username']],
  },
  {
    name: 'offlineQueue',
    keyPath: 'id',
    indexes: [
      ['by_username', 'username'],
      ['by_created', 'createdAt'],
    ],
  },
  {
    name: 'emailIndex',
    keyPath: 'id',
    indexes: [
      ['by_username', 'username'],
      ['by_folder', ['username', 'folder']],
      ['by_uid', UF('uid'), true],
      ['by_date', UF('date')],
      ['by_from', UF('fromEmail')],
      ['by_subject', UF('subjectLower')],
      ['by_size', UF('size')],
      ['by_read', UF('read')],
      ['by_flagged', UF('flagged')],
      ['by_hasAttachment', UF('hasAttachment')],
      ['by_fromEmail', ['username', 'fromEmail']],
      ['by_subjectLower', ['username', 'subjectLower']],
      ['all_by_date', ['username', 'date']],
    ],
  },
];

/** Every store of the database, in the order of its definition. */
export const CACHE_STORES: readonly CacheStoreName[] = STORES.map((s) => s.name);

// Stores of earlier versions that lacked the per-user index.
const NEEDS_USER_INDEX = new Set<string>([
  'emails',
  'emailContent',
  'folderMeta',
  'attachments',
  'offlineQueue',
]);
// A store of earlier versions whose data now lives in the search index's own database.
const RETIRED_STORE = 'searchIndex';

function upgrade(db: IDBPDatabase<unknown>, tx: IDBTransaction): void {
  const raw = db as unknown as IDBDatabase;
  if (raw.objectStoreNames.contains(RETIRED_STORE)) raw.deleteObjectStore(RETIRED_STORE);
  for (const spec of STORES) {
    if (!raw.objectStoreNames.contains(spec.name)) {
      const store = raw.createObjectStore(spec.name, { keyPath: spec.keyPath });
      for (const [name, keyPath, unique] of spec.indexes)
        store.createIndex(name, keyPath, { unique: !!unique });
    } else if (NEEDS_USER_INDEX.has(spec.name)) {
      const store = tx.objectStore(spec.name);
      if (!store.indexNames.contains('by_username')) store.createIndex('by_username', 'username');
    }
  }
}

let connection: CacheDb | undefined;
let opening: Promise<CacheDb> | undefined;

function forget(db: CacheDb): void {
  if (connection === db) connection = undefined;
}

function startOpen(): Promise<CacheDb> {
  let timedOut = false;
  const open = openDB<CacheSchema>(CACHE_DB_NAME, CACHE_DB_VERSION, {
    upgrade: (db, _old, _new, tx) =>
      upgrade(db as unknown as IDBPDatabase<unknown>, tx as unknown as IDBTransaction),
    // Another page wants a newer version: give way rather than hold its upgrade up.
    blocking: () => {
      const db = connection;
      if (db) {
        forget(db);
        db.close();
      }
    },
    terminated: () => {
      connection = undefined;
    },
  });
  const timeout = new Promise<never>((_, reject) => {
    const timer = setTimeout(() => {
      timedOut = true;
      console.error('[Cache] IndexedDB open timed out after 5s');
      reject(new Error('IndexedDB open timed out'));
    }, CACHE_DB_OPEN_TIMEOUT_MS);
    open.then(
      () => clearTimeout(timer),
      () => clearTimeout(timer),
    );
  });
  return Promise.race([open, timeout])
    .then((db) => {
      connection = db;
      (db as unknown as IDBDatabase).addEventListener('close', () => forget(db));
      return db;
    })
    .catch((failure: unknown) => {
      // An open that answers after its caller gave up must not stay open unused.
      if (timedOut)
        open.then(
          (late) => late.close(),
          () => {},
        );
      throw failure;
    });
}

/** The shared connection, opened on first use. */
export function openCacheDb(): Promise<CacheDb> {
  if (connection) return Promise.resolve(connection);
  opening ??= startOpen().finally(() => {
    opening = undefined;
  });
  return opening;
}

export function getCacheDb(): Promise<CacheDb> {
  return openCacheDb();
}

export function closeCacheDb(): void {
  const db = connection;
  connection = undefined;
  db?.close();
}

/** Empties every store, for every user. */
export async function clearAllCacheData(): Promise<void> {
  const db = await openCacheDb();
  const names = CACHE_STORES.filter((name) => db.objectStoreNames.contains(name));
  const tx = db.transaction(names, 'readwrite');
  await Promise.all([...names.map((name) => tx.objectStore(name).clear()), tx.done]);
  console.log('[Cache] Cleared all cached data');
}

export async function deleteCacheDb(): Promise<void> {
  closeCacheDb();
  await deleteDB(CACHE_DB_NAME, {
    blocked: () => console.warn('[Cache] Deleting the cache database waits for other pages to close it'),
  });
  console.log('[Cache] Deleted the cache database');
}

// ---- the cache user ----------------------------------------------------------------------------

let cacheUser: string | undefined;
let recordOwner: string | undefined;
let mode: 'passthrough' | undefined;

function serverOfSession(): string {
  try {
    return new URL(getTELVOClient().getBaseUrl()).origin;
  } catch {
    return getServerOrigin();
  }
}

function ownerFor(user: string): string {
  return isDesktopMode() ? `${user} ${serverOfSession()}` : user;
}

export function setCacheUsername(user: string): void {
  cacheUser = user;
  recordOwner = ownerFor(user);
  mode = 'passthrough';
  console.log('[Cache] Cache user set (payloads stored as Base64 text)');
}

/** Sign-in outside desktop mode; the password plays no part in the cache. */
export function initCacheEncryption(user: string, _password: string): void {
  setCacheUsername(user);
}

export function clearCacheEncryption(): void {
  cacheUser = undefined;
  recordOwner = undefined;
  mode = undefined;
}

export function isEncryptionReady(): boolean {
  return mode !== undefined || cacheUser !== undefined;
}

/** The signed-in user's name, as the engine's search index is keyed. */
export function getCacheUsername(): string | undefined {
  return cacheUser;
}

/** The name in the keys of the user's records: the user, and on the desktop the server too. */
export function getCacheRecordOwner(): string | undefined {
  return recordOwner;
}

const NOT_READY = 'Cache user not set';

export function encryptCacheData(value: unknown): string {
  if (!mode) throw new Error(NOT_READY);
  return encodePayload(value);
}

export function decryptCacheData<T = unknown>(text: string): T {
  if (!mode) throw new Error(NOT_READY);
  return decodePayload<T>(text);
}

/** The value of a payload, or nothing (with a warning) when it cannot be decoded. */
export function tryDecryptCacheData<T = unknown>(text: string): T | undefined {
  try {
    return decryptCacheData<T>(text);
  } catch {
    console.warn('[Cache] Payload could not be decoded (damaged record)');
    return undefined;
  }
}
