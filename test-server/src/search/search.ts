// What a search command finds in an account's mail: the result records of the messages whose
// chosen field holds the filter (case-insensitive). Besides the text fields:
// - "FLAGS": flags joined with "," ("Flagged", "!Seen", …), all of which must hold; a message
//   with an attachment carries "$HasAttachment";
// - "Attachment": names joined with "," (file-name parts or extensions), any of which an
//   attachment's file name must hold; "AttachmentContent": the text of a text attachment;
// - "Date": "#Tdd-mm-yyyy_hh:mm:ss~#Tdd-mm-yyyy_hh:mm:ss", both bounds inclusive, in the local
//   time of this server;
// and a `fromFilter` that the sender must hold as well.

import { describeMessage, type MessageInfo } from '../mail/control';
import { mailOf, type Mailbox, type StoredMessage } from '../mail/model';
import { protocolDate } from '../mail/render';
import type { Account } from '../store';

export interface SearchQuery {
  filter: string;
  filterField: string;
  mailbox: string[];
  fromFilter: string;
}

export interface Hit {
  mailbox: string;
  message: StoredMessage;
}

export function readQuery(value: unknown): SearchQuery {
  const q = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const mailbox = Array.isArray(q.mailbox) ? q.mailbox.map(String) : ['$AllMail'];
  return {
    filter: String(q.filter ?? ''),
    filterField: String(q.filterField ?? ''),
    mailbox,
    fromFilter: String(q.fromFilter ?? ''),
  };
}

/** The flags a search sees: the stored ones, and "$HasAttachment" where there is one. */
function searchFlags(message: StoredMessage, info: MessageInfo): string[] {
  const flags = [...message.flags];
  if (info.attachments.length > 0 && !flags.includes('$HasAttachment')) flags.push('$HasAttachment');
  return flags;
}

const parts = (filter: string) =>
  filter
    .split(',')
    .map((f) => f.trim().toLowerCase())
    .filter(Boolean);

function flagsMatch(flags: string[], filter: string): boolean {
  return filter
    .split(',')
    .map((f) => f.trim())
    .filter(Boolean)
    .every((f) => (f.startsWith('!') ? !flags.includes(f.slice(1)) : flags.includes(f)));
}

const BOUND = /^#T(\d{2})-(\d{2})-(\d{4})_(\d{2}):(\d{2}):(\d{2})$/;

function readBound(text: string | undefined): number | undefined {
  const m = BOUND.exec((text ?? '').trim());
  if (!m) return undefined;
  const [, d, mo, y, h, mi, s] = m.map(Number) as number[];
  return new Date(y!, mo! - 1, d!, h!, mi!, s!).getTime();
}

function dateMatches(message: StoredMessage, filter: string): boolean {
  const [from, to] = filter.split('~');
  const low = readBound(from);
  const high = readBound(to);
  if (low === undefined || high === undefined) return false;
  const at = message.internalDate.getTime();
  // The upper bound names its last whole second.
  return at >= low && at < high + 1000;
}

function fieldTexts(info: MessageInfo, field: string): string[] {
  const body = [info.text ?? '', info.html ?? ''];
  switch (field) {
    case 'Subject':
      return [info.subject];
    case 'From':
      return [info.from];
    case 'To':
      return info.to;
    case 'Cc':
      return info.cc;
    case 'Body':
      return body;
    default:
      return [info.subject, info.from, ...info.to, ...info.cc, ...body];
  }
}

function matches(message: StoredMessage, query: SearchQuery): boolean {
  const info = describeMessage(message);
  if (query.fromFilter && !info.from.toLowerCase().includes(query.fromFilter.toLowerCase())) return false;
  const needle = query.filter.toLowerCase();
  switch (query.filterField) {
    case 'FLAGS':
      return flagsMatch(searchFlags(message, info), query.filter);
    case 'Date':
      return dateMatches(message, query.filter);
    case 'Attachment': {
      const wanted = parts(query.filter);
      return info.attachments.some((a) => wanted.some((w) => a.filename.toLowerCase().includes(w)));
    }
    case 'AttachmentContent':
      return info.attachments.some((a) => (a.text ?? '').toLowerCase().includes(needle));
    default:
      return fieldTexts(info, query.filterField).some((t) => t.toLowerCase().includes(needle));
  }
}

function searchedMailboxes(account: Account, names: string[]): Mailbox[] {
  const all = [...mailOf(account).mailboxes.values()].filter((m) => m.mailboxClass === '');
  if (names.includes('$AllMail')) return all;
  return all.filter((m) => names.includes(m.path));
}

export function findHits(account: Account, query: SearchQuery): Map<string, Hit[]> {
  const found = new Map<string, Hit[]>();
  for (const mailbox of searchedMailboxes(account, query.mailbox)) {
    const hits = mailbox.messages
      .filter((message) => matches(message, query))
      .map((message) => ({ mailbox: mailbox.path, message }));
    found.set(mailbox.path, hits);
  }
  return found;
}

/** A hit as the result records carry it. */
export function resultRecord(hit: Hit): object {
  const info = describeMessage(hit.message);
  return {
    uid: hit.message.uid,
    mailbox: hit.mailbox,
    From: info.from,
    To: info.to.join(', '),
    Subject: info.subject,
    Date: protocolDate(hit.message.internalDate),
    Size: hit.message.size,
    FLAGS: searchFlags(hit.message, info).join(','),
  };
}
