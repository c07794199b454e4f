// Reading and writing Internet messages. The server keeps every message as its MIME text and
// answers element trees decoded from it, as the groupware server does; seeds and the tests
// describe messages as records that are written to MIME text here first, so seeded and
// submitted messages take the same road.

import { randomBytes } from 'node:crypto';

export interface Address {
  name?: string;
  address: string;
}

export interface MimeEntity {
  headers: Array<[string, string]>;
  type: string;
  subtype: string;
  /** Content-Type parameters, names in lower case, values decoded. */
  params: Record<string, string>;
  disposition?: string;
  dispositionParams: Record<string, string>;
  contentId?: string;
  /** The decoded body of a leaf part. */
  body: Buffer;
  /** The decoded text of a text part. */
  text?: string;
  parts: MimeEntity[];
  /** The message inside a message/rfc822 part. */
  message?: MimeEntity;
}

// ---------------------------------------------------------------------------------------------
// Reading

function splitHeaderBody(raw: string): [string, string] {
  const m = /\r?\n\r?\n/.exec(raw);
  if (!m) return [raw, ''];
  return [raw.slice(0, m.index), raw.slice(m.index + m[0].length)];
}

function parseHeaderBlock(block: string): Array<[string, string]> {
  const headers: Array<[string, string]> = [];
  for (const line of block.split(/\r?\n/)) {
    if (/^[ \t]/.test(line) && headers.length > 0) {
      headers[headers.length - 1]![1] += ' ' + line.trim();
      continue;
    }
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
  }
  return headers;
}

export function headerValue(entity: MimeEntity, name: string): string | undefined {
  const lower = name.toLowerCase();
  return entity.headers.find(([n]) => n.toLowerCase() === lower)?.[1];
}

function decodeCharset(bytes: Buffer, charset: string | undefined): string {
  const label = (charset ?? 'utf-8').trim().toLowerCase() || 'utf-8';
  try {
    return new TextDecoder(label).decode(bytes);
  } catch {
    return bytes.toString('utf8');
  }
}

/** Encoded words (RFC 2047) in a header value. */
export function decodeEncodedWords(value: string): string {
  // White space between two encoded words is not part of the text.
  const joined = value.replace(/(=\?[^?]+\?[bBqQ]\?[^?]*\?=)\s+(?==\?)/g, '$1');
  return joined.replace(
    /=\?([^?]+)\?([bBqQ])\?([^?]*)\?=/g,
    (_all, charset: string, enc: string, data: string) => {
      const bytes =
        enc.toUpperCase() === 'B'
          ? Buffer.from(data, 'base64')
          : Buffer.from(
              data
                .replace(/_/g, ' ')
                .replace(/=([0-9A-Fa-f]{2})/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16))),
              'latin1',
            );
      return decodeCharset(bytes, charset.split('*')[0]);
    },
  );
}

/** A structured header value: the first token and its parameters (RFC 2045, with RFC 2231). */
export function parseParameterised(value: string): { value: string; params: Record<string, string> } {
  const pieces: string[] = [];
  let current = '';
  let quoted = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (c === '\\' && quoted && i + 1 < value.length) {
      current += value[++i];
      continue;
    }
    if (c === '"') quoted = !quoted;
    if (c === ';' && !quoted) {
      pieces.push(current);
      current = '';
    } else current += c;
  }
  pieces.push(current);
  const params: Record<string, string> = {};
  const continued: Record<string, Array<{ index: number; text: string; encoded: boolean }>> = {};
  for (const piece of pieces.slice(1)) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    let name = piece.slice(0, eq).trim().toLowerCase();
    let text = piece.slice(eq + 1).trim();
    if (text.startsWith('"') && text.endsWith('"') && text.length >= 2) text = text.slice(1, -1);
    const m = /^([^*]+)\*(\d+)?(\*)?$/.exec(name);
    if (m) {
      name = m[1]!;
      (continued[name] ??= []).push({
        index: Number(m[2] ?? 0),
        text,
        encoded: !!m[3] || m[2] === undefined,
      });
      continue;
    }
    params[name] = decodeEncodedWords(text);
  }
  for (const [name, list] of Object.entries(continued)) {
    list.sort((a, b) => a.index - b.index);
    let charset = 'utf-8';
    const bytes: Buffer[] = [];
    list.forEach((entry, i) => {
      let text = entry.text;
      if (entry.encoded) {
        if (i === 0) {
          const parts = text.split("'");
          if (parts.length >= 3) {
            charset = parts[0] || 'utf-8';
            text = parts.slice(2).join("'");
          }
        }
        bytes.push(
          Buffer.from(
            text.replace(/%([0-9A-Fa-f]{2})/g, (_m, h: string) => String.fromCharCode(parseInt(h, 16))),
            'latin1',
          ),
        );
      } else {
        bytes.push(Buffer.from(text, 'utf8'));
      }
    });
    params[name] = decodeCharset(Buffer.concat(bytes), charset);
  }
  return { value: pieces[0]!.trim(), params };
}

function decodeQuotedPrintable(text: string): Buffer {
  const soft = text.replace(/=\r?\n/g, '');
  const out: number[] = [];
  for (let i = 0; i < soft.length; i++) {
    const c = soft.charCodeAt(i);
    if (c === 0x3d && /^[0-9A-Fa-f]{2}$/.test(soft.slice(i + 1, i + 3))) {
      out.push(parseInt(soft.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (c < 0x80) {
      out.push(c);
    } else {
      // A character the sender did not encode: keep its UTF-8 bytes.
      out.push(...Buffer.from(soft[i]!, 'utf8'));
    }
  }
  return Buffer.from(out);
}

function rawBytes(text: string, charset: string | undefined): Buffer {
  // 8-bit text arrives as characters already; only a legacy charset with byte-valued
  // characters is taken byte by byte.
  const label = (charset ?? '').toLowerCase();
  if (label && label !== 'utf-8' && label !== 'utf8' && /^[\x00-\xff]*$/.test(text)) {
    return Buffer.from(text, 'latin1');
  }
  return Buffer.from(text, 'utf8');
}

function splitMultipart(body: string, boundary: string): string[] {
  const parts: string[] = [];
  const lines = body.split(/\r?\n/);
  let current: string[] | undefined;
  for (const line of lines) {
    const trimmed = line.trimEnd();
    if (trimmed === `--${boundary}--`) {
      if (current) parts.push(current.join('\r\n'));
      current = undefined;
      break;
    }
    if (trimmed === `--${boundary}`) {
      if (current) parts.push(current.join('\r\n'));
      current = [];
      continue;
    }
    current?.push(line);
  }
  if (current) parts.push(current.join('\r\n'));
  return parts;
}

export function parseMime(raw: string): MimeEntity {
  const [block, body] = splitHeaderBody(raw);
  const headers = parseHeaderBlock(block);
  const find = (name: string) => headers.find(([n]) => n.toLowerCase() === name)?.[1];
  const ct = parseParameterised(find('content-type') ?? 'text/plain; charset=us-ascii');
  const [type = 'text', subtype = 'plain'] = ct.value
    .toLowerCase()
    .split('/')
    .map((s) => s.trim());
  const cd = find('content-disposition');
  const disp = cd ? parseParameterised(cd) : undefined;
  const cid = find('content-id');
  const entity: MimeEntity = {
    headers,
    type: type || 'text',
    subtype: subtype || 'plain',
    params: ct.params,
    disposition: disp?.value.toLowerCase() || undefined,
    dispositionParams: disp?.params ?? {},
    contentId: cid ? cid.trim().replace(/^<|>$/g, '') : undefined,
    body: Buffer.alloc(0),
    parts: [],
  };
  if (entity.type === 'multipart' && ct.params.boundary) {
    entity.parts = splitMultipart(body, ct.params.boundary).map(parseMime);
    return entity;
  }
  const encoding = (find('content-transfer-encoding') ?? '7bit').toLowerCase().trim();
  if (encoding === 'base64') entity.body = Buffer.from(body.replace(/[^A-Za-z0-9+/=]/g, ''), 'base64');
  else if (encoding === 'quoted-printable') entity.body = decodeQuotedPrintable(body);
  else entity.body = rawBytes(body, ct.params.charset);
  if (entity.type === 'message' && entity.subtype === 'rfc822') {
    entity.message = parseMime(entity.body.toString('utf8'));
  } else if (entity.type === 'text') {
    entity.text = decodeCharset(entity.body, ct.params.charset);
  }
  return entity;
}

/** Address lists: commas inside quotes, comments and angle brackets do not split. */
export function parseAddressList(value: string | undefined): Address[] {
  if (!value) return [];
  const items: string[] = [];
  let current = '';
  let quoted = false;
  let angle = false;
  let depth = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (c === '\\' && quoted) {
      current += c + (value[++i] ?? '');
      continue;
    }
    if (c === '"' && !angle) quoted = !quoted;
    else if (!quoted && c === '<') angle = true;
    else if (!quoted && c === '>') angle = false;
    else if (!quoted && !angle && c === '(') depth++;
    else if (!quoted && !angle && c === ')') depth = Math.max(0, depth - 1);
    if (c === ',' && !quoted && !angle && depth === 0) {
      items.push(current);
      current = '';
    } else current += c;
  }
  items.push(current);
  const out: Address[] = [];
  for (let item of items) {
    item = item.trim();
    // A group ("Team: a@example.com, b@example.com;") lists its members after the colon.
    const group = /^[^"<@]*:(.*)$/.exec(item);
    if (group) item = group[1]!.trim();
    item = item.replace(/;$/, '').trim();
    if (!item) continue;
    const m = /^(.*)<([^>]*)>\s*$/.exec(item);
    if (m) {
      let name = m[1]!.trim();
      if (name.startsWith('"') && name.endsWith('"') && name.length >= 2)
        name = name.slice(1, -1).replace(/\\(.)/g, '$1');
      name = decodeEncodedWords(name);
      out.push(name ? { name, address: m[2]!.trim() } : { address: m[2]!.trim() });
    } else {
      const comment = /\(([^)]*)\)/.exec(item);
      const address = item.replace(/\([^)]*\)/g, '').trim();
      if (!address.includes('@')) continue;
      out.push(comment?.[1] ? { name: decodeEncodedWords(comment[1]), address } : { address });
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

export interface AttachmentSeed {
  filename: string;
  /** "type/subtype"; guessed from the file name when absent. */
  contentType?: string;
  /** Text, or Base64 of the bytes when `base64` is set. */
  content: string;
  base64?: boolean;
  /** Shown inside the HTML body by its content id. */
  inline?: boolean;
  contentId?: string;
}

/** A message as seeds and tests describe it. */
export interface MessageSeed {
  /** A ready MIME text; the other fields are then ignored. */
  raw?: string;
  from?: string | Address;
  to?: Array<string | Address> | string | Address;
  cc?: Array<string | Address> | string | Address;
  bcc?: Array<string | Address> | string | Address;
  replyTo?: string | Address;
  subject?: string;
  /** Sending date; also the arrival date unless `internalDate` is given. ISO text or Date. */
  date?: string | Date;
  internalDate?: string | Date;
  messageId?: string;
  inReplyTo?: string;
  references?: string;
  text?: string;
  html?: string;
  attachments?: AttachmentSeed[];
  /** A message attached whole (message/rfc822). */
  attachedMessage?: MessageSeed;
  /** An iCalendar text sent as text/calendar beside the bodies. */
  calendar?: { method: string; ics: string };
  /** Signed (multipart/signed) or encrypted (application/pkcs7-mime) with S/MIME. */
  smime?: 'signed' | 'encrypted';
  flags?: string[];
  /** The message colour the server keeps beside the flags ("X-Color"). */
  color?: string;
  headers?: Record<string, string>;
}

const TYPES_BY_EXTENSION: Record<string, string> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  txt: 'text/plain',
  csv: 'text/csv',
  ics: 'text/calendar',
  zip: 'application/zip',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  odt: 'application/vnd.oasis.opendocument.text',
  eml: 'message/rfc822',
};

export function guessContentType(filename: string): string {
  const ext = filename.toLowerCase().split('.').pop() ?? '';
  return TYPES_BY_EXTENSION[ext] ?? 'application/octet-stream';
}

const isAscii = (s: string) => /^[\x20-\x7e]*$/.test(s);

/** A header text, as encoded words where it is not plain ASCII. */
export function encodeHeaderText(text: string): string {
  if (isAscii(text)) return text;
  // Split into words of at most 45 bytes so no encoded word grows past the line limit.
  const words: string[] = [];
  let chunk = '';
  for (const ch of text) {
    if (Buffer.byteLength(chunk + ch, 'utf8') > 45) {
      words.push(chunk);
      chunk = '';
    }
    chunk += ch;
  }
  if (chunk) words.push(chunk);
  return words.map((w) => `=?UTF-8?B?${Buffer.from(w, 'utf8').toString('base64')}?=`).join('\r\n ');
}

export function toAddress(value: string | Address): Address {
  if (typeof value !== 'string') return value;
  return parseAddressList(value)[0] ?? { address: value };
}

export function formatAddress(a: Address): string {
  if (!a.name) return a.address;
  if (!isAscii(a.name)) return `${encodeHeaderText(a.name)} <${a.address}>`;
  const name = /[",;:<>@()[\]\\.]/.test(a.name) ? `"${a.name.replace(/(["\\])/g, '\\$1')}"` : a.name;
  return `${name} <${a.address}>`;
}

function addressList(value: MessageSeed['to']): Address[] {
  if (value === undefined) return [];
  const list = Array.isArray(value) ? value : [value];
  return list.map(toAddress);
}

function encodeQuotedPrintable(text: string): string {
  const lines = text.replace(/\r?\n/g, '\n').split('\n');
  return lines
    .map((line) => {
      let out = '';
      let length = 0;
      const bytes = Buffer.from(line, 'utf8');
      for (let i = 0; i < bytes.length; i++) {
        const b = bytes[i]!;
        const last = i === bytes.length - 1;
        const literal =
          b >= 33 && b <= 126 && b !== 61 ? String.fromCharCode(b) : b === 32 && !last ? ' ' : undefined;
        const unit = literal ?? '=' + b.toString(16).toUpperCase().padStart(2, '0');
        if (length + unit.length > 75) {
          out += '=\r\n';
          length = 0;
        }
        out += unit;
        length += unit.length;
      }
      return out;
    })
    .join('\r\n');
}

function base64Lines(bytes: Buffer): string {
  return (bytes.toString('base64').match(/.{1,76}/g) ?? ['']).join('\r\n');
}

function boundary(): string {
  return `----=_Part_${randomBytes(9).toString('hex')}`;
}

function rfc5322Date(date: Date): string {
  const days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const p = (n: number) => String(n).padStart(2, '0');
  return (
    `${days[date.getUTCDay()]}, ${date.getUTCDate()} ${months[date.getUTCMonth()]} ${date.getUTCFullYear()} ` +
    `${p(date.getUTCHours())}:${p(date.getUTCMinutes())}:${p(date.getUTCSeconds())} +0000`
  );
}

interface Part {
  headers: string[];
  body: string;
}

function writePart(part: Part): string {
  return part.headers.join('\r\n') + '\r\n\r\n' + part.body;
}

function multipart(subtype: string, parts: Part[], extra = ''): Part {
  const b = boundary();
  return {
    headers: [`Content-Type: multipart/${subtype}; boundary="${b}"${extra}`],
    body: parts.map((p) => `--${b}\r\n${writePart(p)}\r\n`).join('') + `--${b}--\r\n`,
  };
}

function textPart(subtype: string, text: string): Part {
  return {
    headers: [`Content-Type: text/${subtype}; charset=utf-8`, 'Content-Transfer-Encoding: quoted-printable'],
    body: encodeQuotedPrintable(text),
  };
}

function filenameParam(name: string, param: string): string {
  if (isAscii(name) && !/["\\]/.test(name)) return `${param}="${name}"`;
  return `${param}*=UTF-8''${encodeURIComponent(name)}`;
}

function attachmentPart(a: AttachmentSeed): Part {
  const type = a.contentType ?? guessContentType(a.filename);
  const bytes = a.base64 ? Buffer.from(a.content, 'base64') : Buffer.from(a.content, 'utf8');
  const headers = [
    `Content-Type: ${type}; ${filenameParam(a.filename, 'name')}`,
    `Content-Disposition: ${a.inline ? 'inline' : 'attachment'}; ${filenameParam(a.filename, 'filename')}`,
    'Content-Transfer-Encoding: base64',
  ];
  if (a.contentId) headers.push(`Content-ID: <${a.contentId}>`);
  return { headers, body: base64Lines(bytes) };
}

function bodyPart(seed: MessageSeed): Part {
  const text = seed.text ?? (seed.html ? seed.html.replace(/<[^>]*>/g, '') : '');
  let body: Part = seed.html
    ? multipart('alternative', [textPart('plain', text), textPart('html', seed.html)])
    : textPart('plain', text);
  const inline = (seed.attachments ?? []).filter((a) => a.inline);
  if (inline.length) body = multipart('related', [body, ...inline.map(attachmentPart)]);
  const extra: Part[] = [];
  if (seed.calendar) {
    extra.push({
      headers: [
        `Content-Type: text/calendar; charset=utf-8; method=${seed.calendar.method}`,
        'Content-Transfer-Encoding: quoted-printable',
      ],
      body: encodeQuotedPrintable(seed.calendar.ics),
    });
  }
  extra.push(...(seed.attachments ?? []).filter((a) => !a.inline).map(attachmentPart));
  if (seed.attachedMessage) {
    const inner = buildMime(seed.attachedMessage);
    const name = (seed.attachedMessage.subject ?? 'message') + '.eml';
    extra.push({
      headers: [
        'Content-Type: message/rfc822',
        `Content-Disposition: attachment; ${filenameParam(name, 'filename')}`,
      ],
      body: inner,
    });
  }
  if (extra.length) body = multipart('mixed', [body, ...extra]);
  return body;
}

/** A stand-in for a signature or an enveloped message: the bytes are never checked here. */
function smimeBlob(label: string): string {
  return base64Lines(Buffer.concat([Buffer.from(`0\x82 ${label} `), randomBytes(96)]));
}

/** Writes a message seed as MIME text with CR LF line ends. */
export function buildMime(seed: MessageSeed): string {
  if (seed.raw !== undefined) return seed.raw;
  const headers: string[] = [];
  const from = seed.from ? toAddress(seed.from) : undefined;
  if (from) headers.push(`From: ${formatAddress(from)}`);
  const to = addressList(seed.to);
  if (to.length) headers.push(`To: ${to.map(formatAddress).join(',\r\n ')}`);
  const cc = addressList(seed.cc);
  if (cc.length) headers.push(`Cc: ${cc.map(formatAddress).join(',\r\n ')}`);
  const bcc = addressList(seed.bcc);
  if (bcc.length) headers.push(`Bcc: ${bcc.map(formatAddress).join(',\r\n ')}`);
  if (seed.replyTo) headers.push(`Reply-To: ${formatAddress(toAddress(seed.replyTo))}`);
  if (seed.subject !== undefined) headers.push(`Subject: ${encodeHeaderText(seed.subject)}`);
  const date = seed.date ? new Date(seed.date) : new Date();
  headers.push(`Date: ${rfc5322Date(date)}`);
  headers.push(`Message-ID: ${seed.messageId ?? `<${randomBytes(8).toString('hex')}@test-server.invalid>`}`);
  if (seed.inReplyTo) headers.push(`In-Reply-To: ${seed.inReplyTo}`);
  if (seed.references) headers.push(`References: ${seed.references}`);
  for (const [name, value] of Object.entries(seed.headers ?? {}))
    headers.push(`${name}: ${encodeHeaderText(value)}`);
  headers.push('MIME-Version: 1.0');
  let body: Part;
  if (seed.smime === 'encrypted') {
    body = {
      headers: [
        'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name="smime.p7m"',
        'Content-Disposition: attachment; filename="smime.p7m"',
        'Content-Transfer-Encoding: base64',
      ],
      body: smimeBlob('enveloped'),
    };
  } else if (seed.smime === 'signed') {
    body = multipart(
      'signed',
      [
        bodyPart(seed),
        {
          headers: [
            'Content-Type: application/pkcs7-signature; name="smime.p7s"',
            'Content-Disposition: attachment; filename="smime.p7s"',
            'Content-Transfer-Encoding: base64',
          ],
          body: smimeBlob('signature'),
        },
      ],
      '; protocol="application/pkcs7-signature"; micalg=sha-256',
    );
  } else {
    body = bodyPart(seed);
  }
  return [...headers, ...body.headers].join('\r\n') + '\r\n\r\n' + body.body;
}
