// The web view's cache database and the cache user.
//
// Placeholder: the cache database work replaces these bodies. Until then there is no
// database to open or clear, and the password handed over outside desktop mode is not kept;
// only the cache user is remembered, for the engine's search index.

import type { Email, FolderMeta } from '../engine';
import {
  cacheDesktopEmails,
  clearDesktopFolderCache,
  getDesktopCachedEmailCount,
  getDesktopCachedEmails,
  getDesktopFolderMeta,
  isDesktopCacheActive,
  removeDesktopCachedEmail,
  setDesktopFolderMeta,
  updateDesktopCachedEmail,
} from './desktopCache';

let cacheUser: string | undefined;

export async function openCacheDb(): Promise<void> {}

export function setCacheUsername(userName: string): void {
  cacheUser = userName;
}

export function initCacheEncryption(userName: string, _password: string): void {
  cacheUser = userName;
}

export function clearCacheEncryption(): void {
  cacheUser = undefined;
}

export function getCacheUsername(): string | undefined {
  return cacheUser;
}

export async function clearAllCacheData(): Promise<void> {}

// ---------------------------------------------------------------------------------------------
// The cache facade.
//
// Placeholder: the cache database work replaces these bodies. Until then only the desktop
// cache file keeps message summaries and folder meta; outside it the cache counts as not
// ready, and message contents are not kept anywhere.

/** A folder's synchronisation state as the facade answers it. */
export type CachedFolderMeta = FolderMeta & { folder: string; username: string };

export interface CachedEmailContent {
  htmlBody: string;
  textBody: string;
  attachments: unknown[];
  headers: Record<string, string>;
  messageId?: string;
  references?: string;
}

export function isCacheReady(): boolean {
  return isDesktopCacheActive();
}

export async function cacheEmails(folder: string, emails: readonly object[]): Promise<void> {
  if (isDesktopCacheActive()) cacheDesktopEmails(folder, emails);
}

export async function getCachedEmails(folder: string, _limit?: number, offset = 0): Promise<Email[]> {
  if (!isDesktopCacheActive()) return [];
  return getDesktopCachedEmails(folder).slice(offset) as unknown as Email[];
}

export function getAllCachedEmails(folder: string): Promise<Email[]> {
  return getCachedEmails(folder);
}

export async function getCachedEmailCount(folder: string): Promise<number> {
  return isDesktopCacheActive() ? getDesktopCachedEmailCount(folder) : 0;
}

export async function updateCachedEmail(
  folder: string,
  uid: string,
  changes: Record<string, unknown>,
): Promise<void> {
  if (isDesktopCacheActive()) updateDesktopCachedEmail(folder, uid, changes);
}

export async function removeCachedEmail(folder: string, uid: string): Promise<void> {
  if (isDesktopCacheActive()) removeDesktopCachedEmail(folder, uid);
}

export async function clearFolderCache(folder: string): Promise<void> {
  if (isDesktopCacheActive()) clearDesktopFolderCache(folder);
}

export async function cacheEmailContent(
  _folder: string,
  _uid: string,
  _content: CachedEmailContent,
): Promise<void> {}

export async function getCachedEmailContent(
  _folder: string,
  _uid: string,
): Promise<(CachedEmailContent & { folder: string; uid: string }) | undefined> {
  return undefined;
}

export async function getFolderMeta(folder: string): Promise<CachedFolderMeta | undefined> {
  if (!isDesktopCacheActive()) return undefined;
  const meta = getDesktopFolderMeta(folder);
  return meta ? { ...meta, folder, username: '' } : undefined;
}

export async function setFolderMeta(
  folder: string,
  meta: Pick<FolderMeta, 'uidValidity' | 'lastSync'> & Partial<FolderMeta>,
): Promise<void> {
  if (isDesktopCacheActive()) setDesktopFolderMeta(folder, meta);
}

export async function markFolderStale(folder: string): Promise<void> {
  const meta = await getFolderMeta(folder);
  if (meta) await setFolderMeta(folder, { ...meta, lastSync: 0 });
}

/** The record store of label and flag changes; without the database there is none to update. */
export async function dbUpdateFlags(_mailbox: string, _uid: string, _flags: string[]): Promise<boolean> {
  return false;
}

export async function dbRefreshEmailInUI(
  _mailbox: string,
  _uid: string,
  _list: unknown[],
  _searchHits: unknown[],
): Promise<void> {}
