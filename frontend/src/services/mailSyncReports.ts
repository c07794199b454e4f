// Reading the server's change reports: the flags a report carries, and one `mailboxSync` reply
// as the list of what it says (the mail store's delta loads and the offline synchronisation
// both read them here).

import { parseEmailSummaries, resolveFlags, type Email, type TELVOElement } from '../engine';

function attr(element: TELVOElement, name: string): string | undefined {
  const value = element[name];
  return typeof value === 'string' ? value : undefined;
}

function childText(element: TELVOElement, name: string): string | undefined {
  const child = element._children?.find((c) => c._tagName === name);
  return child?._text;
}

export interface ReportFlags {
  flags: string[];
  read: boolean;
  flagged: boolean;
}

/**
 * The flags of a report: its child FLAGS, and for an "updated" folder report also its attribute
 * `flags` when the child is missing or empty.
 */
export function readReportFlags(element: TELVOElement, withAttribute = false): ReportFlags {
  let text = childText(element, 'FLAGS');
  if (withAttribute && !text?.trim()) text = attr(element, 'flags');
  const parts = (text ?? '')
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  const flags = resolveFlags(parts);
  return { flags, read: flags.includes('Seen'), flagged: flags.includes('Flagged') };
}

export interface FlagChange extends ReportFlags {
  uid: string;
}

/** One `mailboxSync` reply, read. */
export interface SyncBatch {
  /** The sync id to continue from; absent when the reply named none. */
  syncID?: string;
  hasMore: boolean;
  /** Added or changed messages, in the order of the reply. */
  upserts: Email[];
  removed: string[];
  flagChanges: FlagChange[];
}

/** Reads a reply's `mailboxSyncReport` elements in order. */
export function readSyncReply(mailbox: string, data: readonly TELVOElement[]): SyncBatch {
  const batch: SyncBatch = { hasMore: false, upserts: [], removed: [], flagChanges: [] };
  // Read in one engine call after the loop: one call per message costs a reply of 500 more
  // than all the reading itself.
  const messages: TELVOElement[] = [];
  for (const report of data) {
    if (report._tagName !== 'mailboxSyncReport') continue;
    const mode = attr(report, 'mode');
    if (mode === 'info') {
      const syncID = attr(report, 'syncID');
      if (syncID !== undefined) {
        batch.syncID = syncID;
        batch.hasMore = attr(report, 'hasMore') === 'yes';
      }
      continue;
    }
    const origUID = attr(report, 'origUID');
    const uid = origUID || attr(report, 'UID');
    if (!uid) continue;
    if (mode === 'removed') {
      batch.removed.push(uid);
    } else if (mode === 'added' || mode === 'updated') {
      messages.push(origUID && !attr(report, 'UID') ? { ...report, UID: origUID } : report);
    } else if (mode === 'attrsUpdated' || mode === 'flagsUpdated') {
      batch.flagChanges.push({ uid, ...readReportFlags(report) });
    }
  }
  if (messages.length > 0) batch.upserts = parseEmailSummaries(messages, mailbox);
  // A message removed later in the same reply is not written back to the caches.
  if (batch.removed.length > 0) {
    const gone = new Set(batch.removed);
    batch.upserts = batch.upserts.filter((email) => !gone.has(email.uid));
    batch.flagChanges = batch.flagChanges.filter((change) => !gone.has(change.uid));
  }
  return batch;
}
