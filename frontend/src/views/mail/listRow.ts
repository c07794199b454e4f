// A row of the message list: a message of the current folder, or a search hit.

import type { Email, EmailAttachment, SearchResult } from '../../engine';
import { searchHitRecord } from '../../services/serverSearch';

/**
 * What a row shows. The current folder's messages are the mail store's own records, shown as
 * they are (a folder of 100,000 is not copied); search hits take the same shape.
 */
export type ListRow = Omit<Email, 'date'> & {
  date: Date | string | null;
  attachments?: EmailAttachment[];
  preview?: string;
};

/** A row's identity: its folder and UID (search hits of several folders may share a UID). */
export const rowKey = (row: ListRow, currentFolder: string) => `${row.folder || currentFolder}:${row.uid}`;

export function rowFromHit(hit: SearchResult): ListRow {
  return { ...searchHitRecord(hit), cc: hit.cc, bcc: hit.bcc };
}
