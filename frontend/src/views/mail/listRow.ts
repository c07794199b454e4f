// A row of the message list: a message of the current folder, or a search hit.

import type { EmailAttachment, SearchResult } from '../../engine';

/**
 * What a row shows. The current folder's messages are the mail store's own records, shown as
 * they are (a folder of 100,000 is not copied); search hits are turned into the same shape.
 */
export interface ListRow {
  uid: string;
  folder: string;
  from: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  date: Date | string | null;
  size: number;
  flags: string[];
  read: boolean;
  flagged: boolean;
  hasAttachment: boolean;
  attachments?: EmailAttachment[];
  preview?: string;
}

/** A row's identity: its folder and UID (search hits of several folders may share a UID). */
export const rowKey = (row: ListRow, currentFolder: string) => `${row.folder || currentFolder}:${row.uid}`;

export function rowFromHit(hit: SearchResult, now: Date = new Date()): ListRow {
  return {
    uid: hit.uid,
    folder: hit.mailbox,
    from: hit.from,
    to: hit.to,
    cc: hit.cc,
    bcc: hit.bcc,
    subject: hit.subject,
    date: hit.date ?? now,
    size: hit.size,
    flags: hit.flags,
    read: hit.read,
    flagged: hit.flagged,
    hasAttachment: hit.hasAttachment,
    attachments: [],
    preview: '',
  };
}
