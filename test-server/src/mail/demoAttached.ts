// Demo messages that carry another message whole (message/rfc822): one whose attached message
// shows inline images by content id in both reference forms, carries a file of its own and
// tries to run script, and one whose attached message was dated in the protocol's compact form
// by the program that wrote it.

import { pngAttachment } from '../png';
import type { Address, MessageSeed } from './mime';

const ME: Address = { name: 'Demo User', address: 'demo@example.com' };
const HOUR = 3_600_000;

/** The subjects the messages and their attached messages carry. */
export const ATTACHED_DEMO = {
  imagesOuter: 'Fwd: Quarterly chart',
  imagesInner: 'Quarterly chart',
  compactDateOuter: 'Fwd: Old invoice',
  compactDateInner: 'Invoice 2026-001',
  /** The attached message's date as its writer put it: 18 January 2026, 20:15:47 local time. */
  compactDate: '20260118T201547',
} as const;

function compactDateMessage(): string {
  return [
    'From: Billing <billing@shop.example.com>',
    'To: Demo User <demo@example.com>',
    `Subject: ${ATTACHED_DEMO.compactDateInner}`,
    `Date: ${ATTACHED_DEMO.compactDate}`,
    'Message-ID: <invoice-2026-001@shop.example.com>',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Your invoice 2026-001 is attached to our records.',
    '',
  ].join('\r\n');
}

export function attachedMessageDemos(now: number): MessageSeed[] {
  return [
    {
      from: { name: 'Ann Archer', address: 'ann@example.com' },
      to: [ME],
      subject: ATTACHED_DEMO.imagesOuter,
      date: new Date(now - 45 * 60_000),
      text: 'Here is the chart mail from last week.',
      attachedMessage: {
        from: { name: 'Charts Team', address: 'charts@example.com' },
        to: [{ name: 'Ann Archer', address: 'ann@example.com' }],
        cc: [{ name: 'Bob Baker', address: 'bob@example.com' }],
        subject: ATTACHED_DEMO.imagesInner,
        date: new Date(now - 7 * 24 * HOUR),
        html:
          '<h2>Quarterly chart</h2>' +
          '<p><img data-image="plain" src="cid:chart@charts.example.com" alt="chart"></p>' +
          '<p><img data-image="brackets" src="cid:<logo@charts.example.com>" alt="logo"></p>' +
          `<img src=x onerror="parent.postMessage('pwned-eml-handler','*')">` +
          `<script>parent.postMessage('pwned-eml-script','*')</script>` +
          '<p><a data-link="script" href="javascript:parent.postMessage(\'pwned-eml-link\',\'*\')">details</a></p>',
        attachments: [
          pngAttachment('chart.png', 'chart@charts.example.com'),
          pngAttachment('logo.png', 'logo@charts.example.com'),
          { filename: 'figures.txt', content: 'Q1 10\nQ2 12\nQ3 15\n' },
        ],
      },
    },
    {
      from: { name: 'Bob Baker', address: 'bob@example.com' },
      to: [ME],
      subject: ATTACHED_DEMO.compactDateOuter,
      date: new Date(now - 50 * 60_000),
      text: 'The invoice mail, as the shop sent it.',
      attachedMessage: { raw: compactDateMessage(), subject: ATTACHED_DEMO.compactDateInner },
    },
  ];
}
