// The engine's mail index cache in its role as the local search index, for the mail store and
// the search panel; it schedules no cache-file saves of its own.
//
// The index holds the signed-in user's messages only. Outside desktop mode nothing else creates
// the engine's store, and a web session that signed out leaves its store behind: indexing
// starts a store for the cache user when there is none or it is another user's, and searching
// another user's store finds nothing.

import {
  cacheClearFolder,
  cacheGetStats,
  cacheGetUsername,
  cacheIndexAndStore,
  cacheInit,
  cacheRemoveEmail,
  cacheSearch,
  cacheUpdateFlags,
  type EmailIndex,
  type SearchFilters,
  type SearchOptions,
} from '../engine';
import { getCacheUsername } from './cacheDb';

/** Search options as callers hold them: the date bounds may be date-times. */
export interface IndexSearchOptions extends Omit<SearchOptions, 'filters'> {
  filters?: Omit<SearchFilters, 'dateFrom' | 'dateTo'> & {
    dateFrom?: Date | number;
    dateTo?: Date | number;
  };
}

function ownStore(): boolean {
  const user = getCacheUsername();
  return user !== undefined && user !== '' && cacheGetUsername() === user;
}

export async function indexEmails(folder: string, messages: readonly object[]): Promise<number> {
  const user = getCacheUsername();
  if (!user) throw new Error('No username available for indexing');
  if (cacheGetUsername() !== user) cacheInit(user);
  const count = cacheIndexAndStore(messages, folder, user);
  console.log(`[Search Index] Indexed ${count} emails in ${folder} (engine)`);
  return count;
}

/** Message bodies are not indexed. */
export async function indexEmailBody(_folder: string, _uid: string, _text: string): Promise<void> {}

export async function updateIndexFlags(
  folder: string,
  uid: string,
  flags: readonly string[],
): Promise<boolean> {
  return ownStore() && cacheUpdateFlags(folder, uid, flags);
}

export async function deleteFromIndex(folder: string, uid: string): Promise<boolean> {
  return ownStore() && cacheRemoveEmail(folder, uid);
}

export async function clearFolderIndex(folder: string): Promise<void> {
  if (ownStore()) cacheClearFolder(folder);
}

function millis(value: Date | number | undefined): number | undefined {
  return value instanceof Date ? value.getTime() : value;
}

export async function searchIndex(options: IndexSearchOptions = {}): Promise<EmailIndex[]> {
  if (!ownStore()) return [];
  const { filters, ...rest } = options;
  const engineOptions: SearchOptions = { ...rest };
  if (filters) {
    const { dateFrom, dateTo, ...flags } = filters;
    engineOptions.filters = { ...flags, dateFrom: millis(dateFrom), dateTo: millis(dateTo) };
  }
  return cacheSearch(engineOptions).results;
}

export async function getIndexStats(): Promise<{
  totalEmails: number;
  indexedBodies: number;
  folders: string[];
}> {
  const stats = ownStore() ? cacheGetStats() : {};
  return {
    totalEmails: stats.emailCount ?? 0,
    indexedBodies: stats.indexedBodies ?? 0,
    folders: stats.folders ?? [],
  };
}

const syncedThisSession = new Set<string>();

export function markFolderSyncedThisSession(folder: string): void {
  syncedThisSession.add(folder);
  console.log('[Search Index] Folder synced this session:', folder);
}

export function isFolderSyncedThisSession(folder: string): boolean {
  return syncedThisSession.has(folder);
}

export function clearSessionSyncTracking(): void {
  syncedThisSession.clear();
  console.log('[Search Index] Cleared session sync tracking');
}
