// Wrappers of the mail engine's exports that the mail service uses: message summaries, opened
// messages, the mailbox tree, MIME building, invitations and flag lists.
//
// Interim: the mail engine's own bridge wrappers replace this file when they land; they take
// and give the same values.
import { getEngine } from './loader';
import type { TELVOElement } from './types';
import { reviveEmailDate, summaryFromText } from './wrappers';

/** A message summary of a folder listing. */
export interface Email {
  uid: string;
  folder: string;
  from: string;
  to: string;
  cc?: string;
  bcc?: string;
  toList?: string[];
  ccList?: string[];
  bccList?: string[];
  subject: string;
  date: Date;
  size: number;
  flags: string[];
  hasAttachment: boolean;
  read: boolean;
  flagged: boolean;
}

export interface EmailAttachment {
  partId: string;
  filename: string;
  type: string;
  size: number;
  contentID?: string;
  disposition?: string;
  innerEmail?: {
    subject: string;
    from: string;
    to: string;
    cc?: string;
    date: string;
    htmlBody: string;
    textBody: string;
    attachments: EmailAttachment[];
  };
}

export interface SyncRequest {
  title: string;
  request: string;
  params: string;
}

export interface ICalendarRequest {
  type: 'vtodo' | 'vevent';
  method: string;
  uid: string;
  summary: string;
  iCalendarXml: string;
  [field: string]: unknown;
}

/** An opened message. */
export interface EmailBodyContent {
  uid: string;
  folder: string;
  from: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  date: Date;
  size: number;
  htmlBody: string;
  textBody: string;
  attachments: EmailAttachment[];
  headers: Record<string, string>;
  messageId?: string;
  references?: string;
  syncRequest?: SyncRequest;
  iCalendarRequest?: ICalendarRequest;
}

/** The input of the MIME builder. */
export interface ComposeMessage {
  to: string;
  cc?: string | null;
  bcc?: string | null;
  subject: string;
  htmlBody: string;
  textBody?: string | null;
}

export function parseEmailSummary(element: TELVOElement, folder: string): Email | undefined {
  return summaryFromText<Email>(getEngine().parseEmailSummary(JSON.stringify(element), folder));
}

export function parseFullEmail(data: TELVOElement[], folder: string, uid: string): EmailBodyContent {
  const parsed = JSON.parse(getEngine().parseFullEmail(JSON.stringify(data), folder, uid)) as EmailBodyContent;
  return reviveEmailDate(parsed) as EmailBodyContent;
}

export function buildMailboxTree<T extends object>(mailboxes: T[], sortOrder: Record<string, number>): T[] {
  return JSON.parse(getEngine().buildMailboxTree(JSON.stringify(mailboxes), JSON.stringify(sortOrder))) as T[];
}

/** The record arrives as JSON text already and passes unchanged. */
export function buildMimeMessage(messageJson: string, boundary: string): string {
  return getEngine().buildMimeMessage(messageJson, boundary);
}

export function extractICalendarRequest(element: TELVOElement): ICalendarRequest | undefined {
  const text = getEngine().extractICalendarRequest(JSON.stringify(element));
  return text === 'null' ? undefined : (JSON.parse(text) as ICalendarRequest);
}

export function resolveFlags(flags: string[]): string[] {
  return JSON.parse(getEngine().resolveFlags(JSON.stringify(flags))) as string[];
}
