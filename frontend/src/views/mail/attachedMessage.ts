// What the viewer of an attached message makes of it: when it was written, the message record
// the composer answers or forwards, and its body. The inner message has no folder or UID of its own: its parts are downloaded through the
// outer message, under the outer folder and UID with the inner part's id.

import type { EmailAttachment, InnerEmail } from '../../engine';
import type { ReplySource } from '../../stores/composeReplies';
import { messageBody } from './messageBody';
import type { BodyChoice } from './viewerModel';
import { parseProtocolDate } from '../../utils/protocolDate';

/**
 * The inner "Date" header as a date: a mail date, else a protocol date ("20260118T201547"),
 * else the current time.
 */
export function innerMessageDate(text: string | undefined, now: () => Date = () => new Date()): Date {
  const raw = (text ?? '').trim();
  if (raw !== '') {
    const mailDate = new Date(raw);
    if (Number.isFinite(mailDate.getTime())) return mailDate;
    if (raw.length >= 15 && raw.includes('T')) {
      const protocol = parseProtocolDate(raw);
      if (protocol) return protocol;
    }
  }
  return now();
}

/** The inner message as a message record: what replying to or forwarding it starts from. */
export function innerMessageRecord(
  attachment: EmailAttachment,
  folder: string,
  uid: string,
): ReplySource & Record<string, unknown> {
  const inner: Partial<InnerEmail> = attachment.innerEmail ?? {};
  const attachments = inner.attachments ?? [];
  return {
    uid,
    folder,
    from: inner.from ?? '',
    to: inner.to ?? '',
    cc: inner.cc,
    subject: inner.subject ?? '',
    date: innerMessageDate(inner.date),
    size: attachment.size,
    read: true,
    flagged: false,
    hasAttachment: attachments.length > 0,
    flags: [],
    htmlBody: inner.htmlBody ?? '',
    textBody: inner.textBody ?? '',
    attachments,
    headers: {},
  };
}

/** The inner body: its inline parts at their addresses under the outer message, sanitised. */
export function innerMessageBody(attachment: EmailAttachment, folder: string, uid: string): BodyChoice {
  const inner = attachment.innerEmail;
  return messageBody(
    {
      uid,
      htmlBody: inner?.htmlBody,
      textBody: inner?.textBody,
      attachments: inner?.attachments,
    },
    folder,
  );
}
