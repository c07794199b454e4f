// Messages that clients hand over as an "EMail" element instead of MIME text: header fields
// as child elements, the content as nested "MIME" elements. Written to MIME text here so that
// they are kept like every other message. Parts that name an upload ("uploadID") or a part of
// a stored message ("copyMIME") take their content from the session through a `PartSource`;
// a part whose content cannot be found fails the whole message, so nothing is sent without it.
// Parts naming a file of the file storage ("fileName") take it from the sender's own storage,
// read with the sender's rights.
// An encrypted message carries its signed-or-plain copy as an inner "EMail"; this server does
// not encrypt, so it writes that copy's content under the outer headers.

import { randomBytes } from 'node:crypto';
import { ProtocolError } from '../protocol';
import { writeRequestElement, type RequestElement } from '../xml';
import { encodeHeaderText, formatAddress, guessContentType, parseAddressList } from './mime';

export interface PartContent {
  /** "type/subtype". */
  type: string;
  filename: string | undefined;
  data: Buffer;
}

export interface PartSource {
  upload(id: string): PartContent | undefined;
  /** A stored message (no part id) or one of its parts, by folder handle and UID. */
  stored(folder: string, uid: number, partId: string | undefined): PartContent | undefined;
  /** A file of the sender's file storage; throws when it cannot be read. */
  storage(path: string): PartContent;
}

const NO_PARTS: PartSource = {
  upload: () => undefined,
  stored: () => undefined,
  storage: () => {
    throw new ProtocolError('File not found');
  },
};

const ADDRESS_HEADERS = new Set([
  'From',
  'To',
  'Cc',
  'Bcc',
  'Reply-To',
  'Sender',
  'Disposition-Notification-To',
  'Return-Receipt-To',
]);

/** Header text never breaks the header block, whatever the client sent. */
function oneLine(text: string): string {
  return text.replace(/[\r\n]+/g, ' ').trim();
}

function addressText(el: RequestElement): string {
  const realName = el.attr('realName');
  const text = oneLine(el.text);
  if (realName) return formatAddress({ name: oneLine(realName), address: text });
  return parseAddressList(text).map(formatAddress).join(', ') || text;
}

function isAscii(text: string): boolean {
  return /^[\x20-\x7e]*$/.test(text);
}

/** A file name parameter: quoted when plain, in the RFC 2231 form otherwise. */
function nameParam(param: string, value: string): string {
  const clean = oneLine(value);
  if (isAscii(clean)) return `; ${param}="${clean.replace(/(["\\])/g, '\\$1')}"`;
  return `; ${param}*=utf-8''${encodeURIComponent(clean).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)}`;
}

function base64Lines(data: Buffer): string {
  return (data.toString('base64').match(/.{1,76}/g) ?? ['']).join('\r\n');
}

function leaf(
  contentType: string,
  data: Buffer,
  opts: { charset?: boolean; filename?: string; disposition?: string; contentId?: string },
): string {
  const headers = [
    `Content-Type: ${contentType}${opts.charset ? '; charset=utf-8' : ''}${opts.filename ? nameParam('name', opts.filename) : ''}`,
  ];
  const rfc822 = contentType.toLowerCase() === 'message/rfc822';
  if (!rfc822) headers.push('Content-Transfer-Encoding: base64');
  if (opts.disposition || opts.filename) {
    headers.push(
      `Content-Disposition: ${opts.disposition ?? 'attachment'}${opts.filename ? nameParam('filename', opts.filename) : ''}`,
    );
  }
  if (opts.contentId) headers.push(`Content-ID: <${oneLine(opts.contentId).replace(/^<|>$/g, '')}>`);
  const body = rfc822 ? data.toString('utf8') : base64Lines(data);
  return headers.join('\r\n') + '\r\n\r\n' + body;
}

function partText(el: RequestElement, source: PartSource): string | undefined {
  if (el.name === 'copyMIME') {
    const folder = el.attr('folder') ?? '';
    const uid = Number(el.attr('UID'));
    const partId = el.attr('partID') || undefined;
    const content = source.stored(folder, uid, partId);
    if (!content) throw new ProtocolError(`Unknown attached message ${folder} ${el.attr('UID') ?? ''}`);
    const filename = content.filename ?? (partId ? undefined : 'message.eml');
    return leaf(content.type, content.data, { filename, disposition: 'attachment' });
  }
  const type = (el.attr('type') ?? 'text').toLowerCase();
  const subtype = (el.attr('subtype') ?? 'plain').toLowerCase();
  if (type === 'multipart') {
    const parts = el.children
      .filter((c) => c.name === 'MIME' || c.name === 'copyMIME')
      .map((c) => partText(c, source))
      .filter((p): p is string => !!p);
    if (parts.length === 0) return undefined;
    const b = `----=_Part_${randomBytes(9).toString('hex')}`;
    return (
      `Content-Type: multipart/${subtype}; boundary="${b}"\r\n\r\n` +
      parts.map((p) => `--${b}\r\n${p}\r\n`).join('') +
      `--${b}--\r\n`
    );
  }
  const uploadId = el.attr('uploadID');
  const options = {
    disposition: el.attr('disposition') || undefined,
    contentId: el.attr('contentID') || undefined,
  };
  if (uploadId !== undefined) {
    const upload = source.upload(uploadId);
    if (!upload) throw new ProtocolError(`Unknown upload ${uploadId}`);
    const given = el.attr('type') && el.attr('subtype') ? `${type}/${subtype}` : undefined;
    const contentType = given ?? (upload.type !== 'application/octet-stream' ? upload.type : undefined);
    const filename = el.attr('Disposition-filename') ?? upload.filename;
    return leaf(contentType ?? guessContentType(filename ?? ''), upload.data, { ...options, filename });
  }
  const storagePath = el.attr('fileName');
  if (storagePath !== undefined) {
    const file = source.storage(storagePath);
    const filename = el.attr('disposition-filename') ?? file.filename;
    const given = el.attr('type') && el.attr('subtype') ? `${type}/${subtype}` : undefined;
    return leaf(given ?? file.type, file.data, { disposition: 'attachment', filename });
  }
  if (el.children.some((c) => c.name === 'MIME' || c.name === 'copyMIME')) return undefined;
  // A part holding elements (the Subscribe request of a share notification) carries them as XML.
  const content = el.children.length > 0 ? el.children.map(writeRequestElement).join('') : el.text;
  const filename = el.attr('Disposition-filename') ?? el.attr('Type-name');
  return leaf(`${type}/${subtype}`, Buffer.from(content, 'utf8'), { ...options, charset: true, filename });
}

export function buildFromElement(email: RequestElement, source: PartSource = NO_PARTS): string {
  const headers: string[] = [];
  const grouped = new Map<string, string[]>();
  for (const child of email.children) {
    if (child.name === 'MIME' || child.name === 'copyMIME' || child.name === 'EMail') continue;
    const value = ADDRESS_HEADERS.has(child.name)
      ? addressText(child)
      : encodeHeaderText(oneLine(child.text));
    if (!value) continue;
    const list = grouped.get(child.name) ?? [];
    list.push(value);
    grouped.set(child.name, list);
  }
  for (const [name, values] of grouped) {
    headers.push(`${name}: ${ADDRESS_HEADERS.has(name) ? values.join(', ') : values[0]}`);
  }
  if (!grouped.has('MIME-Version')) headers.push('MIME-Version: 1.0');
  const inner = email.children.find((c) => c.name === 'EMail');
  const holder = inner ?? email;
  const root = holder.children.find((c) => c.name === 'MIME');
  const content = (root && partText(root, source)) ?? 'Content-Type: text/plain; charset=utf-8\r\n\r\n';
  return headers.join('\r\n') + '\r\n' + content;
}
