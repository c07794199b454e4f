// What a search command finds in an account's mail: the result records of the messages whose
// chosen field holds the filter (case-insensitive), or whose flags match a "FLAGS" filter
// ("Flagged", "!Seen", … joined with ",", all of which must hold).

import { describeMessage } from '../mail/control';
import { mailOf, type Mailbox, type StoredMessage } from '../mail/model';
import { protocolDate } from '../mail/render';
import type { Account } from '../store';

export interface SearchQuery {
  filter: string;
  filterField: string;
  mailbox: string[];
}

export interface Hit {
  mailbox: string;
  message: StoredMessage;
}

export function readQuery(value: unknown): SearchQuery {
  const q = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const mailbox = Array.isArray(q.mailbox) ? q.mailbox.map(String) : ['$AllMail'];
  return { filter: String(q.filter ?? ''), filterField: String(q.filterField ?? ''), mailbox };
}

function flagsMatch(message: StoredMessage, filter: string): boolean {
  return filter
    .split(',')
    .map((f) => f.trim())
    .filter(Boolean)
    .every((f) => (f.startsWith('!') ? !message.flags.includes(f.slice(1)) : message.flags.includes(f)));
}

function fieldTexts(message: StoredMessage, field: string): string[] {
  const info = describeMessage(message);
  const body = [info.text ?? '', info.html ?? ''];
  switch (field) {
    case 'Subject':
      return [info.subject];
    case 'From':
      return [info.from];
    case 'To':
      return info.to;
    case 'Body':
      return body;
    case 'Attachment':
      return info.attachments.map((a) => a.filename);
    default:
      return [info.subject, info.from, ...info.to, ...info.cc, ...body];
  }
}

function searchedMailboxes(account: Account, names: string[]): Mailbox[] {
  const all = [...mailOf(account).mailboxes.values()].filter((m) => m.mailboxClass === '');
  if (names.includes('$AllMail')) return all;
  return all.filter((m) => names.includes(m.path));
}

export function findHits(account: Account, query: SearchQuery): Map<string, Hit[]> {
  const found = new Map<string, Hit[]>();
  const needle = query.filter.toLowerCase();
  for (const mailbox of searchedMailboxes(account, query.mailbox)) {
    const hits = mailbox.messages
      .filter((message) =>
        query.filterField === 'FLAGS'
          ? flagsMatch(message, query.filter)
          : fieldTexts(message, query.filterField).some((t) => t.toLowerCase().includes(needle)),
      )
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
    FLAGS: hit.message.flags.join(','),
  };
}
