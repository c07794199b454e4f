// The engine's mail index cache as the desktop shell's per-user cache file: loaded at sign-in,
// written two seconds after the first change of a window, and at once at sign-out. The native
// commands name the file (`get_cache_file_path`), read it and write it whole.
//
// The store counts as unsaved until a write of it has succeeded: a failed write keeps its
// changes for the next save. Saves run one after another, so a slow write is never overtaken by
// an older one.
//
// A store of more than one piece (DESKTOP_CACHE_RECORDS_PER_PIECE records) is written piece by
// piece, each in a task of its own, so that a folder of 100,000 messages never holds the page
// for the whole text: the shell gathers the pieces beside the file and puts them in its place
// only with the last one. A save that fails or is broken off between pieces therefore leaves the
// file as the last whole save wrote it, and counts as failed. The pieces take the meta when the
// save begins and each record when its piece is written (see cacheExportBegin), so the file is
// never behind the sync state it records; changes made meanwhile go with the next save. A clear,
// load or shutdown of the store during a save ends that save.

import {
  cacheClearAll,
  cacheClearDirty,
  cacheClearFolder,
  cacheExportBegin,
  cacheExportJson,
  cacheExportNext,
  cacheGetEmailCount,
  cacheGetEmails,
  cacheGetEmailSummaries,
  cacheGetFolderMeta,
  cacheGetStats,
  cacheGetUsername,
  cacheIndexAndStore,
  cacheInit,
  cacheIsDirty,
  cacheLoadFromJson,
  cacheRemoveEmail,
  cacheSetFolderMeta,
  cacheShutdown,
  cacheUpdateFlags,
  type Email,
  type EmailIndex,
  type FolderMeta,
} from '../engine';
import { isDesktopMode, sorviInvoke } from '../session/platform';
import { getErrorMessage } from '../utils/errors';
import { yieldToPage } from '../utils/timers';

export const DESKTOP_CACHE_SAVE_DELAY_MS = 2000;
/** About 700 KB of file text, a few milliseconds of engine work. */
export const DESKTOP_CACHE_RECORDS_PER_PIECE = 1000;
const SAVE_ENDED = 'the cache was cleared or replaced while it was being saved';
const NOT_WRITABLE = 'the cache holds text that cannot be written';

let cachePath: string | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
// A write failed and nothing has been written since: the file is behind the store.
let unsavedAfterFailure = false;
let writes: Promise<void> = Promise.resolve();

function loadOrStart(username: string, content: string): void {
  let loaded: boolean;
  try {
    loaded = cacheLoadFromJson(content);
  } catch (failure) {
    console.error('[DesktopCache] Failed to load cache:', getErrorMessage(failure));
    cacheInit(username);
    return;
  }
  if (!loaded) {
    console.warn('[DesktopCache] Failed to parse cache file, initializing fresh');
    cacheInit(username);
    return;
  }
  // Cache files are named after a cleaned-up user name, which two accounts can share: a file
  // that names another account is never shown to this one.
  if (cacheGetUsername() !== username) {
    console.warn('[DesktopCache] Cache file belongs to another user, initializing fresh');
    cacheInit(username);
    return;
  }
  const stats = cacheGetStats();
  console.log(
    `[DesktopCache] Loaded cache: ${stats.emailCount ?? 0} emails in ${stats.folderCount ?? 0} folders`,
  );
}

/**
 * Opens the user's cache file after sign-in or resume. False outside desktop mode and when the
 * file cannot be named or read; a file that cannot be used gives a fresh cache.
 */
export async function initDesktopCache(username: string): Promise<boolean> {
  if (!isDesktopMode()) {
    console.log('[DesktopCache] Not in desktop mode, skipping');
    return false;
  }
  try {
    const path = await sorviInvoke<string>('get_cache_file_path', { username });
    const content = await sorviInvoke<string>('read_cache_file', { filePath: path });
    if (content) {
      loadOrStart(username, content);
    } else {
      cacheInit(username);
      console.log('[DesktopCache] Initialized new cache for', username);
    }
    cachePath = path;
    unsavedAfterFailure = false;
    return true;
  } catch (failure) {
    // Without a readable file the caches fall back to the web view's database.
    cachePath = null;
    console.error('[DesktopCache] Init error:', getErrorMessage(failure));
    return false;
  }
}

export function isDesktopCacheActive(): boolean {
  return isDesktopMode() && cachePath !== null;
}

export function getDesktopCachePath(): string | undefined {
  return cachePath ?? undefined;
}

export function getDesktopCacheStats(): { folderCount: number; emailCount: number } {
  const stats = cacheGetStats();
  return { folderCount: stats.folderCount ?? 0, emailCount: stats.emailCount ?? 0 };
}

/** One save 2 s after the first change; changes while it is pending join that save. */
export function scheduleDesktopCacheSave(): void {
  if (saveTimer !== null) return;
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void saveDesktopCache();
  }, DESKTOP_CACHE_SAVE_DELAY_MS);
}

/** The store's file text in pieces, each piece handed to the shell in a task of its own. */
async function writeInPieces(filePath: string, pieces: number): Promise<void> {
  for (let i = 0; i < pieces; i++) {
    await yieldToPage();
    const content = cacheExportNext();
    if (content === '') throw new Error(SAVE_ENDED);
    const part = i === 0 ? 'first' : i === pieces - 1 ? 'last' : 'next';
    await sorviInvoke('write_cache_file', { filePath, content, part });
  }
}

async function writeIfUnsaved(): Promise<void> {
  const filePath = cachePath;
  try {
    if (filePath === null || !(cacheIsDirty() || unsavedAfterFailure)) return;
    const pieces = cacheExportBegin(DESKTOP_CACHE_RECORDS_PER_PIECE);
    // Changes made while the file is being written mark the store dirty again, so the next save
    // takes them; this write's own changes stay unsaved until it succeeds.
    cacheClearDirty();
    unsavedAfterFailure = true;
    if (pieces > 1) {
      await writeInPieces(filePath, pieces);
    } else {
      // No store gives "{}", as the whole export does.
      const content = pieces === 0 ? cacheExportJson() : cacheExportNext();
      if (content === '') throw new Error(NOT_WRITABLE);
      await sorviInvoke('write_cache_file', { filePath, content });
    }
    unsavedAfterFailure = false;
    console.log('[DesktopCache] Saved cache to file');
  } catch (failure) {
    console.error('[DesktopCache] Save error:', getErrorMessage(failure));
  }
}

/** Writes the store to the file when it has unsaved changes; resolves when the write is done. */
export function saveDesktopCache(): Promise<void> {
  // writeIfUnsaved never fails, so one failed save cannot stop the ones after it.
  const save = writes.then(writeIfUnsaved);
  writes = save;
  return save;
}

/** Sign-out: the last save, awaited, then the store is dropped. */
export async function shutdownDesktopCache(): Promise<void> {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
  await saveDesktopCache();
  cacheShutdown();
  cachePath = null;
  unsavedAfterFailure = false;
}

/** Empties the cache and its file (settings view). */
export async function clearDesktopCache(): Promise<void> {
  cacheClearAll();
  await saveDesktopCache();
}

// The desktop cache's operations for the cache facade, while isDesktopCacheActive(). Every
// changing one schedules a save.

/** A cached message: its date as a date-time, and no `cc` when it had none. */
export type DesktopCachedEmail = Omit<EmailIndex, 'date' | 'cc'> & { date: Date; cc?: string };

export function getDesktopCachedEmails(folder: string): DesktopCachedEmail[] {
  return cacheGetEmails(folder).map((record) => {
    const { cc, date, ...rest } = record;
    const email: DesktopCachedEmail = { ...rest, date: new Date(date ?? NaN) };
    if (cc !== '') email.cc = cc;
    return email;
  });
}

/** The folder's messages as the message list shows them: far quicker to read than the records. */
export function getDesktopCachedSummaries(folder: string): Email[] {
  return cacheGetEmailSummaries(folder);
}

export function getDesktopCachedEmailCount(folder: string): number {
  return cacheGetEmailCount(folder);
}

/** Stores message records; the records carry no user name, the store's owner is the file's. */
export function cacheDesktopEmails(folder: string, messages: readonly object[]): number {
  const stored = cacheIndexAndStore(messages, folder, '');
  scheduleDesktopCacheSave();
  return stored;
}

/** Only flag changes reach the cache file; other changes are not kept there. */
export function updateDesktopCachedEmail(
  folder: string,
  uid: string,
  changes: { flags?: readonly string[] } & Record<string, unknown>,
): boolean {
  if (!Array.isArray(changes.flags)) return false;
  const changed = cacheUpdateFlags(folder, uid, changes.flags);
  scheduleDesktopCacheSave();
  return changed;
}

export function removeDesktopCachedEmail(folder: string, uid: string): boolean {
  const removed = cacheRemoveEmail(folder, uid);
  scheduleDesktopCacheSave();
  return removed;
}

export function getDesktopFolderMeta(folder: string): FolderMeta | null {
  return cacheGetFolderMeta(folder);
}

export function setDesktopFolderMeta(
  folder: string,
  meta: Pick<FolderMeta, 'uidValidity' | 'lastSync'> & Partial<FolderMeta>,
): boolean {
  const stored = cacheSetFolderMeta(folder, {
    uidValidity: meta.uidValidity,
    syncID: meta.syncID,
    lastSync: meta.lastSync,
    messageCount: meta.messageCount,
    clientID: meta.clientID,
  });
  scheduleDesktopCacheSave();
  return stored;
}

/** Removes the folder's messages and its meta. */
export function clearDesktopFolderCache(folder: string): void {
  cacheClearFolder(folder);
  scheduleDesktopCacheSave();
}
