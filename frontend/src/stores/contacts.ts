// The contacts store "contacts": the address-book tree, the contacts of the selected book, the
// opened contact's full card, and every write (new, edited, group, delete, favourite). The list
// follows the server's folder notices while a book is open; the card display preferences live
// here too and are saved to the server a little after the last change.
//
// Failures of loading end in `error` (the list stays empty); write failures reach the caller as
// the request's error and change the list only after success; tree and card-read failures are
// logged only.

import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import type { Address, TypedValue } from '../engine';
import {
  buildDirectoryFilter,
  contactAppend,
  getAutocompleteCache,
  listDirectory,
  loadAutocompleteData,
  registerGroupMembers,
  rewrittenCard,
  type ContactToWrite,
} from '../services/addressService';
import {
  addressFromEngine,
  addressToEngine,
  readCardElements,
  recordFromListItem,
  type ContactAddress,
  type ContactRecord,
  type GroupMember,
} from '../services/contactCards';
import {
  CARD_PREFS_KEY,
  DEFAULT_DIRECTORY_BASE,
  RECENT_PATH,
  loadContactFolderTree,
  mainBook,
  markFavorite,
  openAndBrowseBook,
  readCard,
  removeCard,
  storeCardPrefs,
  writeGroupCard,
  type ContactFolderNode,
} from '../services/contactsService';
import { onMailboxModified, registerFolderSync, type FolderChange } from '../services/folderSync';
import { getPrefs } from '../services/prefs';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import { createExecutionGuard } from '../utils/executionGuard';

export type { ContactRecord, ContactAddress, GroupMember } from '../services/contactCards';
export type { ContactFolderNode } from '../services/contactsService';

export interface ContactCardPrefs {
  showEmail: boolean;
  showPhone: boolean;
  showOrganization: boolean;
  showAllEmails: boolean;
  showAllPhones: boolean;
  cardWidth: number;
}

export const DEFAULT_CARD_PREFS: Readonly<ContactCardPrefs> = Object.freeze({
  showEmail: true,
  showPhone: true,
  showOrganization: false,
  showAllEmails: false,
  showAllPhones: false,
  cardWidth: 280,
});

/** What the contact editor (and "add sender to contacts") hands over. */
export interface ContactForm {
  displayName?: string;
  firstName?: string;
  lastName?: string;
  emails?: TypedValue[];
  phones?: TypedValue[];
  addresses?: Address[];
  organization?: string;
  department?: string;
  title?: string;
  /** YYYY-MM-DD */
  birthday?: string;
  website?: string;
  notes?: string;
}

export type SortField = 'lastName' | 'firstName';

const CARD_PREFS_SAVE_DELAY_MS = 2000;
const CARD_PREFS_RESUME_MS = 100;
const DIRECTORY_LIMIT = 100;
const DIRECTORY_FIELDS = [
  'cn',
  'sn',
  'mail',
  'uid',
  'displayName',
  'o',
  'ou',
  'telephoneNumber',
  'mobile',
  'title',
];

function lower(text: string | undefined): string {
  return (text ?? '').toLowerCase();
}

function mergeDefined<T extends object>(base: T, over: Partial<T>): T {
  const out = { ...base };
  for (const [key, value] of Object.entries(over)) {
    if (value !== undefined) (out as Record<string, unknown>)[key] = value;
  }
  return out;
}

function isContactBook(node: ContactFolderNode | null): node is ContactFolderNode {
  return !!node && node.type === 'contacts';
}

export const useContactsStore = defineStore('contacts', () => {
  const contacts = shallowRef<ContactRecord[]>([]);
  const folders = ref<ContactFolderNode[]>([]);
  const selectedFolder = ref<ContactFolderNode | null>(null);
  const selectedContact = ref<ContactRecord | null>(null);
  const searchQuery = ref('');
  const loading = ref(false);
  const error = ref<string | null>(null);
  const sortField = ref<SortField>('lastName');
  const cardDisplayPrefs = ref<ContactCardPrefs>({ ...DEFAULT_CARD_PREFS });

  const expandedPaths = ref(new Set<string>());
  let openFolder: { handle: string; mailbox: string } | null = null;
  let stopWatch: (() => void) | null = null;
  let stopMailboxListener: (() => void) | null = null;
  let prefsSaving = false;
  let prefsTimer: ReturnType<typeof setTimeout> | undefined;
  let prefsResumeTimer: ReturnType<typeof setTimeout> | undefined;
  // Raised while a book loads: the load replaces the whole list, so notices are not applied.
  let loadingFlag = false;

  // ---- derived --------------------------------------------------------------------------

  const visibleFolders = computed<ContactFolderNode[]>(() => {
    const out: ContactFolderNode[] = [];
    const collapsed = new Set<string>();
    const hiddenByAncestor = (node: ContactFolderNode) => {
      let path = node.parentPath;
      while (path) {
        if (collapsed.has(path)) return true;
        const cut = path.lastIndexOf('/');
        path = cut < 0 ? '' : path.slice(0, cut);
      }
      return false;
    };
    const showShared = (node: ContactFolderNode) => {
      out.push(node);
      if (node.expanded) for (const c of node.children ?? []) visit(c);
    };
    const visit = (node: ContactFolderNode) => {
      if (node.type === 'shared-root' || node.type === 'shared-owner') {
        showShared(node);
        return;
      }
      if (hiddenByAncestor(node)) return;
      out.push(node);
      if (node.hasChildren && !node.expanded) collapsed.add(node.path);
    };
    for (const node of folders.value) visit(node);
    return out;
  });

  function sortKey(c: ContactRecord): string {
    return (sortField.value === 'firstName' ? c.firstName : c.lastName) || c.name || '';
  }

  const filteredContacts = computed<ContactRecord[]>(() => {
    const q = lower(searchQuery.value);
    const list = q
      ? contacts.value.filter((c) =>
          [
            c.name,
            c.email,
            c.firstName,
            c.lastName,
            c.organization,
            c.department,
            c.title,
            c.notes,
            c.addressFormatted,
            ...(c.phones ?? []),
            ...(c.emails ?? []),
            ...(c.addresses ?? []).map((a) => a.formatted),
          ].some((field) => lower(field).includes(q)),
        )
      : [...contacts.value];
    return list.sort((a, b) => {
      if (!!a.favorite !== !!b.favorite) return a.favorite ? -1 : 1;
      return lower(sortKey(a)).localeCompare(lower(sortKey(b)));
    });
  });

  const contactsByLetter = computed<Array<{ letter: string; contacts: ContactRecord[] }>>(() => {
    const groups = new Map<string, ContactRecord[]>();
    for (const c of filteredContacts.value) {
      const key = sortKey(c);
      const letter = key ? [...key][0]!.toUpperCase() : '#';
      const list = groups.get(letter) ?? [];
      list.push(c);
      groups.set(letter, list);
    }
    return [...groups]
      .sort(([a], [b]) => a.localeCompare(b))
      .map(([letter, list]) => ({ letter, contacts: list }));
  });

  // ---- the list ------------------------------------------------------------------------

  function replaceContact(uid: string, next: ContactRecord | null): void {
    contacts.value = next
      ? contacts.value.map((c) => (c.uid === uid ? next : c))
      : contacts.value.filter((c) => c.uid !== uid);
    if (selectedContact.value?.uid === uid) selectedContact.value = next ? { ...next } : null;
  }

  function skipped(kind: string): boolean {
    if (!loadingFlag) return false;
    console.log(`[Contacts] sync on${kind} skipped (temporary flag set)`);
    return true;
  }

  function registerAsyncHandlers(): void {
    stopWatch?.();
    stopWatch = null;
    if (!openFolder) return;
    stopWatch = registerFolderSync(openFolder.handle, openFolder.mailbox, {
      onAdded: (change: FolderChange) => {
        if (skipped('Added')) return;
        const record = recordFromListItem(change.data);
        if (record && !contacts.value.some((c) => c.uid === record.uid)) {
          contacts.value = [...contacts.value, record];
        }
      },
      onRemoved: (uid: string) => {
        if (skipped('Removed')) return;
        replaceContact(uid, null);
      },
      onUpdated: (change: FolderChange) => {
        if (skipped('Updated')) return;
        // A change report carries only what changed (often just the flags): only those fields win.
        const reading = recordFromListItem(change.data, true);
        const uid = reading?.uid ?? change.uid;
        const current = contacts.value.find((c) => c.uid === uid);
        if (reading && current) replaceContact(uid, mergeDefined(current, reading));
      },
    });
    stopMailboxListener ??= onMailboxModified((mailbox, messages) => {
      const node = folders.value.find((n) => n.path === mailbox);
      if (node && messages !== undefined) node.count = messages;
    });
  }

  async function loadFolders(): Promise<void> {
    try {
      const tree = await loadContactFolderTree(expandedPaths.value);
      folders.value = tree;
      if (!selectedFolder.value) selectedFolder.value = tree[0] ?? null;
    } catch (failure) {
      console.error('[Contacts] Failed to load folders:', getErrorMessage(failure));
    }
    registerAsyncHandlers();
    loadCardPrefs();
  }

  function directoryRecord(dn: string, f: Record<string, string>): ContactRecord {
    const email = f.mail || f.uid || '';
    const phones = [f.telephoneNumber, f.mobile].filter((p): p is string => !!p);
    return {
      uid: dn || email,
      name: f.cn || f.displayName || email,
      email,
      emails: email ? [email] : [],
      phone: phones[0] ?? '',
      phones,
      title: f.title,
      organization: f.o || f.ou,
      isDomainUser: true,
    };
  }

  async function loadBook(folder: ContactFolderNode): Promise<void> {
    if (folder.type === 'domain') {
      const q = searchQuery.value;
      try {
        const entries = await listDirectory({
          baseDN: folder.baseDN || DEFAULT_DIRECTORY_BASE,
          limit: DIRECTORY_LIMIT,
          fields: DIRECTORY_FIELDS,
          ...(q.length >= 2 ? { filter: buildDirectoryFilter(q, ['cn', 'mail', 'uid']) } : {}),
        });
        contacts.value = entries.map((e) => directoryRecord(e.dn, e.fields));
      } catch (failure) {
        console.error('[Contacts] Directory search failed:', getErrorMessage(failure));
        error.value = 'Directory not available';
      }
      return;
    }
    if (folder.type === 'recent' || folder.path === RECENT_PATH) {
      await loadAutocompleteData();
      contacts.value = getAutocompleteCache().recentAddresses.map((r) => ({
        uid: r.email,
        name: r.name || r.email,
        email: r.email,
        isRecentAddress: true,
      }));
      return;
    }
    if (folder.type !== 'contacts') return;
    stopWatch?.();
    stopWatch = null;
    openFolder = null;
    try {
      const { handle, items } = await openAndBrowseBook(folder.path);
      const records: ContactRecord[] = [];
      for (const item of items) {
        try {
          const record = recordFromListItem(item);
          if (record) records.push(record);
        } catch (failure) {
          console.error('[Contacts] Error parsing contact:', failure);
        }
      }
      contacts.value = records;
      openFolder = { handle, mailbox: folder.path };
      registerAsyncHandlers();
    } catch (failure) {
      error.value = getErrorMessage(failure) || 'Failed to load contacts';
      openFolder = null;
    }
  }

  const loadGuard = createExecutionGuard(
    async (folder: ContactFolderNode | null) => {
      loading.value = true;
      error.value = null;
      contacts.value = [];
      loadingFlag = true;
      try {
        if (folder) await loadBook(folder);
      } finally {
        loading.value = false;
        loadingFlag = false;
      }
    },
    { onDropped: () => console.log('[Contacts] loadContacts call dropped (already loading)') },
  );

  async function loadContacts(folder?: ContactFolderNode | null): Promise<void> {
    await loadGuard.execute(folder ?? selectedFolder.value);
  }

  async function selectFolder(folder: ContactFolderNode): Promise<void> {
    selectedFolder.value = folder;
    selectedContact.value = null;
    await loadContacts(folder);
  }

  async function selectContact(contact: ContactRecord | null): Promise<void> {
    selectedContact.value = contact ? { ...contact } : null;
    if (!contact || contact.vCardLoaded || !openFolder || contact.isDomainUser || contact.isRecentAddress)
      return;
    const folder = openFolder;
    try {
      const reading = readCardElements(await readCard(folder.handle, contact.uid));
      const current = contacts.value.find((c) => c.uid === contact.uid) ?? contact;
      const next: ContactRecord = { ...mergeDefined(current, reading), vCardLoaded: true };
      if (next.isGroup && next.members) {
        registerGroupMembers(
          contact.uid,
          next.members.map((m) => (m.name ? `${m.name} <${m.email}>` : m.email)),
        );
      }
      contacts.value = contacts.value.map((c) => (c.uid === contact.uid ? { ...next } : c));
      if (selectedContact.value?.uid === contact.uid) selectedContact.value = { ...next };
    } catch (failure) {
      console.error('[Contacts] Failed to load vCard for', contact.uid, getErrorMessage(failure));
    }
  }

  async function searchContacts(text: string): Promise<void> {
    searchQuery.value = text;
    if (selectedFolder.value?.type === 'domain') await loadContacts(selectedFolder.value);
  }

  // ---- writes --------------------------------------------------------------------------

  function engineContact(form: ContactForm): ContactToWrite {
    const contact: ContactToWrite = { displayName: form.displayName ?? '', emails: form.emails ?? [] };
    const keys = [
      'firstName',
      'lastName',
      'phones',
      'addresses',
      'organization',
      'department',
      'title',
      'birthday',
      'website',
      'notes',
    ] as const;
    for (const key of keys)
      if (form[key] !== undefined) (contact as unknown as Record<string, unknown>)[key] = form[key];
    return contact;
  }

  function recordAddresses(addresses: Address[] | undefined): ContactAddress[] {
    return (addresses ?? []).map(addressFromEngine).filter((a) => a.formatted !== '');
  }

  function recordFromForm(uid: string, contact: ContactToWrite): ContactRecord {
    const emails = contact.emails.map((e) => e.value).filter(Boolean);
    const phones = (contact.phones ?? []).map((p) => p.value).filter(Boolean);
    const addresses = recordAddresses(contact.addresses);
    const name =
      contact.displayName || `${contact.firstName ?? ''} ${contact.lastName ?? ''}`.trim() || emails[0] || '';
    return {
      uid,
      name,
      firstName: contact.firstName,
      lastName: contact.lastName,
      email: emails[0] ?? '',
      emails,
      phone: phones[0] ?? '',
      phones,
      typedEmails: contact.emails.filter((e) => e.value),
      typedPhones: (contact.phones ?? []).filter((p) => p.value),
      addresses,
      address: addresses[0],
      addressFormatted: addresses[0]?.formatted,
      organization: contact.organization,
      department: contact.department,
      title: contact.title,
      birthday: contact.birthday,
      website: contact.website,
      notes: contact.notes,
    };
  }

  function targetBook(): { mailbox?: string; folderHandle?: string } {
    if (openFolder) return { mailbox: openFolder.mailbox, folderHandle: openFolder.handle };
    return { mailbox: isContactBook(selectedFolder.value) ? selectedFolder.value.path : mainBook() };
  }

  async function createContact(form: ContactForm): Promise<string> {
    const contact = engineContact(form);
    const uid = await contactAppend(contact, targetBook());
    contacts.value = [...contacts.value, recordFromForm(uid, contact)];
    return uid;
  }

  function typedOf(
    values: TypedValue[] | undefined,
    plain: string[] | undefined,
    single?: string,
  ): TypedValue[] {
    if (values?.length) return values;
    const list = plain?.length ? plain : single ? [single] : [];
    return list.map((value) => ({ type: 'work', value }));
  }

  async function updateContact(uid: string, form: ContactForm): Promise<string> {
    const old =
      selectedContact.value?.uid === uid ? selectedContact.value : contacts.value.find((c) => c.uid === uid);
    if (!old) throw new Error('No contact selected');
    const fromOld: ContactForm = {
      displayName: old.name,
      firstName: old.firstName,
      lastName: old.lastName,
      // The types the card gives them, so an edit that does not show them keeps them.
      emails: typedOf(old.typedEmails, old.emails, old.email),
      phones: typedOf(old.typedPhones, old.phones, old.phone),
      addresses: (old.addresses?.length ? old.addresses : old.address ? [old.address] : []).map(
        addressToEngine,
      ),
      organization: old.organization,
      department: old.department,
      title: old.title,
      birthday: old.birthday,
      website: old.website,
      notes: old.notes,
    };
    const contact: ContactToWrite = {
      ...engineContact(mergeDefined(fromOld, form)),
      ...(old.vcardUid ? { vcardUid: old.vcardUid } : {}),
      ...(old.rawVCard ? { rawVCard: old.rawVCard } : {}),
    };
    const newUid = (await contactAppend(contact, { ...targetBook(), uid })) || uid;
    const next: ContactRecord = {
      ...recordFromForm(newUid, contact),
      websites: contact.website ? [contact.website, ...(old.websites ?? []).slice(1)] : old.websites,
      imppAddresses: old.imppAddresses,
      middleName: old.middleName,
      namePrefix: old.namePrefix,
      nameSuffix: old.nameSuffix,
      fileAs: old.fileAs,
      vcardUid: old.vcardUid,
      isGroup: old.isGroup,
      members: old.members,
      favorite: old.favorite,
      // What the server now holds, so a second edit rewrites this card and not the old one; a
      // contact whose card was never read is read on its next opening.
      rawVCard: rewrittenCard(contact),
      vCardLoaded: !!old.rawVCard,
    };
    contacts.value = contacts.value.map((c) => (c.uid === uid ? next : c));
    if (selectedContact.value?.uid === uid) selectedContact.value = { ...next };
    return newUid;
  }

  async function updateGroup(
    uid: string | undefined | null,
    group: { displayName: string; members: GroupMember[]; notes?: string },
  ): Promise<string> {
    const old = uid ? (contacts.value.find((c) => c.uid === uid) ?? selectedContact.value) : null;
    const id = (old?.uid === uid && old?.vcardUid) || crypto.randomUUID();
    const mailbox =
      openFolder?.mailbox ?? (isContactBook(selectedFolder.value) ? selectedFolder.value.path : mainBook());
    const newUid =
      (await writeGroupCard(
        { id, name: group.displayName, members: group.members, notes: group.notes },
        { open: openFolder ?? undefined, mailbox, replaces: uid ?? undefined },
      )) ||
      uid ||
      '';
    const record: ContactRecord = {
      uid: newUid,
      name: group.displayName,
      isGroup: true,
      members: group.members.filter((m) => m.email),
      notes: group.notes,
      vcardUid: id,
      favorite: old?.favorite,
    };
    if (uid) {
      contacts.value = contacts.value.map((c) => (c.uid === uid ? record : c));
      if (selectedContact.value?.uid === uid) selectedContact.value = { ...record };
    } else {
      contacts.value = [...contacts.value, record];
    }
    return newUid;
  }

  async function deleteContact(uid: string): Promise<void> {
    if (!openFolder) throw new Error('No folder open');
    await removeCard(openFolder.handle, uid);
    replaceContact(uid, null);
  }

  async function toggleFavorite(contact: ContactRecord): Promise<void> {
    const favorite = !contact.favorite;
    const mark = (value: boolean) => {
      contacts.value = contacts.value.map((c) => (c.uid === contact.uid ? { ...c, favorite: value } : c));
      if (selectedContact.value?.uid === contact.uid)
        selectedContact.value = { ...selectedContact.value, favorite: value };
    };
    mark(favorite);
    if (!openFolder) {
      mark(!favorite);
      throw new Error('No folder open');
    }
    try {
      await markFavorite(openFolder.handle, contact.uid, favorite);
    } catch (failure) {
      mark(!favorite);
      throw failure;
    }
  }

  // ---- tree, sorting, preferences --------------------------------------------------------

  function toggleFolderExpand(path: string): void {
    const next = new Set(expandedPaths.value);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    expandedPaths.value = next;
    const apply = (nodes: ContactFolderNode[]) => {
      for (const n of nodes) {
        n.expanded = next.has(n.path);
        if (n.children) apply(n.children);
      }
    };
    apply(folders.value);
  }

  function setSortField(field: SortField): void {
    sortField.value = field;
  }

  function loadCardPrefs(): void {
    prefsSaving = false;
    const text = getPrefs()[CARD_PREFS_KEY] ?? '';
    let stored: Partial<ContactCardPrefs> = {};
    if (text) {
      try {
        stored = JSON.parse(text) as Partial<ContactCardPrefs>;
      } catch (failure) {
        console.error('[Contacts] Failed to parse card prefs:', failure);
      }
    }
    cardDisplayPrefs.value = { ...DEFAULT_CARD_PREFS, ...stored };
    clearTimeout(prefsResumeTimer);
    prefsResumeTimer = setTimeout(() => {
      prefsSaving = true;
    }, CARD_PREFS_RESUME_MS);
  }

  function setCardDisplayPref<K extends keyof ContactCardPrefs>(key: K, value: ContactCardPrefs[K]): void {
    cardDisplayPrefs.value = { ...cardDisplayPrefs.value, [key]: value };
    if (!prefsSaving) return;
    clearTimeout(prefsTimer);
    prefsTimer = setTimeout(() => {
      prefsTimer = undefined;
      storeCardPrefs(JSON.stringify(cardDisplayPrefs.value)).then(
        () => console.log('[Contacts] Card prefs saved to server'),
        (failure: unknown) =>
          console.error('[Contacts] Failed to save card prefs to server:', getErrorMessage(failure)),
      );
    }, CARD_PREFS_SAVE_DELAY_MS);
  }

  function clearError(): void {
    error.value = null;
  }

  function getOpenFolder(): { handle: string; mailbox: string } | null {
    return openFolder ? { ...openFolder } : null;
  }

  function $reset(): void {
    stopWatch?.();
    stopWatch = null;
    stopMailboxListener?.();
    stopMailboxListener = null;
    clearTimeout(prefsTimer);
    clearTimeout(prefsResumeTimer);
    prefsSaving = false;
    loadGuard.cancel();
    // The session has ended by now, and its folder handles with it.
    openFolder = null;
    contacts.value = [];
    folders.value = [];
    selectedFolder.value = null;
    selectedContact.value = null;
    searchQuery.value = '';
    loading.value = false;
    error.value = null;
    expandedPaths.value = new Set();
    console.log('[Contacts Store] Reset');
  }

  registerCleanup('contactsStore', $reset);

  return {
    contacts,
    folders,
    visibleFolders,
    selectedFolder,
    selectedContact,
    searchQuery,
    loading,
    error,
    sortField,
    cardDisplayPrefs,
    filteredContacts,
    contactsByLetter,
    loadFolders,
    loadContacts,
    selectFolder,
    selectContact,
    searchContacts,
    createContact,
    updateContact,
    updateGroup,
    deleteContact,
    toggleFavorite,
    toggleFolderExpand,
    setSortField,
    setCardDisplayPref,
    clearError,
    getOpenFolder,
    registerAsyncHandlers,
    $reset,
  };
});
