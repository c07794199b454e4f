// How a reply, a reply to all and a forward are made from an opened message: recipients,
// subject, the original body with its inline parts pointed at their download addresses, the
// attachments a forward carries along, and the quote a reply shows above the original.

import { splitAddresses, type EmailAttachment, type EmailBodyContent } from '../engine';
import { t } from '../i18n';
import { messagePartUrl } from '../services/mailService';
import { escapeHtml, plainTextToHtml, replaceCidReferences, sanitizeEmailHtml } from '../utils/emailHtml';
import type { ForwardAttachment, ReplyContext } from './composerWindows';

/** An opened message, with the parsed recipient lists when the summary carried them. */
export type ReplySource = Pick<EmailBodyContent, 'uid' | 'folder' | 'from' | 'to' | 'subject' | 'date'> &
  Partial<Pick<EmailBodyContent, 'cc' | 'messageId' | 'references' | 'htmlBody' | 'textBody'>> & {
    attachments?: EmailAttachment[];
    toList?: string[];
    ccList?: string[];
  };

/** Address texts ("Name <address>" or bare addresses) of a list as a person writes it. */
export function splitAddressList(text: string | undefined | null): string[] {
  if (!text || text.trim() === '') return [];
  return splitAddresses(text)
    .map((a) => a.trim())
    .filter((a) => a !== '');
}

/** The address of an address text, lower-cased: what stands in angle brackets, else the text. */
export function bareAddress(text: string): string {
  const m = /<([^<>]*)>\s*$/.exec(text);
  return (m ? m[1]! : text).trim().replace(/^"|"$/g, '').toLowerCase();
}

/** The subject with the prefix in front, unless it already starts with that prefix. */
export function prefixedSubject(prefix: string, subject: string): string {
  const s = subject ?? '';
  return s.toLowerCase().startsWith(prefix.toLowerCase()) ? s : `${prefix} ${s}`;
}

/** The sender as a recipient: a display name holding "," or ";" goes in double quotes. */
export function replyAddress(from: string): string {
  const text = (from ?? '').trim();
  if (text.startsWith('"')) return text;
  const m = /^(.*?)\s*<([^<>]*)>$/.exec(text);
  if (!m) return text;
  const name = m[1]!;
  return /[,;]/.test(name) ? `"${name}" <${m[2]}>` : text;
}

/**
 * Everyone a reply to all goes to in Cc: the original's To and then its Cc, without the
 * user's own addresses. Only whole addresses count, so another person whose address merely
 * contains the user's ("joann@…" beside "ann@…") stays.
 */
export function replyAllCc(message: ReplySource, ownAddresses: readonly string[]): string[] {
  const own = new Set(ownAddresses.map((a) => bareAddress(a)).filter((a) => a !== ''));
  const to = message.toList ?? splitAddressList(message.to);
  const cc = message.ccList ?? splitAddressList(message.cc);
  const out: string[] = [];
  const seen = new Set<string>();
  for (const entry of [...to, ...cc]) {
    const key = bareAddress(entry);
    if (own.has(key) || seen.has(key)) continue;
    seen.add(key);
    out.push(entry);
  }
  return out;
}

/**
 * The original body for quoting or forwarding, as HTML: its inline parts at their download
 * addresses; a message with only a text body gets that text as HTML, its lines kept.
 */
export function originalBody(message: ReplySource): string {
  if (message.htmlBody) {
    const mailbox = message.folder || 'INBOX';
    const parts = (message.attachments ?? [])
      .filter((a) => a.contentID)
      .map((a) => ({
        contentID: a.contentID,
        address: messagePartUrl(mailbox, message.uid, a.partId, a.filename),
      }));
    return replaceCidReferences(message.htmlBody, parts);
  }
  return message.textBody ? plainTextToHtml(message.textBody) : '';
}

/** What a forward carries along: every attachment that is not shown inside the body. */
export function forwardAttachments(message: ReplySource): ForwardAttachment[] {
  return (message.attachments ?? [])
    .filter((a) => a.disposition !== 'inline')
    .map((a) => ({
      partId: a.partId,
      name: a.filename,
      size: a.size,
      type: a.type,
      ...(a.contentID ? { contentId: a.contentID } : {}),
      mailbox: message.folder || 'INBOX',
      uid: message.uid,
    }));
}

export function replySubject(subject: string): string {
  return prefixedSubject(t('compose.replyPrefix'), subject);
}

export function forwardSubject(subject: string): string {
  return prefixedSubject(t('compose.forwardPrefix'), subject);
}

function formatDate(date: Date | string): string {
  const d = date instanceof Date ? date : new Date(date);
  return Number.isNaN(d.getTime()) ? String(date) : d.toLocaleString();
}

/** The quote a reply shows: who wrote when, then the original body under the mail profile. */
export function replyQuote(reply: ReplyContext): string {
  const header = `On ${escapeHtml(formatDate(reply.date))}, ${escapeHtml(reply.from)} wrote:`;
  return (
    '<div style="border-left: 2px solid #ccc; padding-left: 10px; margin-left: 5px; color: #666;">' +
    `<p>${header}</p>${sanitizeEmailHtml(reply.body)}</div>`
  );
}
