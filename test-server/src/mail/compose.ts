// Messages that clients hand over as an "EMail" element instead of MIME text: header fields
// as child elements, the content as nested "MIME" elements. Written to MIME text here so that
// they are kept like every other message. Parts that refer to uploads or to parts of stored
// messages carry no content of their own and are left out.

import { randomBytes } from 'node:crypto';
import { writeRequestElement, type RequestElement } from '../xml';
import { encodeHeaderText, formatAddress, parseAddressList } from './mime';

const ADDRESS_HEADERS = new Set([
  'From',
  'To',
  'Cc',
  'Bcc',
  'Reply-To',
  'Sender',
  'Disposition-Notification-To',
]);

function addressText(el: RequestElement): string {
  const realName = el.attr('realName');
  const text = el.text.trim();
  if (realName) return formatAddress({ name: realName, address: text });
  return parseAddressList(text).map(formatAddress).join(', ') || text;
}

function partText(el: RequestElement): string | undefined {
  const type = (el.attr('type') ?? 'text').toLowerCase();
  const subtype = (el.attr('subtype') ?? 'plain').toLowerCase();
  if (type === 'multipart') {
    const parts = el.children
      .filter((c) => c.name === 'MIME')
      .map(partText)
      .filter((p): p is string => !!p);
    if (parts.length === 0) return undefined;
    const b = `----=_Part_${randomBytes(9).toString('hex')}`;
    return (
      `Content-Type: multipart/${subtype}; boundary="${b}"\r\n\r\n` +
      parts.map((p) => `--${b}\r\n${p}\r\n`).join('') +
      `--${b}--\r\n`
    );
  }
  if (el.attr('uploadID') !== undefined || el.children.some((c) => c.name === 'MIME')) return undefined;
  // A part holding elements (the Subscribe request of a share notification) carries them as XML.
  const content = el.children.length > 0 ? el.children.map(writeRequestElement).join('') : el.text;
  const headers = [`Content-Type: ${type}/${subtype}; charset=utf-8`, 'Content-Transfer-Encoding: base64'];
  const disposition = el.attr('disposition');
  const filename = el.attr('Disposition-filename') ?? el.attr('Type-name');
  if (disposition)
    headers.push(`Content-Disposition: ${disposition}${filename ? `; filename="${filename}"` : ''}`);
  const cid = el.attr('contentID');
  if (cid) headers.push(`Content-ID: <${cid}>`);
  const body = (
    Buffer.from(content, 'utf8')
      .toString('base64')
      .match(/.{1,76}/g) ?? ['']
  ).join('\r\n');
  return headers.join('\r\n') + '\r\n\r\n' + body;
}

export function buildFromElement(email: RequestElement): string {
  const headers: string[] = [];
  const grouped = new Map<string, string[]>();
  for (const child of email.children) {
    if (child.name === 'MIME') continue;
    const value = ADDRESS_HEADERS.has(child.name) ? addressText(child) : encodeHeaderText(child.text.trim());
    if (!value) continue;
    const list = grouped.get(child.name) ?? [];
    list.push(value);
    grouped.set(child.name, list);
  }
  for (const [name, values] of grouped) {
    headers.push(`${name}: ${ADDRESS_HEADERS.has(name) ? values.join(', ') : values[0]}`);
  }
  if (!grouped.has('MIME-Version')) headers.push('MIME-Version: 1.0');
  const root = email.children.find((c) => c.name === 'MIME');
  const content = (root && partText(root)) ?? 'Content-Type: text/plain; charset=utf-8\r\n\r\n';
  return headers.join('\r\n') + '\r\n' + content;
}
