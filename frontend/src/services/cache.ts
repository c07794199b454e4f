// The cache facade: the one road by which the mail store and the views keep message summaries,
// message contents and folder synchronisation state of the signed-in user between sessions.
//
// Two back ends. On the desktop, once the cache file is loaded (isDesktopCacheActive), summaries
// and folder meta live in the engine's mail index cache and go to the per-user cache file.
// Otherwise they live in the web view's database (cacheDb.ts). Message contents always live in
// the database, on the desktop too; so whatever removes summaries on the desktop removes the
// contents and attachments of the same messages from the database as well, or a UID the server
// hands out again after a UID validity change would open another message's body.
//
// Without a cache user every database operation answers its empty result and does nothing.
// Reads and writes fail with the database's error; the search index updates that follow a
// completed write only log a warning when they fail.

import { unwrap } from 'idb';
import type { Email, EmailAttachment, FolderMeta, MessageHeaders } from '../engine';
import { getErrorMessage } from '../utils/errors';
import { getCacheSettings } from './cacheSettings';
import { encodePayload } from './cacheEncoding';
import {
  getCacheRecordOwner,
  isEncryptionReady,
  openCacheDb,
  setCacheUsername,
  tryDecryptCacheData,
  type CacheDb,
} from './cacheDb';
import {
  cacheDesktopEmails,
  clearDesktopFolderCache,
  getDesktopCachedEmailCount,
  getDesktopCachedSummaries,
  getDesktopCacheStats,
  getDesktopFolderMeta,
  isDesktopCacheActive,
  removeDesktopCachedEmail,
  setDesktopFolderMeta,
  updateDesktopCachedEmail,
} from './desktopCache';
import { clearFolderIndex, deleteFromIndex, indexEmailBody, updateIndexFlags } from './searchIndex';

/** What the cache keeps of an opened message. */
export interface EmailContent {
  htmlBody: string;
  textBody: string;
  attachments: EmailAttachment[];
  headers: MessageHeaders | Record<string, unknown>;
  messageId?: string;
  references?: string;
}

export interface CachedEmailContent extends EmailContent {
  folder: string;
  uid: string;
  cachedAt: number;
  username: string;
}

export type CachedFolderMeta = FolderMeta & { folder: string; username: string };

export interface CacheStats {
  emailCount: number;
  contentCount: number;
  folderCount: number;
}

/** Folder meta as callers hand it over (the caches' own fields are dropped). */
export type FolderMetaInput = Pick<FolderMeta, 'uidValidity' | 'lastSync'> &
  Partial<FolderMeta> & { username?: string };

// Keys sort numbers < dates < texts < binary < arrays, so [owner, folder, []] lies after every
// key [owner, folder, <uid text>, …]: the two bounds take in exactly one folder, or one message.
const folderRange = (owner: string, folder: string) =>
  IDBKeyRange.bound([owner, folder], [owner, folder, []]);
const messageRange = (owner: string, folder: string, uid: string) =>
  IDBKeyRange.bound([owner, folder, uid], [owner, folder, uid, []]);

async function database(): Promise<{ db: CacheDb; owner: string } | undefined> {
  const owner = getCacheRecordOwner();
  if (!isEncryptionReady() || !owner) return undefined;
  return { db: await openCacheDb(), owner };
}

function warn(text: string, folder: string, uid: string | undefined, failure: unknown): void {
  console.warn(text, uid === undefined ? folder : `${folder}:${uid}`, getErrorMessage(failure));
}

/** A decoded summary with its date as a date-time; the decoded object is fresh, so it is reused. */
function reviveSummary(value: Email | undefined): Email | undefined {
  if (!value || typeof value !== 'object') return undefined;
  value.date = new Date(value.date as unknown as string);
  return value;
}

export function isCacheReady(): boolean {
  if (isDesktopCacheActive()) return true;
  return isEncryptionReady() && getCacheSettings().enabled;
}

export async function cacheEmails(folder: string, emails: readonly Email[]): Promise<void> {
  if (isDesktopCacheActive()) {
    cacheDesktopEmails(folder, emails);
    return;
  }
  const at = await database();
  if (!at) return;
  const cachedAt = Date.now();
  // A cache can be filled again: the write need not wait for the disk.
  const tx = at.db.transaction('emails', 'readwrite', { durability: 'relaxed' });
  // The plain store: the wrapped one makes a promise for each of the batch's requests, and the
  // transaction's end already says whether they all succeeded.
  const store = unwrap(tx.store);
  for (const email of emails) {
    // JSON writes the date as ISO 8601 text.
    store.put({
      username: at.owner,
      folder,
      uid: String(email.uid),
      encryptedData: encodePayload(email),
      cachedAt,
    });
  }
  await tx.done;
}

/** The folder's cached summaries, highest UID text first; at most `limit` after `offset`. */
export async function getCachedEmails(folder: string, limit?: number, offset = 0): Promise<Email[]> {
  const end = limit === undefined ? undefined : offset + limit;
  if (isDesktopCacheActive()) return getDesktopCachedSummaries(folder).slice(offset, end);
  const at = await database();
  if (!at) return [];
  // The folder's records are one range of the primary key, read without a detour through an
  // index; they come in key order, UID text ascending.
  const records = await at.db.getAll('emails', folderRange(at.owner, folder));
  records.reverse();
  const out: Email[] = [];
  for (const record of records.slice(offset, end)) {
    const email = reviveSummary(tryDecryptCacheData<Email>(record.encryptedData));
    if (email) out.push(email);
  }
  return out;
}

export function getAllCachedEmails(folder: string): Promise<Email[]> {
  return getCachedEmails(folder);
}

export async function getCachedEmailCount(folder: string): Promise<number> {
  if (isDesktopCacheActive()) return getDesktopCachedEmailCount(folder);
  const at = await database();
  if (!at) return 0;
  return at.db.countFromIndex('emails', 'by_folder', IDBKeyRange.only([at.owner, folder]));
}

export async function getCachedEmail(folder: string, uid: string): Promise<Email | undefined> {
  if (isDesktopCacheActive()) return getDesktopCachedSummaries(folder).find((e) => e.uid === String(uid));
  const at = await database();
  if (!at) return undefined;
  const record = await at.db.get('emails', [at.owner, folder, String(uid)]);
  return record ? reviveSummary(tryDecryptCacheData<Email>(record.encryptedData)) : undefined;
}

export async function updateCachedEmail(folder: string, uid: string, changes: Partial<Email>): Promise<void> {
  if (isDesktopCacheActive()) {
    updateDesktopCachedEmail(folder, String(uid), changes);
    return;
  }
  const at = await database();
  if (!at) return;
  const tx = at.db.transaction('emails', 'readwrite');
  const record = await tx.store.get([at.owner, folder, String(uid)]);
  const current = record ? tryDecryptCacheData<Email>(record.encryptedData) : undefined;
  if (!record || !current) {
    await tx.done;
    return;
  }
  const merged = { ...current, ...changes };
  void tx.store.put({ ...record, encryptedData: encodePayload(merged), cachedAt: Date.now() });
  await tx.done;
  const flags = changes.flags;
  if (flags && JSON.stringify(flags) !== JSON.stringify(current.flags)) {
    try {
      await updateIndexFlags(folder, String(uid), flags);
    } catch (failure) {
      warn('[Cache] Failed to update index flags for', folder, uid, failure);
    }
  }
}

/** The database part of a removal: the contents and attachments of one message or a folder. */
async function dropStoredContents(at: { db: CacheDb; owner: string }, folder: string, uid?: string) {
  const range = uid === undefined ? folderRange(at.owner, folder) : messageRange(at.owner, folder, uid);
  const names = ['emails', 'emailContent', 'attachments'] as const;
  const tx = at.db.transaction(names, 'readwrite');
  for (const name of names) void tx.objectStore(name).delete(range);
  await tx.done;
}

export async function removeCachedEmail(folder: string, uid: string): Promise<void> {
  const key = String(uid);
  if (isDesktopCacheActive()) removeDesktopCachedEmail(folder, key);
  const at = await database();
  if (at) await dropStoredContents(at, folder, key);
  if (isDesktopCacheActive()) return;
  try {
    await deleteFromIndex(folder, key);
  } catch (failure) {
    warn('[Cache] Failed to remove from index', folder, key, failure);
  }
}

/** Removes the folder's summaries, contents and attachments; its meta is kept. */
export async function clearFolderCache(folder: string): Promise<void> {
  if (isDesktopCacheActive()) clearDesktopFolderCache(folder);
  const at = await database();
  if (at) await dropStoredContents(at, folder);
  if (isDesktopCacheActive()) return;
  try {
    await clearFolderIndex(folder);
  } catch (failure) {
    warn('[Cache] Failed to clear index for', folder, undefined, failure);
  }
}

/** The text a content is found by: its text body, else its HTML without markup. */
export function contentPlainText(content: Pick<EmailContent, 'htmlBody' | 'textBody'>): string {
  if (content.textBody) return content.textBody;
  return (content.htmlBody ?? '')
    .replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, ' ')
    .replace(/<style\b[^>]*>[\s\S]*?<\/style\s*>/gi, ' ')
    .replace(/&nbsp;/gi, ' ')
    .replace(/&amp;/gi, '&')
    .replace(/&lt;/gi, '<')
    .replace(/&gt;/gi, '>')
    .replace(/&quot;/gi, '"')
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export async function cacheEmailContent(folder: string, uid: string, content: EmailContent): Promise<void> {
  const at = await database();
  if (!at) return;
  const { htmlBody, textBody, attachments, headers, messageId, references } = content;
  const kept: EmailContent = { htmlBody, textBody, attachments, headers, messageId, references };
  await at.db.put('emailContent', {
    username: at.owner,
    folder,
    uid: String(uid),
    encryptedData: encodePayload(kept),
    cachedAt: Date.now(),
  });
  const text = contentPlainText(kept);
  if (!text) return;
  try {
    await indexEmailBody(folder, String(uid), text);
  } catch (failure) {
    warn('[Cache] Failed to index body for', folder, uid, failure);
  }
}

export async function getCachedEmailContent(
  folder: string,
  uid: string,
): Promise<CachedEmailContent | undefined> {
  const at = await database();
  if (!at) return undefined;
  const record = await at.db.get('emailContent', [at.owner, folder, String(uid)]);
  const content = record ? tryDecryptCacheData<EmailContent>(record.encryptedData) : undefined;
  if (!record || !content || typeof content !== 'object') return undefined;
  return { ...content, folder, uid: record.uid, cachedAt: record.cachedAt, username: record.username };
}

export async function getFolderMeta(folder: string): Promise<CachedFolderMeta | undefined> {
  if (isDesktopCacheActive()) {
    const meta = getDesktopFolderMeta(folder);
    return meta ? { ...meta, folder, username: '' } : undefined;
  }
  const at = await database();
  if (!at) return undefined;
  const record = await at.db.get('folderMeta', [at.owner, folder]);
  const meta = record ? tryDecryptCacheData<FolderMeta>(record.encryptedData) : undefined;
  if (!record || !meta || typeof meta !== 'object') return undefined;
  return { ...meta, folder, username: record.username };
}

export async function setFolderMeta(folder: string, meta: FolderMetaInput): Promise<void> {
  const { folder: _folder, username: _user, ...own } = meta;
  if (isDesktopCacheActive()) {
    setDesktopFolderMeta(folder, own);
    return;
  }
  const at = await database();
  if (!at) return;
  await at.db.put('folderMeta', {
    username: at.owner,
    folder,
    encryptedData: encodePayload(own),
    cachedAt: Date.now(),
  });
}

/** The next load of the folder synchronises it: its meta says it was never synchronised. */
export async function markFolderStale(folder: string): Promise<void> {
  const meta = await getFolderMeta(folder);
  if (meta) await setFolderMeta(folder, { ...meta, lastSync: 0 });
}

async function countOf(db: CacheDb, name: 'emails' | 'emailContent' | 'folderMeta', owner: string) {
  return db.countFromIndex(name, 'by_username', IDBKeyRange.only(owner));
}

/** The user's record counts; on the desktop the summaries and folders are the cache file's. */
export async function getCacheStats(): Promise<CacheStats> {
  const at = await database();
  const contentCount = at ? await countOf(at.db, 'emailContent', at.owner) : 0;
  if (isDesktopCacheActive()) {
    const { emailCount, folderCount } = getDesktopCacheStats();
    return { emailCount, contentCount, folderCount };
  }
  if (!at) return { emailCount: 0, contentCount: 0, folderCount: 0 };
  return {
    emailCount: await countOf(at.db, 'emails', at.owner),
    contentCount,
    folderCount: await countOf(at.db, 'folderMeta', at.owner),
  };
}

export const cacheModule = {
  isCacheReady,
  cacheEmails,
  getCachedEmails,
  getAllCachedEmails,
  getCachedEmailCount,
  getCachedEmail,
  updateCachedEmail,
  removeCachedEmail,
  clearFolderCache,
  cacheEmailContent,
  getCachedEmailContent,
  getFolderMeta,
  setFolderMeta,
  markFolderStale,
  getCacheStats,
  setCacheUsername,
};
