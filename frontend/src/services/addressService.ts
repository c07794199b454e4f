// What the recipient fields and the message viewer need to complete and recognise addresses: the
// account's contacts and groups, the server's recently used addresses and the domain directory,
// plus group membership, directory searches and the writing of contact cards.
//
// The cache is filled once per sign-in on first use and emptied at sign-out (cleanup
// "contacts"). Its three loaders never fail the whole load: each logs and leaves its list as far
// as it got. Writes (contactAppend) pass the server's error on.

import {
  buildVCardXml,
  extractGroupMembers,
  parseAddresses as parseAddressText,
  parseContactEntries,
  serializeVCardToXml,
  updateVCardWithFormData,
  type AddressEntry,
  type Contact,
  type ParsedAddress,
  type TELVOElement,
} from '../engine';
import { getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import { getPrefs } from './prefs';

export const SOURCE_ICONS = Object.freeze({ contact: '👤', group: '👥', recent: '🕐', domain: '🏢' });

export type AddressSource = keyof typeof SOURCE_ICONS;

/** One completion candidate. Groups carry their UID and, once read, their members. */
export interface AutocompleteEntry {
  name: string;
  email: string;
  source: AddressSource;
  sourceIcon: string;
  isGroup?: boolean;
  uid?: string;
  /** "Name <address>" or the address alone. */
  members?: string[];
  memberCount?: number;
}

export interface AutocompleteCache {
  contacts: AutocompleteEntry[];
  groups: AutocompleteEntry[];
  recentAddresses: AutocompleteEntry[];
  domainDirectory: AutocompleteEntry[];
  loaded: boolean;
  loading: boolean;
}

export interface DirectoryEntry {
  dn: string;
  fields: Record<string, string>;
}

/** A directory filter this client built itself, its values escaped; made by buildDirectoryFilter. */
export interface DirectoryFilter {
  readonly ldap: string;
}

export interface ListDirectoryOptions {
  baseDN?: string;
  scope?: string;
  limit?: number;
  cookie?: string;
  /** Text the user typed (searched in name and address), or a filter built by buildDirectoryFilter. */
  filter?: string | DirectoryFilter;
  fields?: string[];
}

/** A contact to write, with the card it was read from when it is an edit. */
export type ContactToWrite = Contact & { rawVCard?: TELVOElement };

export interface AddressSourceInfo {
  source: AddressSource | 'manual';
  name?: string;
  icon: string;
}

const MAX_RECENT = 50;
const MAX_SUGGESTIONS = 10;
const BOOK_PAGE = { from: '0', till: '499' };
const LIST_FIELDS = ['Subject', 'E-To', 'FLAGS'];
const DEFAULT_DIRECTORY_FIELDS = ['cn', 'sn', 'mail', 'o', 'ou', 'telephoneNumber', 'mobile', 'title'];

const cache: AutocompleteCache = {
  contacts: [],
  groups: [],
  recentAddresses: [],
  domainDirectory: [],
  loaded: false,
  loading: false,
};
const memberRegistry = new Map<string, string[]>();
let pendingLoad: Promise<AutocompleteCache> | null = null;
// Counts sign-outs, so a load still on the wire when the cache was emptied fills nothing.
let generation = 0;

function addressBook(): string {
  return getPrefs().ContactsBox || 'Contacts';
}

function client() {
  return getTELVOClient();
}

function fieldsBody(fields: readonly string[]) {
  return client().formRequestBody({ xmlList: fields.map((f) => ({ node: 'field', body: { text: f } })) });
}

function isAlreadyOpen(failure: unknown): boolean {
  return getErrorMessage(failure).includes('already');
}

/**
 * Opens a contacts folder for reading; answers whether this call opened it. A handle that is
 * already open belongs to someone else (the contacts store keeps its book open), so it is read
 * but never closed here.
 */
async function openForReading(handle: string, mailbox: string, fields?: readonly string[]): Promise<boolean> {
  try {
    await client().request('folderOpen', {
      folder: handle,
      mailbox,
      mailboxClass: 'IPF.Contact',
      sortField: 'Subject',
      ...(fields ? { requestBody: fieldsBody(fields) } : {}),
    });
    return true;
  } catch (failure) {
    if (isAlreadyOpen(failure)) return false;
    throw failure;
  }
}

async function closeQuietly(handle: string): Promise<void> {
  try {
    await client().request('folderClose', { folder: handle });
  } catch {
    // The folder may be gone already; nothing to undo.
  }
}

function withIcon(entry: AddressEntry): AutocompleteEntry {
  return { ...entry, sourceIcon: SOURCE_ICONS[entry.source] } as AutocompleteEntry;
}

async function loadContactsAndGroups(
  contacts: AutocompleteEntry[],
  groups: AutocompleteEntry[],
): Promise<void> {
  const book = addressBook();
  const handle = client().createFolderHandle(book);
  const opened = await openForReading(handle, book, LIST_FIELDS);
  try {
    const reply = await client().request('folderBrowse', {
      folder: handle,
      requestBody: client().formRequestBody({ xml: { node: 'index', atts: BOOK_PAGE } }),
    });
    for (const element of reply.data) {
      if (element._tagName !== 'folderReport' || typeof element.UID !== 'string') continue;
      const entry = parseContactEntries([element])[0];
      if (!entry) continue;
      (entry.isGroup ? groups : contacts).push(withIcon(entry));
    }
  } finally {
    if (opened) await closeQuietly(handle);
  }
}

async function loadRecentAddresses(recent: AutocompleteEntry[]): Promise<void> {
  const reply = await client().request('datasetList', { dataset: 'RecentAddresses' });
  for (const element of reply.data) {
    if (element._tagName !== 'datasetData') continue;
    for (const child of element._children ?? []) {
      const email = child._text ?? '';
      if (child._tagName === 'subKey' && child.key === 'addressbook.Email' && email.includes('@')) {
        recent.push({ name: '', email, source: 'recent', sourceIcon: SOURCE_ICONS.recent });
      }
    }
  }
}

async function loadDomainDirectory(domain: AutocompleteEntry[]): Promise<void> {
  if (getPrefs().EnableDomainBooks !== 'YES') return;
  const entries = await listDirectory({
    baseDN: '$domain$',
    scope: 'sub',
    limit: 200,
    fields: ['cn', 'mail', 'displayName'],
  });
  for (const { fields } of entries) {
    const email = fields.mail ?? '';
    if (!email.includes('@')) continue;
    domain.push({
      name: fields.displayName || fields.cn || email,
      email,
      source: 'domain',
      sourceIcon: SOURCE_ICONS.domain,
    });
  }
}

async function runLoad(): Promise<AutocompleteCache> {
  const started = generation;
  cache.loading = true;
  const found = {
    contacts: [] as AutocompleteEntry[],
    groups: [] as AutocompleteEntry[],
    recent: [] as AutocompleteEntry[],
    domain: [] as AutocompleteEntry[],
  };
  const loaders: Array<[string, Promise<void>]> = [
    ['contacts/groups', loadContactsAndGroups(found.contacts, found.groups)],
    ['recent', loadRecentAddresses(found.recent)],
    ['domain', loadDomainDirectory(found.domain)],
  ];
  const results = await Promise.allSettled(loaders.map(([, p]) => p));
  results.forEach((result, i) => {
    if (result.status === 'rejected') {
      console.error(`[loadAutocompleteData] ${loaders[i]![0]} load failed:`, getErrorMessage(result.reason));
    }
  });
  if (started === generation) {
    for (const group of found.groups) {
      const members = group.uid ? memberRegistry.get(group.uid) : undefined;
      if (members) Object.assign(group, { members, memberCount: members.length });
    }
    cache.contacts = found.contacts;
    cache.groups = found.groups;
    cache.recentAddresses = [...cache.recentAddresses, ...found.recent.filter((r) => !hasRecent(r.email))];
    cache.domainDirectory = found.domain;
    cache.loaded = true;
    cache.loading = false;
  }
  return cache;
}

/** The address data, loaded on first use; calls during a load share it. */
export function loadAutocompleteData(forceRefresh = false): Promise<AutocompleteCache> {
  if (forceRefresh && !pendingLoad) clearLists();
  if (cache.loaded && !forceRefresh) return Promise.resolve(cache);
  pendingLoad ??= runLoad().finally(() => {
    pendingLoad = null;
  });
  return pendingLoad;
}

function contains(text: string | undefined, query: string): boolean {
  return (text ?? '').toLowerCase().includes(query);
}

/** At most ten candidates: groups by name, then contacts, recent and directory addresses. */
export async function searchRecipients(text: string): Promise<AutocompleteEntry[]> {
  if (!cache.loaded) await loadAutocompleteData();
  const query = text.toLowerCase();
  const out: AutocompleteEntry[] = cache.groups.filter((g) => contains(g.name, query));
  const taken = new Set<string>();
  const take = (entry: AutocompleteEntry) => {
    const key = entry.email.toLowerCase();
    if (taken.has(key)) return;
    taken.add(key);
    out.push(entry);
  };
  cache.contacts.filter((c) => contains(c.name, query) || contains(c.email, query)).forEach(take);
  cache.recentAddresses.filter((r) => contains(r.email, query)).forEach(take);
  cache.domainDirectory.filter((d) => contains(d.name, query) || contains(d.email, query)).forEach(take);
  return out.slice(0, MAX_SUGGESTIONS);
}

function hasRecent(email: string): boolean {
  const key = email.toLowerCase();
  return cache.recentAddresses.some((r) => r.email.toLowerCase() === key);
}

export function addRecentAddress(email: string): void {
  if (!email || !email.includes('@') || hasRecent(email)) return;
  cache.recentAddresses.unshift({ name: '', email, source: 'recent', sourceIcon: SOURCE_ICONS.recent });
  if (cache.recentAddresses.length > MAX_RECENT) cache.recentAddresses.length = MAX_RECENT;
}

export function getAutocompleteCache(): AutocompleteCache {
  return cache;
}

function clearLists(): void {
  cache.contacts = [];
  cache.groups = [];
  cache.recentAddresses = [];
  cache.domainDirectory = [];
  memberRegistry.clear();
  cache.loaded = false;
  cache.loading = false;
}

export function clearAutocompleteCache(): void {
  generation++;
  pendingLoad = null;
  clearLists();
}

registerCleanup('contacts', clearAutocompleteCache);

// ---------------------------------------------------------------------------------------------
// Groups

function setMembers(uid: string, members: string[]): void {
  memberRegistry.set(uid, members);
  const cached = cache.groups.find((g) => g.uid === uid);
  if (cached) Object.assign(cached, { members, memberCount: members.length });
}

export function registerGroupMembers(groupUid: string, members: string[]): void {
  setMembers(groupUid, [...members]);
}

async function readMembers(handle: string, uid: string): Promise<string[]> {
  const reply = await client().request('folderRead', { folder: handle, UID: uid, totalSizeLimit: '100000' });
  const members: string[] = [];
  for (const element of reply.data) {
    for (const member of extractGroupMembers(element)) if (!members.includes(member)) members.push(member);
  }
  return members;
}

export async function loadGroupMembers(group: AutocompleteEntry): Promise<string[]> {
  if (!group.isGroup || !group.uid) {
    console.warn('[loadGroupMembers] Not a group or no UID:', group.name);
    return [];
  }
  if (group.members && group.members.length > 0) return group.members;
  const known = memberRegistry.get(group.uid);
  if (known) {
    Object.assign(group, { members: known, memberCount: known.length });
    setMembers(group.uid, known);
    return known;
  }
  const book = addressBook();
  const handle = client().createFolderHandle(`${book}_grp_${group.uid}`);
  try {
    const opened = await openForReading(handle, book);
    try {
      const members = await readMembers(handle, group.uid);
      Object.assign(group, { members, memberCount: members.length });
      setMembers(group.uid, members);
      return members;
    } finally {
      if (opened) await closeQuietly(handle);
    }
  } catch (failure) {
    console.error('[loadGroupMembers] Failed for', group.name, getErrorMessage(failure));
    return [];
  }
}

export function getUnloadedGroupCount(): number {
  return cache.groups.filter((g) => !g.members || g.members.length === 0).length;
}

export async function loadAllGroupMembers(): Promise<number> {
  const pending = cache.groups.filter((g) => g.uid && (!g.members || g.members.length === 0));
  if (pending.length === 0) return 0;
  const book = addressBook();
  const handle = client().createFolderHandle(`${book}_allGroups`);
  let filled = 0;
  try {
    const opened = await openForReading(handle, book);
    try {
      for (const group of pending) {
        try {
          setMembers(group.uid!, await readMembers(handle, group.uid!));
          filled++;
        } catch (failure) {
          console.error('[loadAllGroupMembers] Group failed:', group.name, getErrorMessage(failure));
        }
      }
    } finally {
      if (opened) await closeQuietly(handle);
    }
  } catch (failure) {
    console.error('[loadAllGroupMembers] Failed:', getErrorMessage(failure));
  }
  return filled;
}

// ---------------------------------------------------------------------------------------------
// Writing cards

/** The card read from the server rewritten with the contact; undefined for a contact without one. */
export function rewrittenCard(contact: ContactToWrite): TELVOElement | undefined {
  const { rawVCard, ...record } = contact;
  return rawVCard ? updateVCardWithFormData(rawVCard, record) : undefined;
}

/** The card XML of a contact: its stored card rewritten, or a new card. */
export function contactCardXml(contact: ContactToWrite): string {
  const card = rewrittenCard(contact);
  if (card) return serializeVCardToXml(card);
  const { rawVCard: _none, ...record } = contact;
  return buildVCardXml(JSON.stringify(record));
}

/** Opens a contacts folder for writing; a refused open is tried once more as a reopen. */
export async function openForWriting(mailbox: string): Promise<string> {
  const handle = client().createFolderHandle(mailbox);
  const attrs = { folder: handle, mailbox, mailboxClass: 'IPF.Contact', sortField: 'Subject' };
  try {
    await client().request('folderOpen', attrs);
  } catch {
    await client().request('folderReopen', attrs);
  }
  return handle;
}

/**
 * Sends a card (XML, its texts escaped) into an open contacts folder; with `replaces` the card
 * takes the place of that stored one. Answers the stored card's UID, else the replaced one's.
 */
export async function appendCardXml(
  xml: string,
  target: { handle: string; mailbox: string; replaces?: string },
): Promise<string> {
  const reply = await client().request('contactAppend', {
    folder: target.handle,
    targetMailbox: target.mailbox,
    report: 'uid',
    ...(target.replaces ? { replacesUID: target.replaces, checkOld: 'yes' } : {}),
    body: xml,
  });
  for (const element of reply.data) {
    const uid = element.UID ?? element.uid;
    if (typeof uid === 'string' && uid !== '') return uid;
  }
  return target.replaces ?? '';
}

/** Writes a contact's card; with a UID it replaces that stored card. Answers the new UID. */
export async function contactAppend(
  contact: ContactToWrite,
  options: { mailbox?: string; folderHandle?: string; uid?: string } = {},
): Promise<string> {
  const mailbox = options.mailbox || addressBook();
  const handle = options.folderHandle || (await openForWriting(mailbox));
  const xml = contactCardXml(contact);
  if (xml === '') throw new Error('The contact could not be written');
  return appendCardXml(xml, { handle, mailbox, replaces: options.uid || contact.uid });
}

// ---------------------------------------------------------------------------------------------
// Directory

/** A value inside an LDAP filter, escaped as RFC 4515 writes it. */
export function escapeLdapValue(value: string): string {
  return value.replace(/[()*\\\0]/g, (c) => '\\' + c.charCodeAt(0).toString(16).padStart(2, '0'));
}

/** "(|(a=*text*)(b=*text*)…)" over the attributes, the text escaped. */
export function buildDirectoryFilter(text: string, attributes: readonly string[]): DirectoryFilter {
  const value = escapeLdapValue(text);
  return { ldap: `(|${attributes.map((a) => `(${a}=*${value}*)`).join('')})` };
}

function filterText(filter: string | DirectoryFilter): string {
  // Typed text is always a value, even one that starts with "(": only filters built here are
  // sent as filters, so nothing the user types can change what the directory is asked.
  return typeof filter === 'string' ? buildDirectoryFilter(filter, ['cn', 'mail']).ldap : filter.ldap;
}

export async function listDirectory(options: ListDirectoryOptions = {}): Promise<DirectoryEntry[]> {
  const attrs: Record<string, string> = {
    baseDN: options.baseDN ?? '$domain$',
    scope: options.scope ?? 'sub',
    limit: String(options.limit ?? 50),
    cookie: options.cookie ?? '',
  };
  if (options.filter !== undefined && (typeof options.filter !== 'string' || options.filter !== '')) {
    attrs.filter = filterText(options.filter);
  }
  const reply = await client().request('listDirectory', {
    ...attrs,
    requestBody: fieldsBody(options.fields ?? DEFAULT_DIRECTORY_FIELDS),
  });
  const out: DirectoryEntry[] = [];
  for (const element of reply.data) {
    if (element._tagName !== 'directoryData') continue;
    const fields: Record<string, string> = {};
    for (const child of element._children ?? []) {
      if (child._tagName === 'field' && typeof child.name === 'string')
        fields[child.name] = child._text ?? '';
    }
    const dn =
      typeof element.name === 'string' ? element.name : typeof element.dn === 'string' ? element.dn : '';
    out.push({ dn, fields });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Recognising addresses

function bareAddress(text: string): string {
  const m = /<([^>]*)>/.exec(text);
  return (m ? m[1]! : text).trim().toLowerCase();
}

export function lookupAddressSource(address: string): AddressSourceInfo {
  const key = bareAddress(address ?? '');
  if (key === '') return { source: 'manual', icon: '' };
  const contact = cache.contacts.find((c) => c.email.toLowerCase() === key);
  if (contact) return { source: 'contact', name: contact.name, icon: SOURCE_ICONS.contact };
  const group = cache.groups.find((g) => (g.members ?? []).some((m) => bareAddress(m) === key));
  if (group) return { source: 'group', name: group.name, icon: SOURCE_ICONS.group };
  if (hasRecent(key)) return { source: 'recent', icon: SOURCE_ICONS.recent };
  const domain = cache.domainDirectory.find((d) => d.email.toLowerCase() === key);
  if (domain) return { source: 'domain', name: domain.name, icon: SOURCE_ICONS.domain };
  return { source: 'manual', icon: '' };
}

export function serializeVCardToXML(card: TELVOElement | null | undefined): string {
  return card ? serializeVCardToXml(card) : '';
}

export function parseAddresses(text: string): ParsedAddress[] {
  return text ? parseAddressText(text) : [];
}
