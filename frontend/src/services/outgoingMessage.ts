// What a composed message becomes before it goes to the server: the outgoing record, the
// transformations of the editor's HTML for mail (task lists, the plain-text alternative, the
// control characters a mail body must not carry) and the protocol's "EMail" element, from
// which the server writes the MIME message. Nothing here talks to the server; the sending
// service (sendService.ts) uploads, fetches and submits around it.
//
// HTML is only ever read with DOMParser, which builds an inert document: no script runs,
// nothing loads, whatever the text holds.

import { splitAddresses, wrapLongLines } from '../engine';
import { preparedElement, type PreparedElement } from '../session';
import { getAccountName, getDirectoryBooks, getPrefs, getRealName } from './prefs';

export type OutgoingAttachment =
  | {
      kind: 'storage';
      name: string;
      size: number;
      accountStoragePath: string;
      type?: string;
      subType?: string;
      disposition: 'attachment';
    }
  | { kind: 'message'; name: string; size: number; mailbox: string; UID: number }
  | {
      kind: 'part';
      name: string;
      size: number;
      mailbox: string;
      UID?: number;
      partId: string;
      contentID?: string;
      type?: string;
      subType?: string;
    }
  | {
      kind: 'upload';
      name: string;
      size: number;
      uploadId: string;
      type?: string;
      subType?: string;
      disposition: 'attachment';
    };

export interface OutgoingInlineImage {
  contentId: string;
  data: string;
  mimeType: string;
  uploadId?: string;
}

export interface OutgoingMessage {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  textBody: string;
  priority: 'high' | 'normal';
  requestReadReceipt: boolean;
  requestDeliveryReceipt: boolean;
  signMessage: boolean;
  encryptMessage: boolean;
  draftUID?: number;
  draftMailbox?: string;
  attachments?: OutgoingAttachment[];
  inlineImages?: OutgoingInlineImage[];
  inReplyTo?: string;
  references?: string;
  fromEmail?: string;
  fromRealName?: string;
  sendAsSentBox?: string;
}

const MIME_BY_EXTENSION: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  bmp: 'image/bmp',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  tiff: 'image/tiff',
  tif: 'image/tiff',
  pdf: 'application/pdf',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xls: 'application/vnd.ms-excel',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  odt: 'application/vnd.oasis.opendocument.text',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
  odp: 'application/vnd.oasis.opendocument.presentation',
  rtf: 'application/rtf',
  txt: 'text/plain',
  csv: 'text/csv',
  zip: 'application/zip',
  rar: 'application/x-rar-compressed',
  '7z': 'application/x-7z-compressed',
  tar: 'application/x-tar',
  gz: 'application/gzip',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  m4a: 'audio/mp4',
  mp4: 'video/mp4',
  avi: 'video/x-msvideo',
  mov: 'video/quicktime',
  mkv: 'video/x-matroska',
  webm: 'video/webm',
  html: 'text/html',
  htm: 'text/html',
  css: 'text/css',
  js: 'application/javascript',
  json: 'application/json',
  xml: 'application/xml',
};

/** The MIME type a file name's extension stands for, or undefined. */
export function mimeTypeByExtension(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? undefined : MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()];
}

/** A "type/subtype" text as its two halves; undefined for anything else. */
export function splitMimeType(type: string | undefined): { type: string; subType: string } | undefined {
  const slash = type ? type.indexOf('/') : -1;
  if (!type || slash <= 0 || slash === type.length - 1) return undefined;
  return { type: type.slice(0, slash), subType: type.slice(slash + 1) };
}

// ---------------------------------------------------------------------------------------------
// The editor's HTML, made fit for mail

function parseBody(html: string): Document {
  return new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, 'text/html');
}

const TASK_SYMBOL_STYLE = "font-family: 'Segoe UI Symbol', Arial Unicode MS, sans-serif;";

/** Task lists as plain lists with ballot boxes, which every mail reader shows. */
export function renderTaskListsForMail(html: string): string {
  if (!html.includes('taskList') && !html.includes('checkbox') && !html.includes('<label')) return html;
  const doc = parseBody(html);
  for (const list of Array.from(doc.querySelectorAll('ul[data-type="taskList"]'))) {
    for (const item of Array.from(list.children)) {
      if (item.tagName !== 'LI' || item.getAttribute('data-type') !== 'taskItem') continue;
      const checked = item.getAttribute('data-checked') === 'true';
      item.removeAttribute('data-type');
      item.removeAttribute('data-checked');
      const inner = Array.from(item.children).find((c) => c.tagName === 'DIV');
      const span = doc.createElement('span');
      span.setAttribute('style', TASK_SYMBOL_STYLE);
      span.textContent = (checked ? '☑' : '☐') + ' ';
      const content = doc.createElement('span');
      if (inner) content.innerHTML = inner.innerHTML;
      else content.textContent = item.textContent ?? '';
      item.replaceChildren(span, ...Array.from(content.childNodes));
    }
    list.removeAttribute('data-type');
    list.setAttribute('style', 'list-style: none; padding-left: 0;');
  }
  for (const box of Array.from(doc.querySelectorAll('input[type="checkbox"]'))) box.remove();
  for (const label of Array.from(doc.querySelectorAll('label'))) {
    if (label.childNodes.length === 0 || (label.textContent ?? '').trim() === '') {
      if (label.children.length === 0) label.remove();
    }
  }
  return doc.body.innerHTML;
}

const ENTITIES: Record<string, string> = {
  nbsp: ' ',
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  '#39': "'",
  rsquo: '\u2019',
  lsquo: '\u2018',
  rdquo: '\u201d',
  ldquo: '\u201c',
  mdash: '\u2014',
  ndash: '\u2013',
};

/** The plain-text alternative of a mail body. */
export function htmlToPlainText(html: string): string {
  let text = html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/p>/gi, '\n\n')
    .replace(/<\/(div|li|tr)>/gi, '\n')
    .replace(/<\/h[1-6]>/gi, '\n\n')
    .replace(
      /<a\s[^>]*href\s*=\s*(["'])(.*?)\1[^>]*>([^<]*)<\/a>/gi,
      (_all, _q, href: string, inner: string) => `${inner} (${href})`,
    )
    .replace(/<blockquote[^>]*>/gi, '\n> ')
    .replace(/<\/blockquote>/gi, '\n')
    .replace(/<li[^>]*>/gi, '• ')
    .replace(/<(ul|ol)(\s[^>]*)?>/gi, '\n')
    .replace(/☑/g, '[x]')
    .replace(/☐/g, '[ ]')
    .replace(/<hr[^>]*>/gi, '\n---\n')
    .replace(/<[^>]+>/g, '');
  text = text.replace(
    /&(nbsp|amp|lt|gt|quot|#39|rsquo|lsquo|rdquo|ldquo|mdash|ndash);/gi,
    (all, name: string) => {
      return ENTITIES[name.toLowerCase()] ?? all;
    },
  );
  return text
    .replace(/\n[ \t\r]*(\n[ \t\r]*){2,}/g, '\n\n')
    .replace(/[ \t]+/g, ' ')
    .trim();
}

// Control characters a mail body must not carry; line feed, carriage return and tab stay.
const CONTROL_CHARACTERS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;

/** Header values are single lines, whatever was pasted into a subject or a name. */
export function headerText(value: string): string {
  return value.replace(/[\r\n]+/g, ' ').replace(CONTROL_CHARACTERS, '');
}

// ---------------------------------------------------------------------------------------------
// A stored draft opened again, and the quote of a reply

/** A stored draft's body split into what the editor shows and the quoted original it kept. */
export function splitStoredDraft(body: string): { editor: string; quoted: string } {
  const doc = parseBody(body);
  const quotedElement = doc.querySelector('[data-plenx-quoted-body]');
  const quoted = quotedElement ? quotedElement.innerHTML : '';
  quotedElement?.remove();
  doc.querySelector('div.signature')?.remove();
  return { editor: doc.body.innerHTML, quoted };
}

/** The editor's HTML with the chosen signature and the kept quote, as it is sent. */
export function composeBodyHtml(editorHtml: string, signature: string, quoted: string): string {
  let html = editorHtml;
  if (signature) html += `<br><div class="signature">${signature}</div>`;
  if (quoted) html += `<br><div data-plenx-quoted-body="true">${quoted}</div>`;
  return html;
}

// ---------------------------------------------------------------------------------------------
// The "EMail" element

interface Recipient {
  address: string;
  realName?: string;
}

/** One entry of an address field as an address and an optional display name. */
export function parseRecipient(entry: string): Recipient | undefined {
  const text = entry.trim();
  if (!text) return undefined;
  const angle = /^\s*(?:"((?:[^"\\]|\\.)*)"|([^<]*?))\s*<([^<>]+)>\s*$/.exec(text);
  if (angle) {
    const name = (angle[1] ?? angle[2] ?? '').replace(/\\(.)/g, '$1').trim();
    return { address: angle[3]!.trim(), realName: name || undefined };
  }
  const stripped = text
    .replace(/^[^<]*</, '')
    .replace(/>.*$/, '')
    .trim();
  return { address: stripped.includes('@') ? stripped : text };
}

function recipientElements(name: string, field: string): PreparedElement[] {
  if (!field.trim()) return [];
  return splitAddresses(field)
    .map(parseRecipient)
    .filter((r): r is Recipient => !!r)
    .map((r) =>
      preparedElement(name, r.realName ? [['realName', headerText(r.realName)]] : [], headerText(r.address)),
    );
}

function mime(
  attrs: Array<[string, string | undefined]>,
  content?: string | PreparedElement[],
): PreparedElement {
  const present = attrs.filter((a): a is [string, string] => a[1] !== undefined && a[1] !== '');
  return preparedElement('MIME', present, content);
}

function bodyTree(message: OutgoingMessage): PreparedElement {
  const html = mime(
    [
      ['type', 'text'],
      ['subtype', 'html'],
      ['charset', 'utf-8'],
    ],
    message.body ?? '',
  );
  const plain = message.textBody
    ? mime(
        [
          ['type', 'text'],
          ['subtype', 'plain'],
          ['charset', 'utf-8'],
        ],
        message.textBody,
      )
    : undefined;
  const images = (message.inlineImages ?? []).filter((image) => image.uploadId);
  const alternative = (inner: PreparedElement): PreparedElement =>
    mime(
      [
        ['type', 'multipart'],
        ['subtype', 'alternative'],
      ],
      plain ? [plain, inner] : [inner],
    );
  let content: PreparedElement;
  if (images.length > 0) {
    const related = mime(
      [
        ['type', 'multipart'],
        ['subtype', 'related'],
      ],
      [
        html,
        ...images.map((image) =>
          mime([
            ['uploadID', image.uploadId],
            ['contentID', image.contentId],
            ['type', 'image'],
            ['disposition', 'inline'],
          ]),
        ),
      ],
    );
    content = alternative(related);
  } else if (plain && message.body) {
    content = alternative(html);
  } else if (message.body) {
    content = html;
  } else if (plain) {
    content = plain;
  } else {
    content = html;
  }
  const attachments = (message.attachments ?? []).map(attachmentElement);
  if (attachments.length === 0) return content;
  return mime(
    [
      ['type', 'multipart'],
      ['subtype', 'mixed'],
    ],
    [content, ...attachments],
  );
}

function attachmentElement(attachment: OutgoingAttachment): PreparedElement {
  switch (attachment.kind) {
    case 'upload':
      return mime([
        ['uploadID', attachment.uploadId],
        ['type', attachment.type],
        ['subtype', attachment.subType],
        ['disposition', attachment.disposition],
      ]);
    case 'message':
      return preparedElement('copyMIME', [
        ['folder', attachment.mailbox],
        ['UID', String(attachment.UID)],
      ]);
    case 'part': {
      const attrs: Array<[string, string]> = [['folder', attachment.mailbox]];
      if (attachment.UID !== undefined) attrs.push(['UID', String(attachment.UID)]);
      if (attachment.partId) attrs.push(['partID', attachment.partId]);
      return preparedElement('copyMIME', attrs);
    }
    case 'storage':
      return mime([
        ['fileName', attachment.accountStoragePath],
        ['type', attachment.type],
        ['subtype', attachment.subType],
        ['disposition-filename', headerText(attachment.name)],
      ]);
  }
}

function senderElements(message: OutgoingMessage): PreparedElement[] {
  const account = getAccountName();
  const realName = getRealName();
  const named = (name: string, address: string, display: string | undefined) =>
    preparedElement(name, display ? [['realName', headerText(display)]] : [], headerText(address));
  if (message.fromEmail) {
    return [named('From', message.fromEmail, message.fromRealName), named('Sender', account, realName)];
  }
  return [named('From', account, realName)];
}

/** The address books an encrypting server looks recipients' certificates up in. */
function addressBookAttributes(): Array<[string, string]> {
  const books = [
    getPrefs().ContactsBox || 'Contacts',
    ...getDirectoryBooks().map((book) => `(${String(book.name ?? '')})`),
  ];
  return books.map((book, i) => [i === 0 ? 'addressBook' : `addressBook${i}`, book]);
}

/**
 * The request content for a message: a wrapper whose only child is the "EMail" element.
 * The record's body and text body are wrapped and cleaned in place, as they are sent.
 */
export function buildEmailXml(message: OutgoingMessage): PreparedElement {
  message.body = wrapLongLines(message.body ?? '', 900).replace(CONTROL_CHARACTERS, '');
  if (message.textBody)
    message.textBody = wrapLongLines(message.textBody, 900).replace(CONTROL_CHARACTERS, '');
  const text = (name: string, value: string) => preparedElement(name, [], headerText(value));
  const children: PreparedElement[] = [
    text('X-Mailer', 'plenx'),
    ...recipientElements('To', message.to),
    ...recipientElements('Cc', message.cc),
    ...recipientElements('Bcc', message.bcc),
    text('Subject', message.subject ?? ''),
    text('MIME-Version', '1.0'),
  ];
  if (message.priority === 'high') children.push(text('X-Priority', '1'), text('Importance', 'high'));
  if (message.requestReadReceipt) children.push(text('Disposition-Notification-To', getAccountName()));
  if (message.requestDeliveryReceipt) children.push(text('Return-Receipt-To', getAccountName()));
  if (message.inReplyTo) children.push(text('In-Reply-To', message.inReplyTo));
  if (message.references) children.push(text('References', message.references));
  children.push(bodyTree(message), ...senderElements(message));

  let email = preparedElement('EMail', [['charset', 'utf-8']], children);
  if (message.encryptMessage) {
    const copy: PreparedElement = structuredClone(email);
    if (message.signMessage) copy.attributes.push(['sign', 'yes']);
    email = preparedElement(
      'EMail',
      [['charset', 'utf-8'], ['encrypt', 'yes'], ...addressBookAttributes()],
      [...children.filter((c) => c.name !== 'MIME'), copy],
    );
  } else if (message.signMessage) {
    email.attributes.push(['sign', 'yes']);
  }
  return preparedElement('root', [], [email]);
}
