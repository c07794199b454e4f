// Offline synchronisation of chosen folders: a folder's message summaries within a time frame,
// fetched with mailboxSync in batches of 500, stored through the cache facade and the search
// index, and the folder's sync state recorded so that later loads only need a delta.
//
// The progress record is the one place the settings view and the mail view read; it is
// reactive and handed out read-only. Pause and cancel are requests, taken up between batches
// (or during a pause), never inside a running request.
//
// A failure ends the synchronisation with status "error" and the failure's text. Every batch
// is stored in the cache and the search index before the next is asked for, so what was
// cached stays whole; the folder's meta is only written at the end, so the next load of the
// folder starts its delta from the beginning and fills what is missing.
//
// The folder is opened under the mail service's one handle per mailbox, which the mail store
// and others use as well; it stays open at the end, as closing it would close it for them.

import { reactive, readonly } from 'vue';
import type { Email } from '../engine';
import { getTELVOClient, isDesktopMode } from '../session';
import { storageGet, storageSet } from '../session/storage';
import { generateClientId } from './clientId';
import { getErrorMessage } from '../utils/errors';
import { cacheEmails, getCacheStats, removeCachedEmail, setFolderMeta } from './cache';
import { isEncryptionReady } from './cacheDb';
import { getCacheSettings, timeframeStart } from './cacheSettings';
import { openFolderWithMeta } from './mailService';
import { readSyncReply } from './mailSyncReports';
import { indexEmails } from './searchIndex';

export type CacheSyncStatus = 'idle' | 'syncing' | 'paused' | 'complete' | 'error';

export interface CacheSyncProgress {
  status: CacheSyncStatus;
  currentFolder: string | null;
  totalFolders: number;
  completedFolders: number;
  /** Messages of the current folder stored so far. */
  currentFolderEmails: number;
  /** The folder's message count on the server when it was opened. */
  currentFolderTotal: number;
  totalEmails: number;
  completedEmails: number;
  bytesDownloaded: number;
  error: string | null;
  startedAt: number | null;
  estimatedTimeRemaining: number | null;
}

export const SYNC_BATCH_SIZE = 500;
const PAUSE_POLL_MS = 500;
const BATCH_GAP_MS = 10;
const CANCELLED = 'Sync cancelled by user';
export const CACHE_NOT_READY = 'The offline cache is not ready. Please sign in again.';

function initialProgress(): CacheSyncProgress {
  return {
    status: 'idle',
    currentFolder: null,
    totalFolders: 0,
    completedFolders: 0,
    currentFolderEmails: 0,
    currentFolderTotal: 0,
    totalEmails: 0,
    completedEmails: 0,
    bytesDownloaded: 0,
    error: null,
    startedAt: null,
    estimatedTimeRemaining: null,
  };
}

const progress = reactive<CacheSyncProgress>(initialProgress());
/** The progress record, read-only; views show it as it changes. */
export const cacheSyncProgress = readonly(progress);

let pauseRequested = false;
let cancelRequested = false;
let running = false;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function getCacheSyncProgress(): Readonly<CacheSyncProgress> {
  return cacheSyncProgress;
}

export function resetCacheSyncProgress(): void {
  Object.assign(progress, initialProgress());
}

export function pauseCacheSync(): void {
  if (progress.status !== 'syncing') return;
  pauseRequested = true;
  console.log('[Cache Sync] Pause requested');
}

export function resumeCacheSync(): void {
  if (progress.status !== 'paused') return;
  pauseRequested = false;
  console.log('[Cache Sync] Resume requested');
}

export function cancelCacheSync(): void {
  if (progress.status !== 'syncing' && progress.status !== 'paused') return;
  cancelRequested = true;
  pauseRequested = false;
  console.log('[Cache Sync] Cancel requested');
}

/** The id this installation presents to the server's mailboxSync, made once and kept. */
export function getSyncClientId(): string {
  const key = 'plenx-sync-clientID-' + (isDesktopMode() ? 'desktop' : 'web');
  const stored = storageGet(key);
  if (stored) return stored;
  const made = generateClientId();
  storageSet(key, made);
  return made;
}

/** An estimate of the space the user's cache takes: 2 KB per summary, 10 KB per content. */
export async function getCacheSize(): Promise<{ emails: number; sizeBytes: number }> {
  if (!isEncryptionReady()) return { emails: 0, sizeBytes: 0 };
  try {
    const stats = await getCacheStats();
    return { emails: stats.emailCount, sizeBytes: stats.emailCount * 2048 + stats.contentCount * 10240 };
  } catch {
    return { emails: 0, sizeBytes: 0 };
  }
}

async function betweenBatches(): Promise<void> {
  if (cancelRequested) throw new Error(CANCELLED);
  while (pauseRequested) {
    progress.status = 'paused';
    await sleep(PAUSE_POLL_MS);
    if (cancelRequested) throw new Error(CANCELLED);
  }
  progress.status = 'syncing';
}

/** The batch's messages within the time frame; `reachedStart` when it met an older one. */
function withinTimeframe(
  emails: Email[],
  start: Date | undefined,
): { emails: Email[]; reachedStart: boolean } {
  if (!start) return { emails, reachedStart: false };
  const kept = emails.filter((email) => !(email.date < start));
  return { emails: kept, reachedStart: kept.length < emails.length };
}

/** Synchronises one folder into the caches; answers the number of messages cached. */
export async function syncFolderToCache(folder: string, timeframe: string): Promise<number> {
  const clientID = getSyncClientId();
  const start = timeframeStart(timeframe);
  const open = await openFolderWithMeta(folder);
  progress.currentFolderEmails = 0;
  progress.currentFolderTotal = open.messageCount;
  let syncID = '0';
  let more = true;
  let cached = 0;
  let batches = 0;
  while (more) {
    await betweenBatches();
    const reply = await getTELVOClient().request('mailboxSync', {
      folder: open.handle,
      syncID,
      clientID,
      limit: String(SYNC_BATCH_SIZE),
    });
    const batch = readSyncReply(folder, reply.data);
    // A message older than the time frame ends the synchronisation after this batch.
    const { emails, reachedStart } = withinTimeframe(batch.upserts, start);
    more = batch.hasMore && !reachedStart;
    if (emails.length > 0) {
      await cacheEmails(folder, emails);
      await indexEmails(folder, emails);
      cached += emails.length;
      progress.completedEmails += emails.length;
      progress.currentFolderEmails = cached;
    }
    // A summary cached before must not outlive its message.
    for (const uid of batch.removed) await removeCachedEmail(folder, uid);
    if (batch.syncID !== undefined) syncID = batch.syncID;
    batches++;
    if (batches % 10 === 0) console.log(`[Cache Sync] ${folder}: ${cached} messages in ${batches} batches`);
    if (more) await sleep(BATCH_GAP_MS);
  }
  if (syncID === '0') {
    console.warn(
      `[Cache Sync] WARNING: ${folder} finished but syncID is still '0' - server did not return syncID!`,
    );
  }
  await setFolderMeta(folder, {
    uidValidity: open.uidValidity,
    messageCount: cached,
    lastSync: Date.now(),
    syncID,
    clientID,
  });
  return cached;
}

/** Synchronises one folder for offline use; the settings view calls it once per chosen folder. */
export async function startCacheSync(folder: string, timeframe?: string): Promise<void> {
  if (running) {
    console.warn('[Cache Sync] A synchronisation is running; start the next one when it ends');
    return;
  }
  if (!isEncryptionReady()) {
    console.log('[Cache Sync] No cache user');
    Object.assign(progress, { status: 'error', error: CACHE_NOT_READY });
    return;
  }
  const frame = timeframe ?? getCacheSettings().defaultTimeframe;
  pauseRequested = false;
  cancelRequested = false;
  Object.assign(progress, initialProgress(), {
    status: 'syncing',
    currentFolder: folder,
    totalFolders: 1,
    startedAt: Date.now(),
  });
  running = true;
  try {
    await syncFolderToCache(folder, frame);
    progress.status = 'complete';
    progress.completedFolders = 1;
  } catch (failure) {
    progress.status = 'error';
    progress.error = getErrorMessage(failure, 'Unknown error');
    console.warn(
      `[Cache Sync] ${folder} stopped after ${progress.currentFolderEmails} messages:`,
      progress.error,
    );
  } finally {
    running = false;
    pauseRequested = false;
    cancelRequested = false;
  }
}
