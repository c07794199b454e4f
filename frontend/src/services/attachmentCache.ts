// Attachments kept in the web view's cache database beside the messages they belong to, up to
// 10 MB each. The bytes are stored as they are; only their description is an encoded payload.

import { getErrorMessage } from '../utils/errors';
import { encodePayload } from './cacheEncoding';
import { getCacheRecordOwner, openCacheDb, tryDecryptCacheData } from './cacheDb';

export const MAX_CACHED_ATTACHMENT_BYTES = 10 * 1024 * 1024;

export interface CachedAttachment {
  folder: string;
  uid: string;
  partId: string;
  filename: string;
  type: string;
  data: Blob;
  cachedAt: number;
  username: string;
}

interface AttachmentMeta {
  filename: string;
  type: string;
  size: number;
}

export async function cacheAttachment(
  folder: string,
  uid: string,
  partId: string,
  filename: string,
  type: string,
  blob: Blob,
): Promise<void> {
  const owner = getCacheRecordOwner();
  if (!owner) {
    console.log('[AttachmentCache] No cache user, skipping cache');
    return;
  }
  if (blob.size > MAX_CACHED_ATTACHMENT_BYTES) {
    console.log(
      `[AttachmentCache] Attachment too large (${Math.round(blob.size / (1024 * 1024))}MB), skipping cache`,
    );
    return;
  }
  try {
    const data = await blob.arrayBuffer();
    const meta: AttachmentMeta = { filename, type, size: blob.size };
    await (
      await openCacheDb()
    ).put('attachments', {
      username: owner,
      folder,
      uid: String(uid),
      partId,
      encryptedMeta: encodePayload(meta),
      data,
      cachedAt: Date.now(),
    });
  } catch (failure) {
    console.error('[AttachmentCache] Failed to cache attachment:', getErrorMessage(failure));
  }
}

export async function getCachedAttachment(
  folder: string,
  uid: string,
  partId: string,
): Promise<CachedAttachment | undefined> {
  const owner = getCacheRecordOwner();
  if (!owner) return undefined;
  const record = await (await openCacheDb()).get('attachments', [owner, folder, String(uid), partId]);
  const meta = record ? tryDecryptCacheData<AttachmentMeta>(record.encryptedMeta) : undefined;
  if (!record || !meta || typeof meta !== 'object') return undefined;
  return {
    folder,
    uid: record.uid,
    partId,
    filename: meta.filename,
    type: meta.type,
    data: new Blob([record.data], { type: meta.type }),
    cachedAt: record.cachedAt,
    username: record.username,
  };
}

export async function getAttachmentCacheStats(): Promise<{ count: number; totalSize: number }> {
  const owner = getCacheRecordOwner();
  if (!owner) return { count: 0, totalSize: 0 };
  const db = await openCacheDb();
  let count = 0;
  let totalSize = 0;
  let cursor = await db
    .transaction('attachments')
    .store.index('by_username')
    .openCursor(IDBKeyRange.only(owner));
  while (cursor) {
    count++;
    totalSize += cursor.value.data.byteLength;
    cursor = await cursor.continue();
  }
  return { count, totalSize };
}

/** Deletes the user's cached attachments. */
export async function clearAttachmentCache(): Promise<void> {
  const owner = getCacheRecordOwner();
  if (!owner) return;
  const db = await openCacheDb();
  const tx = db.transaction('attachments', 'readwrite');
  let cursor = await tx.store.index('by_username').openCursor(IDBKeyRange.only(owner));
  while (cursor) {
    void cursor.delete();
    cursor = await cursor.continue();
  }
  await tx.done;
  console.log('[AttachmentCache] Cleared all cached attachments');
}
