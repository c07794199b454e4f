// An attached message's date as its writer put it, and the message record that answering or
// forwarding it starts from.

import { describe, expect, it } from 'vitest';
import type { EmailAttachment } from '../../src/engine';
import { innerMessageDate, innerMessageRecord } from '../../src/views/mail/attachedMessage';

const NOW = new Date(2030, 0, 1, 12, 0, 0);
const now = () => NOW;

describe('the date of an attached message', () => {
  it.each([
    ['a mail date', 'Sun, 18 Jan 2026 20:15:47 +0000', new Date(Date.UTC(2026, 0, 18, 20, 15, 47))],
    ['a compact protocol date, in local time', '20260118T201547', new Date(2026, 0, 18, 20, 15, 47)],
    [
      'a compact protocol date with Z, in UTC',
      '20260118T201547Z',
      new Date(Date.UTC(2026, 0, 18, 20, 15, 47)),
    ],
    ['a compact date with blanks around it', '  20260118T201547 ', new Date(2026, 0, 18, 20, 15, 47)],
    ['a compact date too short to be read as one', '20260118T2015', NOW],
    ['a long text with a T that is no date', 'Tomorrow at noon sharp', NOW],
    ['a compact date with an impossible month', '20261318T201547', NOW],
    ['a compact date with month 00', '20260018T201547', NOW],
    ['a compact date with 30 February', '20260230T201547', NOW],
    ['no date', '', NOW],
  ])('%s', (_name, text, expected) => {
    expect(innerMessageDate(text, now).getTime()).toBe(expected.getTime());
  });
});

describe('the record of an attached message', () => {
  const attachment: EmailAttachment = {
    partId: '2',
    filename: 'Quarterly chart.eml',
    type: 'message/rfc822',
    size: 4321,
    innerEmail: {
      subject: 'Quarterly chart',
      from: 'Charts <charts@example.com>',
      to: 'ann@example.com',
      cc: 'bob@example.com',
      date: '20260118T201547',
      htmlBody: '<p>chart</p>',
      textBody: 'chart',
      attachments: [{ partId: '2.2', filename: 'figures.txt', type: 'text/plain', size: 12 }],
    },
  };

  it('is the inner message under the outer folder and UID, read and unflagged', () => {
    expect(innerMessageRecord(attachment, 'Work', '17')).toEqual({
      uid: '17',
      folder: 'Work',
      from: 'Charts <charts@example.com>',
      to: 'ann@example.com',
      cc: 'bob@example.com',
      subject: 'Quarterly chart',
      date: new Date(2026, 0, 18, 20, 15, 47),
      size: 4321,
      read: true,
      flagged: false,
      hasAttachment: true,
      flags: [],
      htmlBody: '<p>chart</p>',
      textBody: 'chart',
      attachments: attachment.innerEmail!.attachments,
      headers: {},
    });
  });

  it('has empty texts and no attachment when the attached part holds no message', () => {
    const record = innerMessageRecord({ ...attachment, innerEmail: undefined }, 'INBOX', '3');
    expect(record).toMatchObject({ from: '', to: '', subject: '', hasAttachment: false, attachments: [] });
  });
});
