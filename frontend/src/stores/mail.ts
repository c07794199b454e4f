// The mail store "mail": mailboxes, message lists and the open message.
//
// Placeholder: the mail store work replaces this body. Until then it reads folders straight
// from the server (no cache), pages by 50 and applies changes optimistically, under the
// names the mail view calls.

import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import type { ConversationThread, Email } from '../engine';
import {
  closeFolder,
  deleteEmails as deleteOnServer,
  fetchEmailList,
  getEmail,
  getMailboxes,
  markEmailsRead,
  markEmailsUnread,
  moveEmails,
  type LoadedEmail,
  type MailboxNode,
} from '../services/mailService';
import { getFolderHandle } from '../services/mailService';
import { getTELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';

export type StoredEmail = Email & Partial<Omit<LoadedEmail, keyof Email>>;

function findNode(nodes: readonly MailboxNode[], path: string): MailboxNode | undefined {
  for (const node of nodes) {
    if (node.path === path) return node;
    const found = findNode(node.children ?? [], path);
    if (found) return found;
  }
  return undefined;
}

export const useMailStore = defineStore('mail', () => {
  const mailboxes = shallowRef<MailboxNode[]>([]);
  const currentFolder = ref('INBOX');
  const emails = ref<StoredEmail[]>([]);
  const selectedIds = ref(new Set<string>());
  const selectedEmailUid = ref<string | null>(null);
  const selectedEmailFolder = ref<string | null>(null);
  const hoveredEmailUid = ref<string | null>(null);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const cacheMode = ref(false);
  const totalEmailCount = ref(0);
  const conversationMode = ref(false);
  const conversationThreads = shallowRef<ConversationThread[]>([]);
  const selectedThreadId = ref<string | null>(null);
  let loadingEmails = false;

  const selectedEmail = computed(() =>
    selectedEmailUid.value === null
      ? null
      : (emails.value.find((e) => e.uid === selectedEmailUid.value) ?? null),
  );
  const unreadCount = computed(() => emails.value.filter((e) => !e.read).length);
  const currentMailbox = computed(() => findNode(mailboxes.value, currentFolder.value) ?? null);
  const selectedThread = computed(
    () => conversationThreads.value.find((t) => t.id === selectedThreadId.value) ?? null,
  );

  async function loadMailboxes(): Promise<void> {
    error.value = null;
    try {
      mailboxes.value = await getMailboxes();
    } catch (failure) {
      error.value = getErrorMessage(failure, 'Failed to load mailboxes');
    }
  }

  async function loadEmails(folder?: string, forceRefresh = false): Promise<void> {
    if (loadingEmails) {
      console.log('[Mail Store] loadEmails call dropped (already loading)');
      return;
    }
    loadingEmails = true;
    const target = folder ?? currentFolder.value;
    try {
      if (forceRefresh || target !== currentFolder.value) await closeFolder(target).catch(() => undefined);
      currentFolder.value = target;
      loading.value = true;
      error.value = null;
      selectedIds.value = new Set();
      emails.value = await fetchEmailList(target);
      totalEmailCount.value = emails.value.length;
    } catch (failure) {
      error.value = getErrorMessage(failure, 'Failed to load emails');
      console.error('[Mail Store] loadEmails failed:', error.value);
    } finally {
      loading.value = false;
      loadingEmails = false;
    }
  }

  async function loadMore(): Promise<void> {
    if (loading.value) return;
    loading.value = true;
    try {
      const from = emails.value.length;
      emails.value = [...emails.value, ...(await fetchEmailList(currentFolder.value, from, from + 49))];
    } catch {
      error.value = 'Failed to load more';
    } finally {
      loading.value = false;
    }
  }

  const toggleSelect = (uid: string) => {
    const next = new Set(selectedIds.value);
    if (next.has(uid)) next.delete(uid);
    else next.add(uid);
    selectedIds.value = next;
  };
  const selectAll = () => {
    selectedIds.value = new Set(emails.value.map((e) => e.uid));
  };
  const deselectAll = () => {
    selectedIds.value = new Set();
  };

  function selectEmail(uid: string | null, folder?: string): void {
    selectedEmailUid.value = uid;
    selectedEmailFolder.value = folder ?? null;
  }

  function updateEmailInStore(folder: string, uid: string, content: LoadedEmail): void {
    const at = emails.value.findIndex((e) => e.uid === uid && (e.folder || currentFolder.value) === folder);
    if (at < 0) return;
    const entry = emails.value[at]!;
    emails.value[at] = {
      ...entry,
      htmlBody: content.htmlBody,
      textBody: content.textBody,
      attachments: content.attachments,
      headers: content.headers,
      from: entry.from || content.from || '',
      to: entry.to || content.to || '',
      cc: entry.cc ?? content.cc,
      bcc: entry.bcc ?? content.bcc,
      subject: content.subject || entry.subject,
      syncRequest: content.syncRequest,
      iCalendarRequest: content.iCalendarRequest,
      smime: content.smime,
    };
  }

  async function loadEmailContent(folder: string, uid: string): Promise<void> {
    try {
      updateEmailInStore(folder, uid, await getEmail(folder, uid));
    } catch (failure) {
      error.value = getErrorMessage(failure, 'Failed to load email');
    }
  }

  function setRead(uids: ReadonlySet<string>, read: boolean): void {
    for (const e of emails.value) {
      if (!uids.has(e.uid)) continue;
      e.read = read;
      e.flags = read ? [...e.flags.filter((f) => f !== 'Seen'), 'Seen'] : e.flags.filter((f) => f !== 'Seen');
    }
  }

  async function markSelectedAsRead(): Promise<void> {
    const uids = new Set(selectedIds.value);
    if (uids.size === 0) return;
    setRead(uids, true);
    try {
      await markEmailsRead(currentFolder.value, [...uids]);
    } catch {
      setRead(uids, false);
      error.value = 'Failed to mark as read';
    }
  }

  async function markSelectedAsUnread(): Promise<void> {
    const uids = new Set(selectedIds.value);
    if (uids.size === 0) return;
    setRead(uids, false);
    try {
      await markEmailsUnread(currentFolder.value, [...uids]);
    } catch {
      setRead(uids, true);
      error.value = 'Failed to mark as unread';
    }
  }

  function takeOut(uids: ReadonlySet<string>): void {
    emails.value = emails.value.filter((e) => !uids.has(e.uid));
    if (selectedEmailUid.value && uids.has(selectedEmailUid.value)) selectedEmailUid.value = null;
  }

  async function deleteSelected(): Promise<void> {
    const uids = new Set(selectedIds.value);
    if (uids.size === 0) return;
    takeOut(uids);
    selectedIds.value = new Set();
    try {
      await deleteOnServer(currentFolder.value, [...uids]);
    } catch {
      error.value = 'Failed to delete';
    }
  }

  async function moveSelected(target: string): Promise<void> {
    const uids = new Set(selectedIds.value);
    if (uids.size === 0) return;
    takeOut(uids);
    selectedIds.value = new Set();
    try {
      await moveEmails(currentFolder.value, target, [...uids]);
    } catch {
      error.value = 'Failed to move';
    }
  }

  async function deleteEmails(uids: string[], folder = currentFolder.value): Promise<void> {
    const gone = new Set(uids);
    const removed = emails.value.filter((e) => gone.has(e.uid));
    takeOut(gone);
    try {
      await deleteOnServer(folder, uids);
    } catch {
      emails.value = [...removed, ...emails.value];
      error.value = 'Failed to delete';
    }
  }

  async function mark(folder: string, uid: string, flags: string, remove: boolean): Promise<boolean> {
    try {
      const client = getTELVOClient();
      await client.request('messageMark', {
        folder: await getFolderHandle(folder),
        flags,
        mode: remove ? 'delete' : undefined,
        requestBody: client.formRequestBody({ xml: { node: 'UID', body: { text: uid } } }),
      });
      return true;
    } catch (failure) {
      console.warn('[Mail Store] messageMark failed:', getErrorMessage(failure));
      return false;
    }
  }

  async function toggleFlagged(folder: string, uid: string): Promise<boolean> {
    const entry = emails.value.find((e) => e.uid === uid);
    if (!entry) return false;
    const flagged = !entry.flagged;
    const before = entry.flags;
    entry.flagged = flagged;
    entry.flags = flagged ? [...before, 'Flagged'] : before.filter((f) => f !== 'Flagged');
    if (await mark(folder, uid, flagged ? 'Flagged' : 'Unflagged', false)) return true;
    entry.flagged = !flagged;
    entry.flags = before;
    return false;
  }

  async function toggleLabel(folder: string, uid: string, flag: string): Promise<boolean> {
    const entry = emails.value.find((e) => e.uid === uid);
    if (!entry) return false;
    const before = entry.flags;
    const had = before.includes(flag);
    entry.flags = had ? before.filter((f) => f !== flag) : [...before, flag];
    if (await mark(folder, uid, flag, had)) return true;
    entry.flags = before;
    return false;
  }

  function toggleConversationMode(): void {
    conversationMode.value = !conversationMode.value;
    selectedThreadId.value = null;
    if (!conversationMode.value) conversationThreads.value = [];
  }

  function selectThread(id: string): void {
    selectedThreadId.value = id;
    selectedEmailUid.value = null;
  }

  let handlersRegistered = false;
  function registerAsyncHandlers(): void {
    if (handlersRegistered) return;
    handlersRegistered = true;
  }

  function $reset(): void {
    mailboxes.value = [];
    currentFolder.value = 'INBOX';
    emails.value = [];
    selectedIds.value = new Set();
    selectedEmailUid.value = null;
    selectedEmailFolder.value = null;
    hoveredEmailUid.value = null;
    loading.value = false;
    error.value = null;
    conversationMode.value = false;
    conversationThreads.value = [];
    selectedThreadId.value = null;
  }

  registerCleanup('mailStore', $reset);

  return {
    mailboxes,
    currentFolder,
    emails,
    selectedIds,
    selectedEmailUid,
    selectedEmailFolder,
    hoveredEmailUid,
    loading,
    error,
    cacheMode,
    totalEmailCount,
    conversationMode,
    conversationThreads,
    selectedThreadId,
    selectedEmail,
    unreadCount,
    currentMailbox,
    selectedThread,
    loadMailboxes,
    loadEmails,
    loadMore,
    toggleSelect,
    selectAll,
    deselectAll,
    selectEmail,
    loadEmailContent,
    markSelectedAsRead,
    markSelectedAsUnread,
    deleteSelected,
    moveSelected,
    deleteEmails,
    toggleFlagged,
    toggleLabel,
    toggleConversationMode,
    selectThread,
    registerAsyncHandlers,
    $reset,
  };
});
