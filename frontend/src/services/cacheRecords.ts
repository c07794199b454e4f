// The small record store on the cache database's `emailIndex` store: flags and labels of one
// message, keyed by mailbox, ":" and UID, for the mail store's flag and label toggles.

import { getErrorMessage } from '../utils/errors';
import { encodePayload } from './cacheEncoding';
import { getCacheRecordOwner, openCacheDb, tryDecryptCacheData, type EmailIndexRecord } from './cacheDb';

const SYSTEM_FLAGS = new Set([
  'Seen',
  'Flagged',
  'Answered',
  'Redirected',
  'Draft',
  'Deleted',
  'Junk',
  'Recent',
  'MDNSent',
  'RECALL',
  '$HasAttachment',
  'Attachment',
  '$Attachment',
]);

const recordId = (mailbox: string, uid: string | number) => `${mailbox}:${uid}`;

export async function dbUpdateFlags(
  mailbox: string,
  uid: string | number,
  flags: readonly string[],
): Promise<boolean> {
  const owner = getCacheRecordOwner();
  if (!owner) return false;
  const db = await openCacheDb();
  const tx = db.transaction('emailIndex', 'readwrite');
  const record = await tx.store.get(recordId(mailbox, uid));
  if (!record || record.username !== owner) {
    console.warn('[CacheDB] dbUpdateFlags: email not found');
    await tx.done;
    return false;
  }
  const has = (flag: string) => flags.includes(flag);
  const updated: EmailIndexRecord = {
    ...record,
    flags: [...flags],
    read: has('Seen'),
    flagged: has('Flagged'),
    answered: has('Answered'),
    forwarded: has('Redirected'),
    draft: has('Draft'),
    junk: has('Junk'),
    deleted: has('Deleted'),
    labels: flags.filter((f) => !SYSTEM_FLAGS.has(f) && !f.startsWith('-')).map((f) => encodePayload(f)),
  };
  void tx.store.put(updated);
  await tx.done;
  return true;
}

export async function dbGetEmail(
  mailbox: string,
  uid: string | number,
): Promise<{ flags: string[]; read: boolean; flagged: boolean; labels: string[] } | undefined> {
  const owner = getCacheRecordOwner();
  if (!owner) return undefined;
  try {
    const record = await (await openCacheDb()).get('emailIndex', recordId(mailbox, uid));
    if (!record || record.username !== owner) return undefined;
    const labels: string[] = [];
    for (const text of record.labels ?? []) {
      const label = tryDecryptCacheData<string>(text);
      if (typeof label === 'string') labels.push(label);
    }
    return { flags: record.flags, read: record.read, flagged: record.flagged, labels };
  } catch (failure) {
    console.warn('[CacheDB] dbGetEmail failed:', getErrorMessage(failure));
    return undefined;
  }
}

interface FlagHolder {
  uid: string;
  flags: string[];
  read: boolean;
  flagged: boolean;
  mailbox?: string;
}

/** Copies the stored flags onto the listed message and the search hit of that UID. */
export async function dbRefreshEmailInUI(
  mailbox: string,
  uid: string | number,
  list: FlagHolder[],
  searchHits: FlagHolder[],
): Promise<void> {
  const stored = await dbGetEmail(mailbox, uid);
  if (!stored) return;
  const key = String(uid);
  const targets = [
    list.find((e) => e.uid === key),
    searchHits.find((h) => h.uid === key && h.mailbox === mailbox),
  ];
  for (const target of targets) {
    if (!target) continue;
    target.flags = [...stored.flags];
    target.read = stored.read;
    target.flagged = stored.flagged;
  }
}
