// Message summaries for the cache tests: UID n arrived n minutes into 2026.
import type { Email } from '../../src/engine';

export function summary(uid: number, extra: Partial<Email> = {}): Email {
  return {
    uid: String(uid),
    folder: 'INBOX',
    from: `Sender ${uid} <s${uid}@example.com>`,
    to: 'anna@example.com',
    subject: `Message ${uid}`,
    date: new Date(Date.UTC(2026, 0, 1, 0, uid)),
    size: 1000 + uid,
    flags: [],
    hasAttachment: false,
    read: false,
    flagged: false,
    ...extra,
  };
}

/** Summaries with UIDs 1 to n. */
export const summaries = (n: number) => Array.from({ length: n }, (_, i) => summary(i + 1));
