// Contacts and contact groups as the server keeps them: messages of a mailbox of class
// "IPF.Contact" whose body is the XML card (application/vcard+xml) and whose header fields are
// what a folder listing shows of it (Subject = the name, To = the first address or "GROUP" for
// a group, X-Telnum = the first number, Organization = "organisation, unit").

import { encodeHeaderText, parseMime } from '../mail/mime';
import { parseRequestXml, writeRequestElement, xmlElement, type RequestElement } from '../xml';

export const CARD_TYPE = 'application/vcard+xml';

/** A contact or group to seed, written as the card the client would have sent. */
export interface ContactSeed {
  /** The formatted name; for a group its name. */
  name: string;
  firstName?: string;
  lastName?: string;
  emails?: Array<string | { type: string; value: string }>;
  phones?: Array<string | { type: string; value: string }>;
  organization?: string;
  department?: string;
  title?: string;
  notes?: string;
  /** Eight digits, as cards keep it. */
  birthday?: string;
  website?: string;
  uid?: string;
  /** Makes the seed a group with these members. */
  members?: Array<{ name?: string; email: string }>;
  favorite?: boolean;
}

function typed(entry: string | { type: string; value: string }): { type: string; value: string } {
  return typeof entry === 'string' ? { type: 'work', value: entry } : entry;
}

function valueElement(tag: string, value: string): string {
  return xmlElement(tag, {}, [xmlElement('VALUE', {}, value)]);
}

/** The XML card of a seed. */
export function cardXml(seed: ContactSeed): string {
  const uid = seed.uid ?? `seed-${seed.name.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
  if (seed.members) {
    const children = [valueElement('FN', seed.name), valueElement('UID', uid)];
    for (const m of seed.members) {
      children.push(xmlElement('MEMBER', { CN: m.name || undefined }, [xmlElement('VALUE', {}, m.email)]));
    }
    if (seed.notes) children.push(valueElement('NOTE', seed.notes));
    return xmlElement('vCardGroup', {}, children);
  }
  const children = [valueElement('FN', seed.name)];
  if (seed.firstName !== undefined || seed.lastName !== undefined) {
    const parts: string[] = [];
    if (seed.lastName) parts.push(xmlElement('FAMILY', {}, seed.lastName));
    if (seed.firstName) parts.push(xmlElement('GIVEN', {}, seed.firstName));
    children.push(`<N>${parts.join('')}</N>`);
  }
  for (const e of (seed.emails ?? []).map(typed)) {
    children.push(
      xmlElement('EMAIL', {}, [
        xmlElement(e.type.toUpperCase()),
        xmlElement('USERID', {}, e.value),
        xmlElement('VALUE', {}, e.value),
      ]),
    );
  }
  for (const p of (seed.phones ?? []).map(typed)) {
    children.push(
      xmlElement('TEL', {}, [
        xmlElement(p.type.toUpperCase()),
        xmlElement('NUMBER', {}, p.value),
        xmlElement('VALUE', {}, p.value),
      ]),
    );
  }
  if (seed.organization || seed.department) {
    const org: string[] = [];
    if (seed.organization) org.push(xmlElement('ORGNAME', {}, seed.organization));
    if (seed.department) org.push(xmlElement('ORGUNIT', {}, seed.department));
    children.push(xmlElement('ORG', {}, org));
  }
  if (seed.title) children.push(valueElement('TITLE', seed.title));
  if (seed.notes) children.push(valueElement('NOTE', seed.notes));
  if (seed.birthday) children.push(xmlElement('BDAY', {}, seed.birthday));
  if (seed.website) children.push(valueElement('URL', seed.website));
  children.push(valueElement('UID', uid));
  return xmlElement('vCard', {}, children);
}

const child = (el: RequestElement | undefined, name: string) =>
  el?.children.find((c) => c.name.toUpperCase() === name);

/** A property's value: its VALUE child, else the named child, else its own text. */
function valueOf(el: RequestElement | undefined, inner = 'VALUE'): string {
  if (!el) return '';
  const v = child(el, 'VALUE') ?? child(el, inner);
  return (v ? v.text : el.children.length === 0 ? el.text : '').trim();
}

export function isCard(el: RequestElement): boolean {
  const name = el.name.toLowerCase();
  return name === 'vcard' || name === 'vcardgroup';
}

function headerLine(name: string, value: string): string {
  // Header values stay on one line whatever the card holds.
  return `${name}: ${encodeHeaderText(value.replace(/[\r\n]+/g, ' '))}`;
}

/** The stored message of a card: its listing fields as headers, the card as the body. */
export function cardMessage(card: RequestElement): string {
  const group = card.name.toLowerCase() === 'vcardgroup';
  const props = card.children;
  const find = (name: string) => props.find((c) => c.name.toUpperCase() === name);
  const n = find('N');
  const fromParts = [valueOf(child(n, 'GIVEN')), valueOf(child(n, 'FAMILY'))].filter(Boolean).join(' ');
  const firstEmail = valueOf(find('EMAIL'), 'USERID');
  const name = valueOf(find('FN')) || fromParts || firstEmail;
  const headers = [headerLine('Subject', name)];
  // In angle brackets, so the listing reports the marker word of a group as it stands.
  headers.push(`To: <${group ? 'GROUP' : firstEmail.replace(/[\r\n<>,]/g, '')}>`);
  const tel = valueOf(find('TEL'), 'NUMBER');
  if (tel) headers.push(headerLine('X-Telnum', tel));
  const org = find('ORG');
  const orgName = valueOf(child(org, 'ORGNAME'));
  if (orgName) headers.push(headerLine('Organization', `${orgName}, ${valueOf(child(org, 'ORGUNIT'))}`));
  headers.push(
    'MIME-Version: 1.0',
    `Content-Type: ${CARD_TYPE}; charset=utf-8`,
    'Content-Transfer-Encoding: 8bit',
  );
  return headers.join('\r\n') + '\r\n\r\n' + writeRequestElement(card);
}

/** The card a stored contact message holds; undefined for a message that is no contact. */
export function cardOf(raw: string): RequestElement | undefined {
  const parsed = parseMime(raw);
  if (`${parsed.type}/${parsed.subtype}` !== CARD_TYPE) return undefined;
  try {
    return parseRequestXml(parsed.body.toString('utf8'));
  } catch {
    return undefined;
  }
}
