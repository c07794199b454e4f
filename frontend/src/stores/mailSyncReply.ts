// One `mailboxSync` reply, as read by services/mailSyncReports.ts, applied for the mail store to
// the caches (and, for the folder on screen, to its list).
//
// Cache and index writes are started in a later task of their own and never fail the caller:
// a batch of 500 summaries is then parsed in one task and stored in another, so neither holds
// the page for long.

import type { Email } from '../engine';
import type { FlagChange, SyncBatch } from '../services/mailSyncReports';
import { cacheEmails, removeCachedEmail, updateCachedEmail } from '../services/cache';
import { deleteFromIndex, indexEmails, updateIndexFlags } from '../services/searchIndex';
import { removeFromLocalIndex } from '../services/sqliteIndex';
import { getErrorMessage } from '../utils/errors';

export {
  readReportFlags,
  readSyncReply,
  type FlagChange,
  type ReportFlags,
  type SyncBatch,
} from '../services/mailSyncReports';

export { yieldToPage } from '../utils/timers';

/** Starts work in a later task; its failure is only logged. */
export function inBackground(what: string, work: () => Promise<unknown> | unknown): void {
  setTimeout(() => {
    Promise.resolve()
      .then(work)
      .catch((failure: unknown) => console.warn(`[Mail Store] ${what}:`, getErrorMessage(failure)));
  }, 0);
}

/**
 * Starts work once the page is idle, so that what has just been put on screen is drawn first
 * (an opened message before its copy is stored); its failure is only logged.
 */
export function whenIdle(what: string, work: () => Promise<unknown> | unknown): void {
  if (typeof requestIdleCallback !== 'function') {
    inBackground(what, work);
    return;
  }
  requestIdleCallback(() => inBackground(what, work), { timeout: 2000 });
}

/** Stores what a batch says in the caches and indexes, in the background. */
export function applySyncBatchToCaches(mailbox: string, batch: SyncBatch): void {
  if (batch.removed.length > 0) {
    inBackground('Cache cleanup failed (sync)', async () => {
      for (const uid of batch.removed) {
        await Promise.allSettled([
          removeCachedEmail(mailbox, uid),
          deleteFromIndex(mailbox, uid),
          removeFromLocalIndex(mailbox, uid),
        ]);
      }
    });
  }
  if (batch.upserts.length > 0) {
    inBackground('Cache write failed (sync)', () =>
      Promise.allSettled([cacheEmails(mailbox, batch.upserts), indexEmails(mailbox, batch.upserts)]),
    );
  }
  if (batch.flagChanges.length > 0) {
    inBackground('Cache flag update failed (sync)', async () => {
      for (const { uid, flags, read, flagged } of batch.flagChanges) {
        await Promise.allSettled([
          updateCachedEmail(mailbox, uid, { flags, read, flagged }),
          updateIndexFlags(mailbox, uid, flags),
        ]);
      }
    });
  }
}

/** How many messages a batch changed. */
export function batchSize(batch: SyncBatch): number {
  return batch.upserts.length + batch.removed.length + batch.flagChanges.length;
}

/**
 * The list after a batch: removed messages taken out, added and changed ones in place of the
 * entry with their UID or else at the front (newest first), flag changes only for listed UIDs.
 * The list is copied once, whatever the size of the batch.
 */
export function applySyncBatchToList(list: readonly Email[], batch: SyncBatch): Email[] {
  if (batchSize(batch) === 0) return list as Email[];
  const replaced = new Map<string, Email>();
  for (const email of batch.upserts) replaced.set(email.uid, email);
  const flagged = new Map<string, FlagChange>();
  for (const change of batch.flagChanges) flagged.set(change.uid, change);
  const removed = new Set(batch.removed);

  const rest: Email[] = [];
  for (const entry of list) {
    if (removed.has(entry.uid)) continue;
    const replacement = replaced.get(entry.uid);
    if (replacement) {
      rest.push(replacement);
      replaced.delete(entry.uid);
      continue;
    }
    const change = flagged.get(entry.uid);
    rest.push(change ? { ...entry, flags: change.flags, read: change.read, flagged: change.flagged } : entry);
  }
  // Messages new to the list, the latest of the reply first.
  const front: Email[] = [];
  for (const email of replaced.values()) if (!removed.has(email.uid)) front.push(email);
  front.reverse();
  return front.length > 0 ? front.concat(rest) : rest;
}
