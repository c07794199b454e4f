// A row of the message list: a message of the current folder, or a search hit.

import type { Email, EmailAttachment, SearchResult } from '../../engine';

export interface ListRow {
  key: string;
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
  attachments: EmailAttachment[];
  preview: string;
}

type ListedEmail = Email & { attachments?: EmailAttachment[]; preview?: string };

export function rowFromEmail(email: ListedEmail, currentFolder: string): ListRow {
  const folder = email.folder || currentFolder;
  return {
    key: `${folder}:${email.uid}`,
    uid: email.uid,
    folder,
    from: email.from,
    to: email.to,
    cc: email.cc,
    bcc: email.bcc,
    subject: email.subject,
    date: email.date,
    size: email.size,
    flags: email.flags,
    read: email.read,
    flagged: email.flagged,
    hasAttachment: email.hasAttachment,
    attachments: email.attachments ?? [],
    preview: email.preview ?? '',
  };
}

export function rowFromHit(hit: SearchResult, now: Date = new Date()): ListRow {
  return {
    key: `${hit.mailbox}:${hit.uid}`,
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
