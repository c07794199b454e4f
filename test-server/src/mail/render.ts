// Messages as the server reports them: list items with the fields a folder was opened with,
// and whole messages as an "EMail" element with the header fields as children and the MIME
// structure as nested "MIME" elements, text parts decoded.

import { selfSignedCertificate } from '../tls';
import { xmlElement, type Attrs } from '../xml';
import { CARD_TYPE } from '../contacts/cards';
import { icalToXml } from './ical';
import { headerValue, parseAddressList, decodeEncodedWords, type MimeEntity } from './mime';
import type { StoredMessage } from './model';

const pad = (n: number) => String(n).padStart(2, '0');

/** The protocol's compact date in the server's local time ("20260118T201547"). */
export function protocolDate(date: Date): string {
  return (
    `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}T` +
    `${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`
  );
}

function protocolDateUtc(date: Date): string {
  return (
    `${date.getUTCFullYear()}${pad(date.getUTCMonth() + 1)}${pad(date.getUTCDate())}T` +
    `${pad(date.getUTCHours())}${pad(date.getUTCMinutes())}${pad(date.getUTCSeconds())}Z`
  );
}

function addressElements(tag: string, value: string | undefined): string[] {
  return parseAddressList(value).map((a) => xmlElement(tag, { realName: a.name }, a.address));
}

export function subjectOf(m: StoredMessage): string {
  return decodeEncodedWords(headerValue(m.parsed, 'subject') ?? '');
}

function fieldElements(m: StoredMessage, field: string): string[] {
  const p = m.parsed;
  switch (field) {
    case 'FLAGS':
      return [xmlElement('FLAGS', {}, m.flags.join(','))];
    case 'E-From':
      return addressElements('E-From', headerValue(p, 'from'));
    case 'E-To':
      return addressElements('E-To', headerValue(p, 'to'));
    case 'E-Cc':
      return addressElements('E-Cc', headerValue(p, 'cc'));
    case 'E-Bcc':
      return addressElements('E-Bcc', headerValue(p, 'bcc'));
    case 'Subject':
      return headerValue(p, 'subject') === undefined ? [] : [xmlElement('Subject', {}, subjectOf(m))];
    case 'INTERNALDATE':
      return [
        xmlElement(
          'INTERNALDATE',
          { localTime: protocolDate(m.internalDate) },
          protocolDateUtc(m.internalDate),
        ),
      ];
    case 'SIZE':
      return [xmlElement('SIZE', {}, String(m.size))];
    case 'X-Color':
      return m.color ? [xmlElement('X-Color', {}, m.color)] : [];
    case 'Content-Type':
      return [xmlElement('Content-Type', {}, headerValue(p, 'content-type') ?? 'text/plain')];
    default: {
      const value = headerValue(p, field);
      return value === undefined ? [] : [xmlElement(field, {}, decodeEncodedWords(value))];
    }
  }
}

/** One message of a folder listing, holding the requested fields. */
export function itemElement(tag: string, attrs: Attrs, m: StoredMessage, fields: string[]): string {
  return xmlElement(
    tag,
    attrs,
    fields.flatMap((f) => fieldElements(m, f)),
  );
}

// ---------------------------------------------------------------------------------------------
// Whole messages

export interface ReadOptions {
  /** Text beyond this many bytes over all text parts is left out. */
  sizeLimit: number;
  /** Whether signer certificates carry their Base64 text. */
  withCertificate: boolean;
}

interface ReadState extends ReadOptions {
  used: number;
  signer?: { email: string; name?: string };
}

const HEADER_FIELDS: Array<[string, 'address' | 'text' | 'date']> = [
  ['From', 'address'],
  ['Sender', 'address'],
  ['Reply-To', 'address'],
  ['To', 'address'],
  ['Cc', 'address'],
  ['Bcc', 'address'],
  ['Subject', 'text'],
  ['Date', 'date'],
  ['Message-ID', 'text'],
  ['In-Reply-To', 'text'],
  ['References', 'text'],
  ['X-Mailer', 'text'],
  ['Disposition-Notification-To', 'address'],
];

function headerElements(entity: MimeEntity): string[] {
  const out: string[] = [];
  for (const [name, kind] of HEADER_FIELDS) {
    const value = headerValue(entity, name);
    if (value === undefined) continue;
    if (kind === 'address') out.push(...addressElements(name, value));
    else if (kind === 'date') {
      const d = new Date(value);
      out.push(xmlElement(name, {}, Number.isNaN(d.getTime()) ? value : protocolDate(d)));
    } else out.push(xmlElement(name, {}, decodeEncodedWords(value)));
  }
  return out;
}

function partAttributes(e: MimeEntity, partID: string | undefined): Attrs {
  const attrs: Attrs = { type: e.type, subtype: e.subtype, partID };
  if (e.type !== 'multipart') attrs.estimatedSize = e.body.length;
  if (e.disposition) attrs.disposition = e.disposition;
  for (const [k, v] of Object.entries(e.dispositionParams)) attrs[`Disposition-${k}`] = v;
  for (const [k, v] of Object.entries(e.params)) if (k !== 'boundary') attrs[`Type-${k}`] = v;
  if (e.contentId) attrs.contentID = e.contentId;
  return attrs;
}

function childId(prefix: string | undefined, index: number): string {
  return prefix ? `${prefix}.${index + 1}` : String(index + 1);
}

// Parts are numbered as IMAP numbers them: a multipart message's parts are 1, 2, …, the parts
// of part 2 are 2.1, 2.2, …, and the body of a message that is not multipart is part 1 (part
// 2.1 inside an attached message 2).
function mimeElement(
  e: MimeEntity,
  partID: string | undefined,
  prefix: string | undefined,
  state: ReadState,
): string {
  const attrs = partAttributes(e, partID);
  if (e.type === 'multipart') {
    const children = e.parts.map((p, i) => {
      const id = childId(prefix, i);
      return mimeElement(p, id, id, state);
    });
    if (e.subtype === 'signed' && state.signer)
      children.push(signatureElement(state.signer, state.withCertificate));
    return xmlElement('MIME', attrs, children);
  }
  if (e.type === 'message' && e.subtype === 'rfc822' && e.message) {
    return xmlElement('MIME', attrs, [emailElement(e.message, partID, state)]);
  }
  if (`${e.type}/${e.subtype}` === CARD_TYPE) {
    // A contact card is reported as the XML element it is; the server checked it when it came.
    return `${xmlElement('MIME', attrs).slice(0, -2)}>${e.body.toString('utf8')}</MIME>`;
  }
  if (e.type === 'text' && e.subtype === 'calendar') {
    return `${xmlElement('MIME', attrs).slice(0, -2)}>${icalToXml(e.text ?? '')}</MIME>`;
  }
  if (e.type === 'text' && e.text !== undefined) {
    const room = Math.max(0, state.sizeLimit - state.used);
    const bytes = Buffer.from(e.text, 'utf8');
    state.used += Math.min(bytes.length, room);
    const text =
      bytes.length <= room
        ? e.text
        : bytes
            .subarray(0, room)
            .toString('utf8')
            .replace(/\uFFFD$/, '');
    return xmlElement('MIME', attrs, text);
  }
  return xmlElement('MIME', attrs);
}

function emailElement(entity: MimeEntity, prefix: string | undefined, state: ReadState): string {
  const children = headerElements(entity);
  if (entity.type === 'multipart') children.push(mimeElement(entity, undefined, prefix, state));
  else children.push(mimeElement(entity, childId(prefix, 0), childId(prefix, 0), state));
  return xmlElement('EMail', {}, children);
}

/** The "folderMessage" element of a read. */
export function messageElement(attrs: Attrs, m: StoredMessage, options: ReadOptions): string {
  const state: ReadState = { ...options, used: 0 };
  if (isSigned(m.parsed)) {
    const from = parseAddressList(headerValue(m.parsed, 'from'))[0];
    if (from) state.signer = { email: from.address, name: from.name };
  }
  return xmlElement('folderMessage', { ...attrs, SIZE: m.size }, [emailElement(m.parsed, undefined, state)]);
}

function isSigned(e: MimeEntity): boolean {
  return (e.type === 'multipart' && e.subtype === 'signed') || e.parts.some(isSigned);
}

/** The part with the given number, by the numbering above; "" is the whole message. */
export function findPart(root: MimeEntity, partId: string): MimeEntity | undefined {
  if (partId === '') return root;
  const steps = partId.split('.').map((s) => Number(s) - 1);
  let current: MimeEntity | undefined = root;
  let isMessage = true;
  for (const [i, step] of steps.entries()) {
    if (!current || !Number.isInteger(step) || step < 0) return undefined;
    if (current.type === 'multipart') {
      current = current.parts[step];
      isMessage = false;
    } else if (isMessage && step === 0) {
      isMessage = false;
    } else return undefined;
    if (current && i < steps.length - 1 && current.type === 'message' && current.message) {
      current = current.message;
      isMessage = true;
    }
  }
  return current;
}

// ---------------------------------------------------------------------------------------------
// Signer certificates: real self-signed ones, made once per signer and kept for the run.

const certificates = new Map<string, string>();

function certificateFor(email: string, name: string | undefined): string {
  const key = `${email}\n${name ?? ''}`;
  const cached = certificates.get(key);
  if (cached) return cached;
  const esc = (s: string) => s.replace(/[\\/=+,]/g, (c) => '\\' + c);
  const { cert } = selfSignedCertificate(`/CN=${esc(name ?? email)}/emailAddress=${esc(email)}`, 365);
  const base64 = cert.replace(/-----[^-]+-----/g, '').replace(/\s+/g, '');
  certificates.set(key, base64);
  return base64;
}

function signatureElement(signer: { email: string; name?: string }, withCertificate: boolean): string {
  const subject = [xmlElement('cn', {}, signer.name ?? signer.email), xmlElement('email', {}, signer.email)];
  const children = [
    xmlElement('subject', {}, subject),
    xmlElement('issuer', {}, [xmlElement('cn', {}, signer.name ?? signer.email)]),
  ];
  if (withCertificate) children.push(xmlElement('base64', {}, certificateFor(signer.email, signer.name)));
  return xmlElement('SMIMESignature', {}, [xmlElement('x509', { subject: signer.email }, children)]);
}
