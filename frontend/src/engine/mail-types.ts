// The mail engine's records as the interface holds them. Dates of message records are revived
// into Date values by the bridge; everything else is the engine's JSON as it stands.

/** A message summary: one message of a folder listing. */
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

/** An attached message, described for its own viewer (its date is the raw header text). */
export interface InnerEmail {
  subject: string;
  from: string;
  to: string;
  cc?: string;
  date: string;
  htmlBody: string;
  textBody: string;
  attachments: EmailAttachment[];
}

export interface EmailAttachment {
  partId: string;
  filename: string;
  type: string;
  size: number;
  contentID?: string;
  disposition?: string;
  innerEmail?: InnerEmail;
}

export interface SyncRequest {
  title: string;
  request: string;
  params: string;
}

export interface RequestOrganizer {
  name?: string;
  email: string;
}

export interface RequestAttendee {
  name?: string;
  email: string;
  partstat?: string;
}

export interface RequestAttachmentPart {
  partId: string;
  name?: string;
  size?: number;
}

/** A calendar invitation, reply or published entry, or a task request, found in a message. */
export interface ICalendarRequest {
  type: 'vtodo' | 'vevent';
  method: 'REQUEST' | 'PUBLISH' | 'REPLY';
  uid: string;
  summary: string;
  percentComplete?: number;
  priority?: number;
  dtStart?: string;
  dtEnd?: string;
  due?: string;
  location?: string;
  status?: string;
  organizer?: RequestOrganizer;
  attendees?: RequestAttendee[];
  iCalendarXml: string;
  attachmentParts?: RequestAttachmentPart[];
}

/** The ten header values of an opened message ("Date" unconverted). */
export type MessageHeaders = Record<
  | 'Bcc'
  | 'Cc'
  | 'Date'
  | 'From'
  | 'In-Reply-To'
  | 'Message-ID'
  | 'References'
  | 'Reply-To'
  | 'Subject'
  | 'To',
  string
>;

/** An opened message. `headers` is empty when the reply held no message. */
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
  headers: MessageHeaders | Record<string, never>;
  messageId?: string;
  references?: string;
  syncRequest?: SyncRequest;
  iCalendarRequest?: ICalendarRequest;
}

/** What the tree builder reads of a mailbox; every other key it keeps as it stands. */
export interface MailboxTreeEntry {
  path?: string;
  type?: string;
  name?: string;
}

/** A mailbox with the nesting the tree builder adds. */
export type MailboxTreeNode<T extends MailboxTreeEntry> = T & { children: Array<MailboxTreeNode<T>> };

export type { MailboxNode } from '../utils/mailboxTypes';

/** Mailbox type to rank; lower sorts first, a type without rank sorts last. */
export type MailboxTypeOrder = Record<string, number>;

export interface EditableLabel {
  flag: string;
  title: string;
  color: string;
  editable: boolean;
}

export interface LabelStyle {
  color?: string;
  title?: string;
}

/** What buildMimeMessage reads, given to it as JSON text. */
export interface ComposeMessage {
  to: string;
  cc?: string | null;
  bcc?: string | null;
  subject: string;
  htmlBody: string;
  textBody?: string | null;
}

export interface InlineImage {
  contentId: string;
  data: string;
  mimeType: string;
}

export interface InlineImagesResult {
  html: string;
  images: InlineImage[];
}

export interface ParsedAddress {
  email: string;
  name: string;
}
