// The contacts store's requests: the address-book tree (own books, directory books, books of
// other accounts the user subscribed to), a book's listing, a card read, group cards, removal,
// the favourite mark and the card display preferences.

import type { TELVOElement } from '../engine';
import { escapeXml, getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';
import { appendCardXml, openForWriting } from './addressService';
import { getDirectoryBooks, getPrefs, updateCachedPref } from './prefs';

export type ContactFolderType = 'contacts' | 'domain' | 'shared-root' | 'shared-owner' | 'recent';

export interface ContactFolderNode {
  path: string;
  name: string;
  type: ContactFolderType;
  count?: number;
  depth: number;
  parentPath?: string;
  hasChildren: boolean;
  expanded: boolean;
  owner?: string;
  baseDN?: string;
  children?: ContactFolderNode[];
}

export const RECENT_PATH = '$recent$';
export const SHARED_ROOT_PATH = '$shared$';
export const DEFAULT_DIRECTORY_BASE = '$domain$';

export function directoryPath(baseDN: string): string {
  return `$directory:${baseDN}$`;
}

export function sharedOwnerPath(owner: string): string {
  return `$shared:${owner}$`;
}

const CONTACT_CLASS = 'IPF.Contact';
/** Fields a book is listed with. */
export const BOOK_FIELDS = ['Subject', 'E-To', 'FLAGS', 'X-Telnum', 'Organization'];

function client() {
  return getTELVOClient();
}

export function mainBook(): string {
  return getPrefs().ContactsBox || 'Contacts';
}

interface Found {
  path: string;
  count: number;
  mailboxClass: string;
}

function mailboxesOf(data: TELVOElement[]): Found[] {
  return data
    .filter((e) => e._tagName === 'mailbox' && typeof e.mailbox === 'string')
    .map((e) => ({
      path: e.mailbox as string,
      count: Number(e.Messages ?? e.messages ?? 0) || 0,
      mailboxClass: typeof e.Class === 'string' ? e.Class : '',
    }));
}

async function listMailboxes(filter: string, contactsOnly: boolean): Promise<Found[]> {
  const reply = await client().request('mailboxList', {
    filter,
    pureFolder: 'no',
    ...(contactsOnly ? { mailboxClass: CONTACT_CLASS } : {}),
  });
  return mailboxesOf(reply.data);
}

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function parentOf(path: string): string {
  return path.slice(0, Math.max(0, path.lastIndexOf('/')));
}

/** The owner of a shared book "~owner/…": with the signed-in user's domain when it has none. */
export function ownerOfShared(mailbox: string, userName: string): string {
  const rest = mailbox.slice(1);
  const slash = rest.indexOf('/');
  let owner = (slash < 0 ? rest : rest.slice(0, slash)) || 'unknown';
  const at = userName.indexOf('@');
  if (!owner.includes('@') && at >= 0) owner += '@' + userName.slice(at + 1);
  return owner;
}

async function sharedBooks(known: Set<string>): Promise<ContactFolderNode[]> {
  let subscriptions: string[];
  try {
    const reply = await client().request('mailboxSubList');
    subscriptions = reply.data
      .map((e) => e.mailbox)
      .filter((m): m is string => typeof m === 'string' && m.startsWith('~') && !known.has(m));
  } catch (failure) {
    console.warn('[Contacts] Could not load subscriptions:', getErrorMessage(failure));
    return [];
  }
  const byOwner = new Map<string, ContactFolderNode[]>();
  const userName = client().getUserName();
  for (const subscription of subscriptions) {
    try {
      for (const box of await listMailboxes(subscription, false)) {
        if (box.mailboxClass !== CONTACT_CLASS || known.has(box.path)) continue;
        known.add(box.path);
        const owner = ownerOfShared(box.path, userName);
        const list = byOwner.get(owner) ?? [];
        list.push({
          path: box.path,
          name: lastSegment(box.path),
          type: 'contacts',
          depth: 2,
          owner,
          count: box.count,
          hasChildren: false,
          expanded: false,
        });
        byOwner.set(owner, list);
      }
    } catch (failure) {
      console.warn('[Contacts] Could not get info for subscription:', subscription, getErrorMessage(failure));
    }
  }
  if (byOwner.size === 0) return [];
  const owners: ContactFolderNode[] = [...byOwner].map(([owner, children]) => ({
    path: sharedOwnerPath(owner),
    name: owner.split('@')[0]!,
    type: 'shared-owner',
    depth: 1,
    owner,
    hasChildren: true,
    expanded: false,
    children,
    count: children.reduce((sum, c) => sum + (c.count ?? 0), 0),
  }));
  return [
    {
      path: SHARED_ROOT_PATH,
      name: 'Shared Folders',
      type: 'shared-root',
      depth: 0,
      hasChildren: true,
      expanded: false,
      children: owners,
      count: owners.reduce((sum, o) => sum + (o.count ?? 0), 0),
    },
  ];
}

/** The address-book tree; `expanded` says which nodes are open. */
export async function loadContactFolderTree(expanded: ReadonlySet<string>): Promise<ContactFolderNode[]> {
  const main = mainBook();
  const roots = (await listMailboxes('%', true)).filter(
    (b) => b.path !== main && b.path !== SHARED_ROOT_PATH,
  );
  const subfolders: Found[] = [];
  const seen = new Set<string>([main, ...roots.map((r) => r.path)]);
  const collect = async (base: string) => {
    for (const filter of [`${base}/%`, `${base}/%/%`]) {
      for (const box of await listMailboxes(filter, false)) {
        if (seen.has(box.path)) continue;
        seen.add(box.path);
        subfolders.push(box);
      }
    }
  };
  try {
    await collect(main);
    for (const root of roots) {
      try {
        await collect(root.path);
      } catch {
        // One unreadable book leaves the others in the tree.
      }
    }
  } catch (failure) {
    console.warn('[Contacts] Failed to load subfolders:', getErrorMessage(failure));
  }
  const node = (path: string, depth: number, count?: number): ContactFolderNode => ({
    path,
    name: depth === 0 ? path : lastSegment(path),
    type: 'contacts',
    depth,
    count,
    ...(depth > 0 ? { parentPath: parentOf(path) } : {}),
    hasChildren: subfolders.some((s) => parentOf(s.path) === path),
    expanded: expanded.has(path),
  });
  const under = (base: string) =>
    subfolders
      .filter((s) => s.path.startsWith(base + '/'))
      .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
      .map((s) => node(s.path, s.path.split('/').length - 1, s.count));
  const tree: ContactFolderNode[] = [node(main, 0), ...under(main)];
  for (const root of roots) tree.push(node(root.path, 0, root.count), ...under(root.path));

  const books = getDirectoryBooks()
    .map((b) => ({ baseDN: String(b.baseDN ?? ''), name: String(b.name ?? '') }))
    .filter((b) => b.baseDN !== '');
  const directory = books.length > 0 ? books : [{ baseDN: DEFAULT_DIRECTORY_BASE, name: 'Domain Directory' }];
  for (const book of directory) {
    tree.push({
      path: directoryPath(book.baseDN),
      name: book.name,
      type: 'domain',
      baseDN: book.baseDN,
      depth: 0,
      hasChildren: false,
      expanded: false,
    });
  }
  const known = new Set(tree.map((n) => n.path));
  for (const shared of await sharedBooks(known)) {
    tree.push(withExpansion(shared, expanded));
  }
  tree.push({
    path: RECENT_PATH,
    name: 'Recent',
    type: 'recent',
    depth: 0,
    hasChildren: false,
    expanded: false,
  });
  return tree;
}

function withExpansion(node: ContactFolderNode, expanded: ReadonlySet<string>): ContactFolderNode {
  return {
    ...node,
    expanded: expanded.has(node.path),
    ...(node.children ? { children: node.children.map((c) => withExpansion(c, expanded)) } : {}),
  };
}

// ---------------------------------------------------------------------------------------------
// A book

function fieldsBody(fields: readonly string[]) {
  return client().formRequestBody({ xmlList: fields.map((f) => ({ node: 'field', body: { text: f } })) });
}

function uidBody(uid: string) {
  return client().formRequestBody({ xml: { node: 'UID', body: { text: uid } } });
}

async function closeQuietly(handle: string): Promise<void> {
  try {
    await client().request('folderClose', { folder: handle });
  } catch {
    // Closing what is not open is no failure worth telling.
  }
}

/** Opens a book for listing (closing and trying once more when refused) and lists 500 cards. */
export async function openAndBrowseBook(mailbox: string): Promise<{ handle: string; items: TELVOElement[] }> {
  const handle = client().createFolderHandle(mailbox);
  const attrs = {
    folder: handle,
    mailbox,
    mailboxClass: CONTACT_CLASS,
    sortField: 'Subject',
    requestBody: fieldsBody(BOOK_FIELDS),
  };
  try {
    await client().request('folderOpen', attrs);
  } catch {
    console.log('[Contacts] folderOpen failed, closing and retrying');
    await closeQuietly(handle);
    await client().request('folderOpen', attrs);
  }
  try {
    const reply = await client().request('folderBrowse', {
      folder: handle,
      requestBody: client().formRequestBody({ xml: { node: 'index', atts: { from: '0', till: '499' } } }),
    });
    return { handle, items: reply.data.filter((e) => e._tagName === 'folderReport' && (e.UID ?? e.uid)) };
  } catch (failure) {
    await closeQuietly(handle);
    throw failure;
  }
}

export async function readCard(handle: string, uid: string): Promise<TELVOElement[]> {
  const reply = await client().request('folderRead', { folder: handle, UID: uid, totalSizeLimit: '100000' });
  return reply.data;
}

export async function removeCard(handle: string, uid: string): Promise<void> {
  await client().request('messageRemove', { folder: handle, requestBody: uidBody(uid) });
}

export async function markFavorite(handle: string, uid: string, favorite: boolean): Promise<void> {
  await client().request('messageMark', {
    folder: handle,
    flags: favorite ? 'Flagged' : 'Unflagged',
    requestBody: uidBody(uid),
  });
}

// ---------------------------------------------------------------------------------------------
// Groups

export interface GroupCard {
  id: string;
  name: string;
  members: ReadonlyArray<{ name?: string; email: string }>;
  notes?: string;
}

export function groupCardXml(group: GroupCard): string {
  let xml =
    `<vCardGroup><FN><VALUE>${escapeXml(group.name)}</VALUE></FN>` +
    `<NAME><VALUE>${escapeXml(group.name)}</VALUE></NAME>` +
    `<UID><VALUE>${escapeXml(group.id)}</VALUE></UID>`;
  for (const m of group.members) {
    if (!m.email) continue;
    xml += `<MEMBER${m.name ? ` CN="${escapeXml(m.name)}"` : ''}><VALUE>${escapeXml(m.email)}</VALUE></MEMBER>`;
  }
  if (group.notes) xml += `<NOTE><VALUE>${escapeXml(group.notes)}</VALUE></NOTE>`;
  return xml + '</vCardGroup>';
}

/** Writes a group card into the open book, else into the given one; answers the stored UID. */
export async function writeGroupCard(
  group: GroupCard,
  target: { open?: { handle: string; mailbox: string }; mailbox: string; replaces?: string },
): Promise<string> {
  const open = target.open ?? { handle: await openForWriting(target.mailbox), mailbox: target.mailbox };
  return appendCardXml(groupCardXml(group), { ...open, replaces: target.replaces });
}

// ---------------------------------------------------------------------------------------------
// Card display preferences

export const CARD_PREFS_KEY = 'QuorlContactsCardPrefs';

export async function storeCardPrefs(json: string): Promise<void> {
  await client().request('prefsStore', { body: `<${CARD_PREFS_KEY}>${escapeXml(json)}</${CARD_PREFS_KEY}>` });
  updateCachedPref(CARD_PREFS_KEY, json);
}
