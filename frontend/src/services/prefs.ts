// The account's preferences: read once after sign-in, kept in memory over the defaults, and
// answered from that copy to every other part of the interface.

import { processDirectoryBooks, processPrefsResponse } from '../engine';
import {
  escapeXml,
  getTELVOClient,
  preparedElement,
  requestContent,
  setCapabilityProbeServices,
  type PreparedElement,
  type TELVOElement,
} from '../session';
import { registerCleanup } from '../utils/cleanup';
import {
  isNonMailMailboxIn,
  mailboxTypeIn,
  nonMailMailboxPathsIn,
  parseAutoSavePeriod,
  type MailboxType,
} from '../utils/mailboxTypes';
import { signaturesIn, type Signature } from '../utils/signatures';

/**
 * Preference name → text. Booleans are "YES" and "NO", numbers decimal text, the interface's
 * own lists and records JSON text. DirectoryBooks alone holds the server's element as it came.
 */
export type Preferences = Record<string, string>;

export interface MailboxSortOrder {
  field: string;
  order: string;
}

export type MailboxSortTable = Record<string, MailboxSortOrder>;

export interface DirectoryBook {
  [field: string]: unknown;
}

export const PREF_DEFAULTS: Readonly<Preferences> = Object.freeze({
  DraftsBox: 'Drafts',
  SentBox: 'Sent Items',
  TrashBox: 'Trash',
  JunkBox: 'Junk',
  ArchiveBox: 'Archive',
  OutboxDisplay: 'Outbox',
  HistoryBox: 'History',
  ContactsBox: 'Contacts',
  CalendarBox: 'Calendar',
  TasksBox: 'Tasks',
  NotesBox: 'Notes',
  Language: '',
  Signature: '',
  InboxDisplay: '',
  FoldersPageSize: '50',
  UseHTMLCompose: 'YES',
  AutoSavePeriod: '60',
  AutoNotifyWhenRead: 'NO',
  AutoNotifyWhenDelivered: 'NO',
  ForwardMessagesInline: 'NO',
  SignatureOnTop: 'YES',
  QuorlSignatures: '[]',
  RealName: '',
  AccountName: '',
  QuorlContactsCardPrefs: '',
  EnableDomainBooks: 'YES',
  DirectoryBooks: '',
  RecentAddressesDataset: 'YES',
  CollaboraUrl: '',
  WopiBridgeUrl: '',
  MarkAsReadTimeout: '0',
});

const DEFAULT_SORT: Readonly<MailboxSortOrder> = Object.freeze({ field: 'INTERNALDATE', order: 'desc' });

let cachedPrefs: Preferences | undefined;
// A map, so a mailbox of any name ("__proto__" too) is just a key, in the order it came.
let sortTable = new Map<string, MailboxSortOrder>();

interface PrefsResult {
  prefs?: Record<string, unknown>;
  mailboxesSort?: MailboxSortTable;
}

/** The one "prefsRead": the account's preference elements as the server holds them now. */
async function readPrefsElements(): Promise<TELVOElement[]> {
  return (await getTELVOClient().request('prefsRead')).data;
}

/** One content element into "prefsStore", which keeps every preference it does not name. */
async function storePrefsElement(element: PreparedElement): Promise<void> {
  await storePrefsElements([element]);
}

/** Content elements into one "prefsStore"; the preferences it does not name stay as they are. */
export async function storePrefsElements(elements: PreparedElement[]): Promise<void> {
  await getTELVOClient().request('prefsStore', { requestBody: requestContent(...elements) });
}

/** The reply elements of "prefsRead" for one preference, read fresh from the server. */
export async function readNamedPref(name: string): Promise<TELVOElement[]> {
  return (await getTELVOClient().request('prefsRead', { body: `<name>${escapeXml(name)}</name>` })).data;
}

/**
 * Preferences that hold a secret (the one-time-code seed) are read only where they are needed
 * and never kept in the copy every part of the interface reads.
 */
const SECRET_PREFS = ['TOTP'];

export async function readPrefs(): Promise<Preferences> {
  const data = await readPrefsElements();
  const result = JSON.parse(processPrefsResponse(JSON.stringify(data))) as PrefsResult;
  const read = { ...((result.prefs ?? {}) as Preferences) };
  for (const name of SECRET_PREFS) delete read[name];
  cachedPrefs = { ...PREF_DEFAULTS, ...read };
  sortTable = new Map(Object.entries(result.mailboxesSort ?? {}));
  return cachedPrefs;
}

export function getPrefs(): Preferences {
  if (!cachedPrefs) {
    console.warn('[getPrefs] Prefs not loaded yet, using defaults');
    return { ...PREF_DEFAULTS };
  }
  return cachedPrefs;
}

/** Keeps the copy in step with a saved setting; before the first read there is nothing to keep. */
export function updateCachedPref(key: string, value: string): void {
  if (cachedPrefs) cachedPrefs[key] = value;
}

export function clearPrefsCache(): void {
  cachedPrefs = undefined;
  sortTable = new Map();
}

registerCleanup('prefs', clearPrefsCache);
// The meeting-bridge probe of the session monitor reads its address from the preferences.
setCapabilityProbeServices({ getPrefs });

export function getNonMailMailboxPaths(): string[] {
  return nonMailMailboxPathsIn(getPrefs());
}

export function isNonMailMailbox(mailbox: string): boolean {
  return isNonMailMailboxIn(getPrefs(), mailbox);
}

export function getMailboxType(mailbox: string): MailboxType {
  return mailboxTypeIn(getPrefs(), mailbox);
}

export function getAutoSavePeriod(): number {
  return parseAutoSavePeriod(getPrefs().AutoSavePeriod);
}

export function autoRequestReadReceipt(): boolean {
  return getPrefs().AutoNotifyWhenRead === 'YES';
}

export function autoRequestDeliveryReceipt(): boolean {
  return getPrefs().AutoNotifyWhenDelivered === 'YES';
}

/** The signatures; their texts are unsanitised server HTML (see `Signature`). */
export function getSignatures(): Signature[] {
  return signaturesIn(getPrefs());
}

export function getRealName(): string {
  return getPrefs().RealName || '';
}

export function getAccountName(): string {
  return getPrefs().AccountName || '';
}

export function getDirectoryBooks(): DirectoryBook[] {
  const prefs = getPrefs() as Record<string, unknown>;
  const input = JSON.stringify({
    directoryBooks: prefs.DirectoryBooks ?? '',
    enableDomainBooks: prefs.EnableDomainBooks ?? '',
  });
  return JSON.parse(processDirectoryBooks(input)) as DirectoryBook[];
}

export function getMailboxSort(mailbox: string): MailboxSortOrder {
  const entry = sortTable.get(mailbox);
  return entry ? { ...entry } : { ...DEFAULT_SORT };
}

/**
 * The text of one preference element as the server holds it now (the first child of that name
 * with text in the reply's first element); undefined when it has none. For the records the
 * interface keeps as JSON text of its own, which are read fresh rather than from the copy.
 */
export async function readStoredPref(name: string): Promise<string | undefined> {
  const children = (await readPrefsElements())[0]?._children ?? [];
  return children.find((child) => child._tagName === name && typeof child._text === 'string')?._text;
}

/** Stores one preference element holding the text (escaped when written). */
export async function storePref(name: string, text: string): Promise<void> {
  await storePrefsElement(preparedElement(name, [], text));
}

/** Stores the whole sort table, with this mailbox's order in it, on the server. */
export async function saveMailboxSort(mailbox: string, sort: MailboxSortOrder): Promise<void> {
  sortTable.set(mailbox, { field: sort.field, order: sort.order });
  // The table is read back from the server, so its texts are outside input as well: escaped,
  // a stored field cannot add elements to the preferences.
  const entries = [...sortTable].map(([name, entry]) =>
    preparedElement(
      'subKey',
      [['key', name]],
      [
        preparedElement('subKey', [['key', 'field']], entry.field),
        preparedElement('subKey', [['key', 'order']], entry.order),
      ],
    ),
  );
  await storePrefsElement(preparedElement('MailboxesSort', [], entries));
  console.log('[prefs] Saved MailboxesSort for ' + mailbox + ': ' + sort.field + ' ' + sort.order);
}
