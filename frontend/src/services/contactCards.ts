// Contacts as the interface holds them (ContactRecord), read from what the server reports: a
// folder listing item (the list form), and a stored card, XML or text, when a contact is opened.

import type { Address, TELVOElement, TypedValue } from '../engine';

export interface ContactAddress {
  type: string;
  pobox?: string;
  suite?: string;
  street?: string;
  city?: string;
  state?: string;
  postalCode?: string;
  country?: string;
  /** The non-empty parts among street, suite, city, state, postal code and country, ", "-joined. */
  formatted: string;
}

export interface GroupMember {
  name: string;
  email: string;
}

/** One contact or group as the store and the views hold it. */
export interface ContactRecord {
  uid: string;
  name?: string;
  firstName?: string;
  lastName?: string;
  middleName?: string;
  namePrefix?: string;
  nameSuffix?: string;
  email?: string;
  emails?: string[];
  phone?: string;
  phones?: string[];
  /** The e-mails and phones with the types the card gives them, so an edit keeps the types. */
  typedEmails?: TypedValue[];
  typedPhones?: TypedValue[];
  organization?: string;
  department?: string;
  title?: string;
  notes?: string;
  birthday?: string;
  website?: string;
  websites?: string[];
  address?: ContactAddress;
  addresses?: ContactAddress[];
  addressFormatted?: string;
  imppAddresses?: Array<{ type: string; value: string }>;
  fileAs?: string;
  vcardUid?: string;
  rawVCard?: TELVOElement;
  isGroup?: boolean;
  members?: GroupMember[];
  favorite?: boolean;
  vCardLoaded?: boolean;
  isDomainUser?: boolean;
  isRecentAddress?: boolean;
}

export function formatAddress(a: Omit<ContactAddress, 'formatted'>): string {
  return [a.street, a.suite, a.city, a.state, a.postalCode, a.country]
    .filter((p): p is string => !!p && p.trim() !== '')
    .join(', ');
}

/** The engine's address (postal code `zip`) as the store holds it, and back. */
export function addressFromEngine(a: Address): ContactAddress {
  const out: Omit<ContactAddress, 'formatted'> = {
    type: a.type,
    pobox: a.pobox,
    suite: a.suite,
    street: a.street,
    city: a.city,
    state: a.state,
    postalCode: a.zip,
    country: a.country,
  };
  return { ...out, formatted: formatAddress(out) };
}

export function addressToEngine(a: Partial<ContactAddress>): Address {
  const out: Address = { type: a.type || 'work' };
  const parts: Array<[keyof Address, string | undefined]> = [
    ['street', a.street],
    ['pobox', a.pobox],
    ['suite', a.suite],
    ['city', a.city],
    ['state', a.state],
    ['zip', a.postalCode],
    ['country', a.country],
  ];
  for (const [key, value] of parts) if (value !== undefined) out[key] = value;
  return out;
}

// ---------------------------------------------------------------------------------------------
// The list form

function lastChildText(element: TELVOElement, tag: string): string | undefined {
  let text: string | undefined;
  for (const child of element._children ?? []) if (child._tagName === tag) text = child._text ?? '';
  return text;
}

/**
 * A folder listing item as a record; undefined without a UID. With `partial`, only the fields
 * the item carries are set, for merging a change report over the record it changes.
 */
export function recordFromListItem(element: TELVOElement, partial = false): ContactRecord | undefined {
  const uid =
    typeof element.UID === 'string' ? element.UID : typeof element.uid === 'string' ? element.uid : '';
  if (!uid) return undefined;
  const subject = lastChildText(element, 'Subject');
  const address = lastChildText(element, 'E-To');
  const phone = lastChildText(element, 'X-Telnum');
  const organization = lastChildText(element, 'Organization')?.replace(/,\s*$/, '');
  const flags = lastChildText(element, 'FLAGS');
  const record: ContactRecord = { uid };
  if (flags !== undefined || !partial) record.favorite = (flags ?? '').includes('Flagged');
  if (organization !== undefined || !partial) record.organization = organization ?? '';
  if (partial && subject === undefined && address === undefined && phone === undefined) return record;
  const name = subject || 'No Name';
  if (address === 'GROUP') return { ...record, name, isGroup: true, members: [] };
  record.name = name;
  const parts = name.split(/\s+/).filter((p, i) => p !== '' || i === 0);
  if (parts.length >= 2 && parts[0] !== '') {
    record.firstName = parts[0];
    record.lastName = parts.slice(1).join(' ');
  } else {
    record.lastName = name;
  }
  if (address !== undefined || !partial) {
    record.email = address ?? '';
    record.emails = address ? [address] : [];
  }
  if (phone !== undefined || !partial) {
    record.phone = phone ?? '';
    record.phones = phone ? [phone] : [];
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Stored cards

/** Eight digits as YYYY-MM-DD; anything else as it is. */
export function vcardDate(text: string): string {
  return /^\d{8}$/.test(text) ? `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6, 8)}` : text;
}

function child(el: TELVOElement, name: string): TELVOElement | undefined {
  const upper = name.toUpperCase();
  const lower = name.toLowerCase();
  return (el._children ?? []).find(
    (c) => c._tagName === upper || c._tagName === lower || c._tagName === name,
  );
}

function childrenNamed(el: TELVOElement, name: string): TELVOElement[] {
  const upper = name.toUpperCase();
  const lower = name.toLowerCase();
  return (el._children ?? []).filter(
    (c) => c._tagName === upper || c._tagName === lower || c._tagName === name,
  );
}

function valueOf(el: TELVOElement | undefined): string {
  if (!el) return '';
  if (el._text) return el._text;
  return child(el, 'VALUE')?._text ?? '';
}

const KIND_WORDS: Record<string, string> = {
  WORK: 'work',
  HOME: 'home',
  OTHER: 'other',
  MOBILE: 'mobile',
  CELL: 'mobile',
  FAX: 'fax',
  CAR: 'car',
  PAGER: 'pager',
};

/** The type a card gives a value: a TYPE attribute, else its first type word; "work" without. */
function typeOf(el: TELVOElement): string {
  const attr = el.TYPE ?? el.type;
  if (typeof attr === 'string' && attr !== '') return attr.toLowerCase();
  for (const c of el._children ?? []) {
    const word = KIND_WORDS[c._tagName.toUpperCase()];
    if (word && !c._text && !(c._children ?? []).length) return word;
  }
  return 'work';
}

function addTyped(list: TypedValue[], type: string, value: string): void {
  if (value && !list.some((t) => t.value === value)) list.push({ type, value });
}

/** What an opened card adds to its record; the typed lists fill `emails`/`phones` as well. */
export type CardReading = Partial<ContactRecord>;

function finishLists(out: CardReading, emails: TypedValue[], phones: TypedValue[]): void {
  if (emails.length) {
    out.typedEmails = emails;
    out.emails = emails.map((e) => e.value);
    out.email = emails[0]!.value;
  }
  if (phones.length) {
    out.typedPhones = phones;
    out.phones = phones.map((p) => p.value);
    out.phone = phones[0]!.value;
  }
}

function readXmlCard(card: TELVOElement): CardReading | undefined {
  if (!(card._children ?? []).length) {
    console.log('[Contacts] parseVCardObject: no children for', card._tagName);
    return undefined;
  }
  const out: CardReading = { rawVCard: structuredClone(card) };
  const fn = valueOf(child(card, 'FN'));
  if (fn) out.name = fn;
  const n = child(card, 'N');
  if (n) {
    const parts: Array<[keyof ContactRecord, string]> = [
      ['firstName', 'GIVEN'],
      ['lastName', 'FAMILY'],
      ['middleName', 'MIDDLE'],
      ['namePrefix', 'PREFIX'],
      ['nameSuffix', 'SUFFIX'],
    ];
    for (const [field, tag] of parts) {
      const text = valueOf(child(n, tag));
      if (text) (out as Record<string, unknown>)[field] = text;
    }
    if (!fn) {
      const joined = `${out.firstName ?? ''} ${out.lastName ?? ''}`.trim();
      if (joined) out.name = joined;
    }
  }
  const emails: TypedValue[] = [];
  for (const e of childrenNamed(card, 'EMAIL'))
    addTyped(emails, typeOf(e), valueOf(e) || valueOf(child(e, 'USERID')));
  const phones: TypedValue[] = [];
  for (const t of childrenNamed(card, 'TEL'))
    addTyped(phones, typeOf(t), valueOf(t) || valueOf(child(t, 'NUMBER')));
  finishLists(out, emails, phones);
  const org = child(card, 'ORG');
  if (org) {
    const name = valueOf(child(org, 'ORGNAME'));
    const unit = valueOf(child(org, 'ORGUNIT'));
    if (name) out.organization = name;
    if (unit) out.department = unit;
  }
  const title = valueOf(child(card, 'TITLE'));
  if (title) out.title = title;
  const note = valueOf(child(card, 'NOTE'));
  if (note) out.notes = note;
  const bday = valueOf(child(card, 'BDAY'));
  if (bday) out.birthday = vcardDate(bday);
  const websites = childrenNamed(card, 'URL').map(valueOf).filter(Boolean);
  if (websites.length) {
    out.websites = websites;
    out.website = websites[0];
  }
  const addresses: ContactAddress[] = [];
  for (const adr of childrenNamed(card, 'ADR')) {
    const a: Omit<ContactAddress, 'formatted'> = {
      type: typeOf(adr),
      pobox: valueOf(child(adr, 'POBOX')),
      suite: valueOf(child(adr, 'EXTADD')),
      street: valueOf(child(adr, 'STREET')),
      city: valueOf(child(adr, 'LOCALITY')),
      state: valueOf(child(adr, 'REGION')),
      postalCode: valueOf(child(adr, 'PCODE')),
      country: valueOf(child(adr, 'CTRY')),
    };
    const formatted = formatAddress(a);
    if (formatted) addresses.push({ ...a, formatted });
  }
  if (addresses.length) {
    out.addresses = addresses;
    out.address = addresses[0];
    out.addressFormatted = addresses[0]!.formatted;
  }
  const impp = childrenNamed(card, 'IMPP').map((i) => ({
    type: typeof (i.TYPE ?? i.type) === 'string' ? ((i.TYPE ?? i.type) as string) : '',
    value: valueOf(i),
  }));
  if (impp.length) out.imppAddresses = impp;
  const fileAs = valueOf(child(card, 'X-FILE-AS'));
  if (fileAs) out.fileAs = fileAs;
  const uid = valueOf(child(card, 'UID'));
  if (uid) out.vcardUid = uid;
  return out;
}

function readGroupCard(card: TELVOElement): CardReading {
  const out: CardReading = { rawVCard: structuredClone(card), isGroup: true, members: [] };
  const name = valueOf(child(card, 'FN'));
  if (name) out.name = name;
  const uid = valueOf(child(card, 'UID'));
  if (uid) out.vcardUid = uid;
  const fileAs = valueOf(child(card, 'X-FILE-AS'));
  if (fileAs) out.fileAs = fileAs;
  const notes = valueOf(child(card, 'NOTE'));
  if (notes) out.notes = notes;
  for (const m of childrenNamed(card, 'MEMBER')) {
    const email = (child(m, 'VALUE')?._text ?? m._text ?? '').trim();
    if (email) out.members!.push({ name: typeof m.CN === 'string' ? m.CN : '', email });
  }
  console.log('[Contacts] Parsed group', out.name, out.members!.length);
  return out;
}

function readTextCard(text: string): CardReading {
  const out: CardReading = {};
  const emails: TypedValue[] = [];
  const phones: TypedValue[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r$/, '');
    const m = /^([A-Za-z0-9-]+)((?:;[^:]*)?):(.*)$/.exec(line);
    if (!m) continue;
    const name = m[1]!.toUpperCase();
    const type = /TYPE=([^;:,]+)/i.exec(m[2] ?? '')?.[1]?.toLowerCase() ?? 'work';
    const value = m[3]!;
    const parts = value.split(';');
    switch (name) {
      case 'FN':
        out.name = value;
        break;
      case 'N':
        [out.lastName, out.firstName, out.middleName, out.namePrefix, out.nameSuffix] = parts;
        break;
      case 'EMAIL':
        addTyped(emails, type, value);
        break;
      case 'TEL':
        addTyped(phones, type === 'cell' ? 'mobile' : type, value);
        break;
      case 'ORG':
        out.organization = parts[0];
        if (parts[1]) out.department = parts[1];
        break;
      case 'TITLE':
        out.title = value;
        break;
      case 'NOTE':
        out.notes = value;
        break;
      case 'BDAY':
        out.birthday = value;
        break;
      case 'URL':
        out.website = value;
        break;
      case 'UID':
        out.vcardUid = value;
        break;
      case 'ADR': {
        const [pobox, suite, street, city, state, postalCode, country] = parts;
        const a = { type, pobox, suite, street, city, state, postalCode, country };
        const formatted = formatAddress(a);
        out.address = { ...a, formatted };
        out.addresses = [out.address];
        out.addressFormatted = [street, city, state, postalCode, country].filter(Boolean).join(', ');
        break;
      }
    }
  }
  finishLists(out, emails, phones);
  return out;
}

/** Everything the reply of a card read says about the contact, walking every element. */
export function readCardElements(elements: readonly TELVOElement[]): CardReading {
  let out: CardReading = {};
  const walk = (el: TELVOElement) => {
    const tag = el._tagName.toLowerCase();
    if (el._text && el._text.includes('BEGIN:VCARD')) {
      out = { ...out, ...readTextCard(el._text) };
    } else if (tag === 'vcard') {
      const read = readXmlCard(el);
      if (read) out = { ...out, ...read };
    } else if (tag === 'vcardgroup') {
      out = { ...out, ...readGroupCard(el) };
    } else {
      for (const c of el._children ?? []) walk(c);
      for (const [key, value] of Object.entries(el)) {
        if (key !== '_children' && value && typeof value === 'object' && !Array.isArray(value)) {
          walk(value as unknown as TELVOElement);
        }
      }
    }
  };
  for (const el of elements) walk(el);
  return out;
}
