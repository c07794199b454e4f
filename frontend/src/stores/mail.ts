// The mail store "mail": what the mail view shows — the mailbox tree, the current folder and its
// message list, the selection, the opened message and the conversation view.
//
// A folder loads cache-first: the cached list at once, then `mailboxSync` deltas of 500 bring
// list and caches up to date; without a cache the first 50 messages are browsed and paging
// fetches more. Bulk operations change the list (and the search hits) at once and put back
// what they changed when the server refuses.
//
// Loading: the newest request wins. A load for another folder (or a forced one) abandons the
// running load, whose later results are dropped for the list; a second request for the folder
// being loaded joins the running load. The list is a shallow value: entries are never changed
// in place, a change puts a new entry into a new list, so views see every change and a folder
// of 100,000 messages costs no reactive wrappers.

import { defineStore } from 'pinia';
import { computed, ref, shallowRef, triggerRef, watch } from 'vue';
import {
  buildThreads,
  parseEmailSummary,
  removeEmailFromThread,
  type ConversationThread,
  type Email,
  type SearchResult,
  type TELVOElement,
} from '../engine';
import { takeCertificate } from '../services/accountSecurity';
import {
  cacheEmailContent,
  cacheEmails,
  clearFolderCache,
  getAllCachedEmails,
  getCachedEmailContent,
  getCachedEmailCount,
  getFolderMeta,
  isCacheReady,
  markFolderStale,
  removeCachedEmail,
  setFolderMeta,
  updateCachedEmail,
} from '../services/cache';
import { dbRefreshEmailInUI, dbUpdateFlags } from '../services/cacheRecords';
import { setMessageFlagged, toggleMessageLabel } from '../services/labels';
import {
  closeFolder,
  deleteEmails as serviceDeleteEmails,
  fetchEmailList,
  getEmail,
  getMailboxes,
  getOpenFolderInfo,
  getOpenFolders,
  markEmailsRead,
  markEmailsUnread,
  moveEmails,
  openFolderWithMeta,
  type LoadedEmail,
  type MailboxNode,
  type OpenFolderInfo,
} from '../services/mailService';
import { getPrefs } from '../services/prefs';
import {
  clearSessionSyncTracking,
  deleteFromIndex,
  getIndexStats,
  indexEmails,
  markFolderSyncedThisSession,
} from '../services/searchIndex';
import {
  isSearchActive,
  removeSearchResults,
  replaceSearchResults,
  searchHitRecord,
  searchResults,
} from '../services/serverSearch';
import { removeFromLocalIndex, triggerSync } from '../services/sqliteIndex';
import { getTELVOClient, isDesktopMode, type TELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { generateClientId } from '../services/clientId';
import { PAGE_LOAD_DEBOUNCE_MS } from '../utils/constants';
import { createDebouncedSync } from '../utils/debouncedSync';
import { getErrorMessage } from '../utils/errors';
import { isOffline } from '../utils/offline';
import {
  applySyncBatchToCaches,
  applySyncBatchToList,
  batchSize,
  inBackground,
  readReportFlags,
  readSyncReply,
  yieldToPage,
  whenIdle,
  type SyncBatch,
} from './mailSyncReply';

export const MAILBOX_SYNC_LIMIT = '500';
export const FOLDER_SYNC_LIMIT = '300';
export const PAGE_SIZE = 50;
/** Sent messages read once for threading. */
export const SENT_THREAD_LIMIT = 1000;
/** Messages indexed per engine call when a cached folder is indexed in the background. */
const INDEX_CHUNK = 500;

/** What an opened message adds to its list entry. */
export interface EmailContentFields {
  htmlBody?: string;
  textBody?: string;
  attachments?: LoadedEmail['attachments'];
  headers?: LoadedEmail['headers'];
  messageId?: string;
  references?: string;
  syncRequest?: LoadedEmail['syncRequest'];
  iCalendarRequest?: LoadedEmail['iCalendarRequest'];
  smime?: LoadedEmail['smime'];
}

/** A message of the list, with its content once it has been opened. */
export type MailListEmail = Email & EmailContentFields & { preview?: string; attachmentsList?: unknown };

/** The loaded content of a server search hit. */
export type SearchHitContent = EmailContentFields & { subject?: string };

/** Beyond this many messages, a removal rebuilds the threads instead of editing them. */
const THREAD_REMOVALS_ONE_BY_ONE = 10;
/** Per-message cache work between two yields to the page. */
const CACHE_PIECE = 500;

const key = (folder: string, uid: string) => `${folder}:${uid}`;

function byUid<T extends { uid: string }>(items: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const item of items) map.set(item.uid, item);
  return map;
}

/** Runs the work for every item, letting the page in between pieces of a large selection. */
async function inPieces<T>(items: readonly T[], work: (item: T) => Promise<void>): Promise<void> {
  for (let at = 0; at < items.length; at++) {
    if (at > 0 && at % CACHE_PIECE === 0) await yieldToPage();
    await work(items[at]!);
  }
}

/**
 * The list with the items put back at the positions they had (ascending), in one pass; a
 * position beyond the end puts the item last.
 */
function mergeAt<T>(list: readonly T[], back: ReadonlyArray<{ at: number; item: T }>): T[] {
  const out: T[] = [];
  let next = 0;
  for (const current of list) {
    while (next < back.length && back[next]!.at <= out.length) out.push(back[next++]!.item);
    out.push(current);
  }
  while (next < back.length) out.push(back[next++]!.item);
  return out;
}

function withSeen(flags: readonly string[], read: boolean): string[] {
  const rest = flags.filter((flag) => flag !== 'Seen');
  return read ? [...rest, 'Seen'] : rest;
}

function withFlag(flags: readonly string[], flag: string, on: boolean): string[] {
  const rest = flags.filter((f) => f !== flag);
  return on ? [...rest, flag] : rest;
}

/** The address inside the angle brackets of a `from` text, or the whole text. */
export function senderAddress(from: string): string {
  let text = from;
  const open = text.indexOf('<');
  if (open >= 0) text = text.slice(open + 1);
  const close = text.indexOf('>');
  if (close >= 0) text = text.slice(0, close);
  return text.trim();
}

function findNode(nodes: readonly MailboxNode[], path: string): MailboxNode | undefined {
  for (const node of nodes) {
    if (node.path === path) return node;
    const inner = findNode(node.children ?? [], path);
    if (inner) return inner;
  }
  return undefined;
}

function attr(element: TELVOElement, name: string): string | undefined {
  const value = element[name];
  return typeof value === 'string' ? value : undefined;
}

function integer(text: string): number {
  return /^\s*-?\d+\s*$/.test(text) ? parseInt(text, 10) : 0;
}

type MailboxGroups = Map<string, string[]>;

export const useMailStore = defineStore('mail', () => {
  // ---- state ------------------------------------------------------------------------------
  const mailboxes = shallowRef<MailboxNode[]>([]);
  const currentFolder = ref('INBOX');
  const emails = shallowRef<MailListEmail[]>([]);
  const selectedIds = shallowRef<Set<string>>(new Set());
  const selectedEmailUid = ref<string | undefined>(undefined);
  const selectedEmailFolder = ref<string | undefined>(undefined);
  const hoveredEmailUid = ref<string | undefined>(undefined);
  const loading = ref(false);
  const error = ref<string | undefined>(undefined);
  const cacheMode = ref(false);
  const cachedEmailCount = ref(0);
  const totalEmailCount = ref(0);
  const conversationMode = ref(false);
  const conversationThreads = shallowRef<ConversationThread<MailListEmail>[]>([]);
  const selectedThreadId = ref<string | undefined>(undefined);
  const threadEmailContents = shallowRef<Map<string, LoadedEmail>>(new Map());

  // ---- internal state ---------------------------------------------------------------------
  const searchResultContent = shallowRef<Map<string, SearchHitContent>>(new Map());
  let sentThreadEmails: Email[] = [];
  let sentThreadEmailsRead = false;
  let loadMoreTimer: ReturnType<typeof setTimeout> | undefined;
  let syncAllRunning = false;
  /** Counts load requests; a load whose number is no longer the last one has been abandoned. */
  let loadGeneration = 0;
  let runningLoad: { folder: string; done: Promise<void> } | undefined;
  let asyncHandlersClient: TELVOClient | undefined;
  let asyncHandlersOff: Array<() => void> = [];
  /** Certificates already offered to the contacts, by sender address and certificate. */
  const takenCertificates = new Set<string>();

  const folderSyncGuard = createDebouncedSync(runFolderSync, {
    threshold: 300,
    debounceMs: 200,
    onSkipped: () => console.log('[Mail Store] folderSync skipped (temporary/allOperation)'),
  });

  // ---- getters ----------------------------------------------------------------------------
  const selectedEmails = computed(() => emails.value.filter((e) => selectedIds.value.has(e.uid)));

  const selectedEmail = computed<MailListEmail | undefined>(() => {
    const uid = selectedEmailUid.value;
    if (uid === undefined) return undefined;
    const folder = selectedEmailFolder.value;
    if (isSearchActive.value && folder !== undefined) {
      const hit = searchResults.value.find((h) => h.uid === uid && h.mailbox === folder);
      if (hit)
        return { ...searchHitRecord(hit), ...searchResultContent.value.get(key(hit.mailbox, hit.uid)) };
    }
    return emails.value.find((e) => e.uid === uid);
  });

  const unreadCount = computed(() => emails.value.reduce((n, e) => (e.read ? n : n + 1), 0));
  const currentMailbox = computed(() => findNode(mailboxes.value, currentFolder.value));
  const selectedThread = computed(() =>
    conversationThreads.value.find((t) => t.id === selectedThreadId.value),
  );

  // ---- mailboxes --------------------------------------------------------------------------
  let mailboxListing: Promise<void> | undefined;
  /**
   * The list held is the server's as it stands: listed, and no folder report or mailbox
   * change has arrived since. Views ask for the list whenever they appear; while it is
   * current they are answered from memory.
   */
  let mailboxesCurrent = false;

  /**
   * Lists the mailboxes unless the list held is current. A listing still on the wire is
   * joined rather than asked for twice. `forceRefresh` is for callers that have just created,
   * renamed, removed or subscribed to a mailbox: they get a listing that started after it.
   */
  async function loadMailboxes(forceRefresh = false): Promise<void> {
    if (forceRefresh) {
      mailboxesCurrent = false;
      // A listing that started before the change may not show it.
      if (mailboxListing) await mailboxListing.catch(() => undefined);
    }
    if (mailboxesCurrent && !mailboxListing) return;
    mailboxListing ??= (async () => {
      loading.value = true;
      error.value = undefined;
      // A change that arrives while the listing runs leaves the result stale.
      mailboxesCurrent = true;
      try {
        mailboxes.value = await getMailboxes();
      } catch (failure) {
        mailboxesCurrent = false;
        console.error('[Mail Store] Failed to load mailboxes:', getErrorMessage(failure));
        error.value = getErrorMessage(failure, 'Failed to load mailboxes');
      } finally {
        loading.value = false;
        mailboxListing = undefined;
      }
    })();
    return mailboxListing;
  }

  // ---- loading a folder ---------------------------------------------------------------------
  function loadEmails(folder?: string, forceRefresh = false): Promise<void> {
    const target = folder ?? currentFolder.value;
    if (runningLoad && runningLoad.folder === target && !forceRefresh) {
      console.log('[Mail Store] loadEmails joins the running load of', target);
      return runningLoad.done;
    }
    if (runningLoad) console.log('[Mail Store] loadEmails abandons the running load of', runningLoad.folder);
    const generation = ++loadGeneration;
    const entry = { folder: target, done: Promise.resolve() };
    entry.done = runLoad(target, forceRefresh, generation).finally(() => {
      if (runningLoad === entry) runningLoad = undefined;
    });
    runningLoad = entry;
    return entry.done;
  }

  async function runLoad(folder: string, forceRefresh: boolean, generation: number): Promise<void> {
    const isCurrent = () => generation === loadGeneration;
    if (forceRefresh || folder !== currentFolder.value) {
      try {
        await closeFolder(folder);
      } catch {
        // The open below reads the folder's state afresh either way.
      }
      if (!isCurrent()) return;
    }
    currentFolder.value = folder;
    loading.value = true;
    error.value = undefined;
    selectedIds.value = new Set();
    folderSyncGuard.setTemporary(true);
    try {
      let servedFromCache = false;
      const cacheReady = isCacheReady();
      if (cacheReady && !forceRefresh && (await getCachedEmailCount(folder)) > 0) {
        const cached = await getAllCachedEmails(folder);
        if (!isCurrent()) return;
        const hasUid = (e: Email) => e.uid !== '' && e.uid !== undefined && e.uid !== null;
        // A folder of 100,000 is copied only when there is something to leave out.
        const usable = cached.every(hasUid) ? cached : cached.filter(hasUid);
        if (usable.length < cached.length) {
          console.warn(
            `[Mail Store] Filtered out ${cached.length - usable.length} emails with empty UIDs from cache`,
          );
        }
        if (usable.length > 0) {
          setList(usable);
          cacheMode.value = true;
          cachedEmailCount.value = usable.length;
          totalEmailCount.value = usable.length;
          loading.value = false;
          servedFromCache = true;
          // After the list is on screen: asking the index what it holds takes a while.
          inBackground('Background indexing of cached folder failed', () =>
            indexCachedFolderIfMissing(folder, usable),
          );
        }
      }

      const open = await openFolderWithMeta(folder);
      if (!isCurrent()) return;

      if (servedFromCache) {
        const meta = await getFolderMeta(folder);
        if (!isCurrent()) return;
        if (meta && meta.uidValidity !== open.uidValidity && meta.uidValidity !== 0) {
          console.log(`[Mail Store] UIDValidity changed! Invalidating cache for ${folder}`);
          await clearFolderCache(folder);
          if (!isCurrent()) return;
          servedFromCache = false;
        } else if (meta) {
          await runDelta(folder, open, meta.clientID, meta.clientID ? meta.syncID : undefined, isCurrent);
          if (!isCurrent()) return;
          totalEmailCount.value = open.messageCount;
          markFolderSyncedThisSession(folder);
          return;
        }
      }

      if (!servedFromCache) {
        cacheMode.value = false;
        cachedEmailCount.value = 0;
        const list = await fetchEmailList(folder, 0, PAGE_SIZE - 1);
        if (!isCurrent()) return;
        setList(list);
        totalEmailCount.value = list.length;
        if (cacheReady) {
          inBackground('Failed to cache emails', () => cacheEmails(folder, list));
          inBackground('Failed to index emails', () => indexEmails(folder, list));
        }
      }
      if (cacheReady) {
        const length = emails.value.length;
        inBackground('Failed to store folder meta', () =>
          setFolderMeta(folder, {
            uidValidity: open.uidValidity,
            messageCount: length,
            lastSync: Date.now(),
            syncID: open.syncID,
          }),
        );
      }
      markFolderSyncedThisSession(folder);
    } catch (failure) {
      if (!isCurrent()) return;
      console.error(
        '[Mail Store] Failed to load emails:',
        failure instanceof Error ? failure.stack : failure,
      );
      error.value = getErrorMessage(failure, 'Failed to load emails');
    } finally {
      if (isCurrent()) {
        loading.value = false;
        folderSyncGuard.setTemporary(false);
        if (conversationMode.value) scheduleRebuild();
      }
    }
  }

  /** Indexes a cached folder the engine index does not list yet, a piece per task. */
  async function indexCachedFolderIfMissing(folder: string, list: readonly Email[]): Promise<void> {
    try {
      const stats = await getIndexStats();
      if (stats.folders.includes(folder)) return;
      for (let at = 0; at < list.length; at += INDEX_CHUNK) {
        await yieldToPage();
        await indexEmails(folder, list.slice(at, at + INDEX_CHUNK));
      }
    } catch (failure) {
      console.warn('[Mail Store] Background indexing of cached folder failed:', getErrorMessage(failure));
    }
  }

  /** One `mailboxSync` request, read; the caches are brought up to date with it. */
  async function fetchSyncBatch(
    mailbox: string,
    handle: string,
    syncID: string,
    clientID: string,
  ): Promise<SyncBatch> {
    const reply = await getTELVOClient().request('mailboxSync', {
      folder: handle,
      syncID,
      clientID,
      limit: MAILBOX_SYNC_LIMIT,
    });
    // The reply was parsed in this task; its reading and storing each get one of their own.
    await yieldToPage();
    const batch = readSyncReply(mailbox, reply.data);
    applySyncBatchToCaches(mailbox, batch);
    return batch;
  }

  /** The delta of a cached folder: batches until the server has no more. */
  async function runDelta(
    folder: string,
    open: OpenFolderInfo,
    knownClientID: string | undefined,
    knownSyncID: string | undefined,
    isCurrent: () => boolean,
  ): Promise<void> {
    const clientID = knownClientID || generateClientId();
    let syncID = knownSyncID || '0';
    let batches = 0;
    const totals = { added: 0, removed: 0, flags: 0 };
    for (;;) {
      const batch = await fetchSyncBatch(folder, open.handle, syncID, clientID);
      batches++;
      if (batch.syncID !== undefined) syncID = batch.syncID;
      // The caches have taken the batch, so the meta follows it even for an abandoned load.
      const meta = {
        uidValidity: open.uidValidity,
        messageCount: open.messageCount,
        lastSync: Date.now(),
        syncID,
        clientID,
      };
      inBackground('Failed to store folder meta', () => setFolderMeta(folder, meta));
      if (!isCurrent()) return;
      totals.added += batch.upserts.length;
      totals.removed += batch.removed.length;
      totals.flags += batch.flagChanges.length;
      if (batchSize(batch) > 0) setList(applySyncBatchToList(emails.value, batch));
      if (batches % 10 === 0) {
        console.log(
          `[Mail Store] Delta sync of ${folder}: ${batches} batches, ${emails.value.length} emails`,
        );
      }
      if (!batch.hasMore || batch.syncID === undefined) break;
      await yieldToPage();
    }
    cachedEmailCount.value = emails.value.length;
    console.log(
      `[Mail Store] Delta sync of ${folder} done: ${totals.added} added/updated, ${totals.removed} removed, ` +
        `${totals.flags} flag changes in ${batches} batches`,
    );
  }

  function setList(list: MailListEmail[]): void {
    emails.value = list;
  }

  // ---- paging -----------------------------------------------------------------------------
  function loadMore(): Promise<void> {
    if (cacheMode.value) {
      console.log('[Mail Store] loadMore skipped - cache mode active (all emails loaded)');
      return Promise.resolve();
    }
    if (loading.value || loadMoreTimer !== undefined) return Promise.resolve();
    loading.value = true;
    const generation = loadGeneration;
    return new Promise<void>((resolve) => {
      loadMoreTimer = setTimeout(() => {
        void (async () => {
          const folder = currentFolder.value;
          const from = emails.value.length;
          try {
            const page = await fetchEmailList(folder, from, from + PAGE_SIZE - 1);
            // A folder change while the page was on the wire makes it another folder's page.
            if (generation === loadGeneration && folder === currentFolder.value) {
              const listed = new Set(emails.value.map((e) => e.uid));
              setList(emails.value.concat(page.filter((e) => !listed.has(e.uid))));
            }
          } catch (failure) {
            console.error('[Mail Store] loadMore failed:', getErrorMessage(failure));
            if (generation === loadGeneration) error.value = 'Failed to load more';
          } finally {
            loadMoreTimer = undefined;
            if (generation === loadGeneration) loading.value = false;
            resolve();
          }
        })();
      }, PAGE_LOAD_DEBOUNCE_MS);
    });
  }

  // ---- selection --------------------------------------------------------------------------
  function toggleSelect(uid: string): void {
    const next = new Set(selectedIds.value);
    if (next.has(uid)) next.delete(uid);
    else next.add(uid);
    selectedIds.value = next;
  }

  function selectAll(): void {
    selectedIds.value = new Set(emails.value.map((e) => e.uid));
  }

  function deselectAll(): void {
    selectedIds.value = new Set();
  }

  function selectEmail(uid: string | undefined, folder?: string): void {
    selectedEmailUid.value = uid;
    selectedEmailFolder.value = folder;
  }

  /** The selection by mailbox: search hits under their own mailbox, else the current folder. */
  function groupSelection(): MailboxGroups {
    const groups: MailboxGroups = new Map();
    const ids = selectedIds.value;
    if (ids.size === 0) return groups;
    if (isSearchActive.value) {
      for (const hit of searchResults.value) {
        if (!ids.has(hit.uid)) continue;
        const list = groups.get(hit.mailbox) ?? [];
        if (!list.includes(hit.uid)) list.push(hit.uid);
        groups.set(hit.mailbox, list);
      }
    } else {
      groups.set(currentFolder.value, [...ids]);
    }
    return groups;
  }

  // ---- list and search hits, changed as one ----------------------------------------------------

  /** Replaces list entries of the folder by UID; answers the entries as they were. */
  function changeListEntries(
    folder: string,
    uids: ReadonlySet<string>,
    change: (entry: MailListEmail) => MailListEmail,
  ): Map<string, MailListEmail> {
    const before = new Map<string, MailListEmail>();
    if (folder !== currentFolder.value || uids.size === 0) return before;
    let changed = false;
    const next = emails.value.map((entry) => {
      if (!uids.has(entry.uid)) return entry;
      before.set(entry.uid, entry);
      changed = true;
      return change(entry);
    });
    if (changed) setList(next);
    return before;
  }

  /** Puts remembered list entries back in place of the current ones with their UIDs. */
  function restoreListEntries(folder: string, before: ReadonlyMap<string, MailListEmail>): void {
    if (folder !== currentFolder.value || before.size === 0) return;
    setList(emails.value.map((entry) => before.get(entry.uid) ?? entry));
  }

  /** Replaces search hits of the mailbox by UID; answers the hits as they were. */
  function changeSearchHits(
    mailbox: string,
    uids: ReadonlySet<string>,
    change: (hit: SearchResult) => SearchResult,
  ): Map<string, SearchResult> {
    const before = new Map<string, SearchResult>();
    if (!isSearchActive.value) return before;
    let changed = false;
    const next = searchResults.value.map((hit) => {
      if (hit.mailbox !== mailbox || !uids.has(hit.uid)) return hit;
      before.set(hit.uid, hit);
      changed = true;
      return change(hit);
    });
    if (changed) replaceSearchResults(next);
    return before;
  }

  function restoreSearchHits(mailbox: string, before: ReadonlyMap<string, SearchResult>): void {
    if (before.size === 0 || !isSearchActive.value) return;
    replaceSearchResults(
      searchResults.value.map((hit) => (hit.mailbox === mailbox ? (before.get(hit.uid) ?? hit) : hit)),
    );
  }

  // ---- bulk operations --------------------------------------------------------------------
  async function inBulkOperation<T>(work: () => Promise<T>): Promise<T> {
    folderSyncGuard.setAllOperation(true);
    try {
      return await work();
    } finally {
      folderSyncGuard.setAllOperation(false);
    }
  }

  async function markSelected(read: boolean): Promise<void> {
    const groups = groupSelection();
    if (groups.size === 0) return;
    const failText = read ? 'Failed to mark as read' : 'Failed to mark as unread';
    await inBulkOperation(async () => {
      const changed: Array<{
        mailbox: string;
        uids: string[];
        list: Map<string, MailListEmail>;
        hits: Map<string, SearchResult>;
      }> = [];
      for (const [mailbox, uids] of groups) {
        const set = new Set(uids);
        const mark = <T extends { read: boolean; flags: string[] }>(item: T): T => ({
          ...item,
          read,
          flags: withSeen(item.flags, read),
        });
        changed.push({
          mailbox,
          uids,
          list: changeListEntries(mailbox, set, mark),
          hits: changeSearchHits(mailbox, set, mark),
        });
      }
      for (let i = 0; i < changed.length; i++) {
        const { mailbox, uids } = changed[i]!;
        try {
          await (read ? markEmailsRead : markEmailsUnread)(mailbox, uids);
        } catch (failure) {
          console.error(`[Mail Store] ${failText}:`, getErrorMessage(failure));
          // This mailbox and those not yet sent go back to what the server still holds.
          for (const rest of changed.slice(i)) {
            restoreListEntries(rest.mailbox, rest.list);
            restoreSearchHits(rest.mailbox, rest.hits);
          }
          error.value = failText;
          return;
        }
        const listed =
          mailbox === currentFolder.value ? byUid(emails.value) : new Map<string, MailListEmail>();
        const hits = byUid(searchResults.value.filter((h) => h.mailbox === mailbox));
        await inPieces(uids, async (uid) => {
          const flags = listed.get(uid)?.flags ?? hits.get(uid)?.flags ?? withSeen([], read);
          try {
            await updateCachedEmail(mailbox, uid, { read, flags });
          } catch (failure) {
            console.warn(
              `[Mail Store] Cache update failed (mark ${read ? 'read' : 'unread'}):`,
              getErrorMessage(failure),
            );
          }
        });
      }
    });
  }

  const markSelectedAsRead = () => markSelected(true);
  const markSelectedAsUnread = () => markSelected(false);

  /** What a removal took out of the list, the hits and the views, to put back on a refusal. */
  interface Removal {
    folder: string;
    uids: string[];
    /** List entries with the index they had. */
    entries: Array<{ at: number; entry: MailListEmail }>;
    hits: Array<{ at: number; hit: SearchResult }>;
    selectedEmailUid?: string;
    selectedThreadId?: string;
    threads: ConversationThread<MailListEmail>[];
  }

  function takeOut(folder: string, uids: readonly string[]): Removal {
    const gone = new Set(uids);
    const removal: Removal = {
      folder,
      uids: [...uids],
      entries: [],
      hits: [],
      threads: conversationThreads.value,
    };
    if (folder === currentFolder.value) {
      const kept: MailListEmail[] = [];
      emails.value.forEach((entry, at) => {
        if (gone.has(entry.uid)) removal.entries.push({ at, entry });
        else kept.push(entry);
      });
      if (removal.entries.length > 0) setList(kept);
    }
    if (isSearchActive.value) {
      searchResults.value.forEach((hit, at) => {
        if (hit.mailbox === folder && gone.has(hit.uid)) removal.hits.push({ at, hit });
      });
      if (removal.hits.length > 0) removeSearchResults(folder, uids);
    }
    if (selectedEmailUid.value !== undefined && gone.has(selectedEmailUid.value)) {
      const openFolder = selectedEmailFolder.value ?? currentFolder.value;
      if (openFolder === folder) {
        removal.selectedEmailUid = selectedEmailUid.value;
        selectedEmailUid.value = undefined;
      }
    }
    if (conversationMode.value && conversationThreads.value.length > 0) {
      // Each removal hands the whole thread list to the engine and back: beyond a few messages
      // one rebuild from the list that remains is cheaper.
      if (uids.length <= THREAD_REMOVALS_ONE_BY_ONE) {
        let threads = conversationThreads.value;
        for (const uid of uids) threads = removeEmailFromThread(threads, uid, folder) as typeof threads;
        conversationThreads.value = withOwnRecords(threads, threadInput());
      } else {
        rebuildThreads();
      }
      const threads = conversationThreads.value;
      if (selectedThreadId.value !== undefined && !threads.some((t) => t.id === selectedThreadId.value)) {
        removal.selectedThreadId = selectedThreadId.value;
        selectedThreadId.value = undefined;
      }
    }
    return removal;
  }

  /** Puts what a refused removal took out back where it was. */
  function putBack(removal: Removal): void {
    if (removal.folder === currentFolder.value && removal.entries.length > 0) {
      const listed = new Set(emails.value.map((e) => e.uid));
      const back = removal.entries.filter(({ entry }) => !listed.has(entry.uid));
      setList(
        mergeAt(
          emails.value,
          back.map(({ at, entry }) => ({ at, item: entry })),
        ),
      );
    }
    if (removal.hits.length > 0 && isSearchActive.value) {
      replaceSearchResults(
        mergeAt(
          searchResults.value,
          removal.hits.map(({ at, hit }) => ({ at, item: hit })),
        ),
      );
    }
    if (removal.selectedEmailUid !== undefined && selectedEmailUid.value === undefined) {
      selectedEmailUid.value = removal.selectedEmailUid;
    }
    if (conversationMode.value) {
      conversationThreads.value = removal.threads;
      if (removal.selectedThreadId !== undefined && selectedThreadId.value === undefined) {
        selectedThreadId.value = removal.selectedThreadId;
      }
    }
  }

  /** The caches and indexes forget messages the server no longer has in the mailbox. */
  async function forgetCached(mailbox: string, uids: readonly string[]): Promise<void> {
    await inPieces(uids, async (uid) => {
      try {
        await removeCachedEmail(mailbox, uid);
      } catch (failure) {
        console.warn('[Mail Store] Cache cleanup failed (delete):', getErrorMessage(failure));
      }
      try {
        await deleteFromIndex(mailbox, uid);
        await removeFromLocalIndex(mailbox, uid);
      } catch (failure) {
        console.warn('[Mail Store] Index cleanup failed (delete):', getErrorMessage(failure));
      }
    });
  }

  /**
   * Takes the selection out at once and sends the removal per mailbox. A mailbox the server
   * refuses gets its messages, hits and selection back; its caches were never touched.
   */
  async function removeSelected(
    send: (mailbox: string, uids: string[]) => Promise<void>,
    failText: string,
  ): Promise<void> {
    const groups = groupSelection();
    if (groups.size === 0) return;
    const selection = selectedIds.value;
    await inBulkOperation(async () => {
      const refused = new Set<string>();
      for (const [mailbox, uids] of groups) {
        const removal = takeOut(mailbox, uids);
        try {
          await send(mailbox, uids);
        } catch (failure) {
          console.error(`[Mail Store] ${failText}:`, getErrorMessage(failure));
          putBack(removal);
          uids.forEach((uid) => refused.add(uid));
          continue;
        }
        await forgetCached(mailbox, uids);
      }
      if (refused.size > 0) {
        selectedIds.value = new Set([...selection].filter((uid) => refused.has(uid)));
        error.value = failText;
      } else {
        selectedIds.value = new Set();
      }
    });
  }

  const deleteSelected = () => removeSelected(serviceDeleteEmails, 'Failed to delete');
  const moveSelected = (target: string) =>
    removeSelected((mailbox, uids) => moveEmails(mailbox, target, uids), 'Failed to move');

  async function deleteEmails(uids: readonly string[], folder = currentFolder.value): Promise<void> {
    if (uids.length === 0) return;
    const list = uids.map(String);
    await inBulkOperation(async () => {
      const removal = takeOut(folder, list);
      try {
        await serviceDeleteEmails(folder, list);
      } catch (failure) {
        console.error('[Mail Store] Failed to delete:', getErrorMessage(failure));
        putBack(removal);
        error.value = 'Failed to delete';
        return;
      }
      await forgetCached(folder, list);
    });
  }

  // ---- flag and label toggles -------------------------------------------------------------

  /** Sets the flags of a message's list entry and search hit at once; answers the undo. */
  function setFlagsEverywhere(
    folder: string,
    uid: string,
    flags: (current: string[]) => string[],
  ): () => void {
    const uids = new Set([uid]);
    const apply = <T extends { flags: string[]; flagged: boolean }>(item: T): T => {
      const next = flags(item.flags);
      return { ...item, flags: next, flagged: next.includes('Flagged') };
    };
    const list = changeListEntries(folder, uids, apply);
    const hits = changeSearchHits(folder, uids, apply);
    return () => {
      restoreListEntries(folder, list);
      restoreSearchHits(folder, hits);
    };
  }

  function currentFlags(folder: string, uid: string): string[] {
    const entry = folder === currentFolder.value ? emails.value.find((e) => e.uid === uid) : undefined;
    const hit = isSearchActive.value
      ? searchResults.value.find((h) => h.uid === uid && h.mailbox === folder)
      : undefined;
    return entry?.flags ?? hit?.flags ?? [];
  }

  async function refreshCacheRecord(
    folder: string,
    uid: string,
    flags: string[],
    what: string,
  ): Promise<void> {
    if (!isCacheReady()) return;
    try {
      await dbUpdateFlags(folder, uid, flags);
      await dbRefreshEmailInUI(folder, uid, emails.value, searchResults.value);
    } catch (failure) {
      console.warn(`[Mail Store] Cache update error (${what}):`, getErrorMessage(failure));
    }
  }

  async function toggleFlagged(folder: string, uid: string): Promise<boolean> {
    const entry = folder === currentFolder.value ? emails.value.find((e) => e.uid === uid) : undefined;
    const hit = isSearchActive.value
      ? searchResults.value.find((h) => h.uid === uid && h.mailbox === folder)
      : undefined;
    const flagged = !(entry?.flagged ?? hit?.flagged ?? false);
    const undo = setFlagsEverywhere(folder, uid, (flags) => withFlag(flags, 'Flagged', flagged));
    try {
      if (!(await setMessageFlagged(folder, uid, flagged))) {
        undo();
        return false;
      }
    } catch (failure) {
      console.error('[Mail Store] Failed to toggle flag:', getErrorMessage(failure));
      undo();
      error.value = 'Failed to toggle flag';
      return false;
    }
    await refreshCacheRecord(folder, uid, currentFlags(folder, uid), 'flag');
    return true;
  }

  async function toggleLabel(folder: string, uid: string, flag: string): Promise<boolean> {
    const present = currentFlags(folder, uid).includes(flag);
    const undo = setFlagsEverywhere(folder, uid, (flags) => withFlag(flags, flag, !present));
    try {
      if (!(await toggleMessageLabel(folder, uid, flag, present))) {
        undo();
        return false;
      }
    } catch (failure) {
      console.error('[Mail Store] Failed to toggle label:', getErrorMessage(failure));
      undo();
      error.value = 'Failed to toggle label';
      return false;
    }
    await refreshCacheRecord(folder, uid, currentFlags(folder, uid), 'label');
    return true;
  }

  // ---- opening a message ------------------------------------------------------------------

  function updateEmailInStore(folder: string, uid: string, content: LoadedEmail | SearchHitContent): void {
    const loaded = content as Partial<LoadedEmail>;
    const merge = (entry: MailListEmail, withInvite: boolean): MailListEmail => {
      const next: MailListEmail = {
        ...entry,
        htmlBody: loaded.htmlBody,
        textBody: loaded.textBody,
        attachments: loaded.attachments,
        headers: loaded.headers,
        from: entry.from || loaded.from || '',
        to: entry.to || loaded.to || '',
        cc: entry.cc ?? loaded.cc,
        bcc: entry.bcc ?? loaded.bcc,
        subject: loaded.subject || entry.subject,
        syncRequest: loaded.syncRequest,
        smime: loaded.smime,
      };
      if (withInvite) next.iCalendarRequest = loaded.iCalendarRequest;
      return next;
    };
    const uids = new Set([uid]);
    const inList = (e: MailListEmail) => e.uid === uid && (e.folder === folder || e.folder === undefined);
    if (isSearchActive.value) {
      const contents = new Map(searchResultContent.value);
      contents.set(key(folder, uid), {
        htmlBody: loaded.htmlBody,
        textBody: loaded.textBody,
        attachments: loaded.attachments,
        headers: loaded.headers,
        subject: loaded.subject,
        messageId: loaded.messageId,
        references: loaded.references,
        syncRequest: loaded.syncRequest,
        iCalendarRequest: loaded.iCalendarRequest,
        smime: loaded.smime,
      });
      searchResultContent.value = contents;
      if (emails.value.some(inList)) changeListEntries(currentFolder.value, uids, (e) => merge(e, false));
      return;
    }
    if (!emails.value.some(inList)) {
      console.log(`[Mail Store] Email ${folder}:${uid} is not in the list; content not merged`);
      return;
    }
    changeListEntries(currentFolder.value, uids, (e) => (inList(e) ? merge(e, true) : e));
  }

  /**
   * A signer's certificate goes to the contacts only when the server verified the signature, the
   * certificate names the sender, and it was not offered before.
   */
  async function offerCertificate(email: LoadedEmail): Promise<void> {
    const smime = email.smime;
    if (!smime?.signed || !smime.verified || !smime.x509Base64) return;
    const address = senderAddress(email.from ?? '');
    if (!address || smime.signerEmail?.trim().toLowerCase() !== address.toLowerCase()) {
      console.warn('[Mail Store] Signer certificate does not name the sender; not stored');
      return;
    }
    const certificateKey = `${address.toLowerCase()}\n${smime.x509Base64}`;
    if (takenCertificates.has(certificateKey)) return;
    takenCertificates.add(certificateKey);
    try {
      if (!(await takeCertificate(address, smime.signerName ?? '', smime.x509Base64))) {
        takenCertificates.delete(certificateKey);
      }
    } catch (failure) {
      takenCertificates.delete(certificateKey);
      console.warn('[Mail Store] Failed to store the signer certificate:', getErrorMessage(failure));
    }
  }

  // Two readers opening one message at once (the reading pane and the full-screen viewer over
  // it) share one request.
  const contentLoads = new Map<string, Promise<void>>();

  function loadEmailContent(folder: string, uid: string): Promise<void> {
    const id = key(folder, uid);
    const running = contentLoads.get(id);
    if (running) return running;
    const load = readEmailContent(folder, uid).finally(() => contentLoads.delete(id));
    contentLoads.set(id, load);
    return load;
  }

  async function readEmailContent(folder: string, uid: string): Promise<void> {
    const desktopCache = isDesktopMode() && isCacheReady();
    let cachedShown = false;
    try {
      if (desktopCache) {
        const cached = await getCachedEmailContent(folder, uid);
        if (cached) {
          updateEmailInStore(folder, uid, cached as unknown as LoadedEmail);
          cachedShown = true;
        }
        if (isOffline.value) {
          console.log('[Mail Store] Offline mode - using cached content only');
          return;
        }
      }
      if (isOffline.value && !cachedShown) {
        error.value = 'Email content not available offline';
        return;
      }
      const email = await getEmail(folder, uid);
      await offerCertificate(email);
      updateEmailInStore(folder, uid, email);
      if (desktopCache) {
        whenIdle('Failed to cache email content', () =>
          cacheEmailContent(folder, uid, {
            htmlBody: email.htmlBody || '',
            textBody: email.textBody || '',
            attachments: email.attachments,
            headers: email.headers as Record<string, string>,
            messageId: email.messageId,
            references: email.references,
          }),
        );
      }
    } catch (failure) {
      console.error('[Mail Store] Failed to load email:', getErrorMessage(failure));
      error.value = getErrorMessage(failure, 'Failed to load email');
    }
  }

  // ---- conversation mode ------------------------------------------------------------------
  let rebuildTimer: ReturnType<typeof setTimeout> | undefined;

  /** One rebuild for a burst of list changes, never while a load is still bringing changes. */
  function scheduleRebuild(): void {
    if (!conversationMode.value || rebuildTimer !== undefined) return;
    rebuildTimer = setTimeout(() => {
      rebuildTimer = undefined;
      if (!loading.value && runningLoad === undefined) rebuildThreads();
    }, 0);
  }

  /** The messages threads are built from: the list, and the sent messages of another folder. */
  function threadInput(): readonly MailListEmail[] {
    const sent = sentThreadEmails;
    return sent.length > 0 && sent[0]!.folder !== currentFolder.value
      ? emails.value.concat(sent)
      : emails.value;
  }

  /**
   * Threads whose messages are the records they were built from: the engine hands back copies,
   * and a folder of 100,000 would otherwise be held twice while conversation mode is on.
   */
  function withOwnRecords(
    threads: ConversationThread<MailListEmail>[],
    input: readonly MailListEmail[],
  ): ConversationThread<MailListEmail>[] {
    const own = new Map<string, MailListEmail>();
    for (const email of input) own.set(key(email.folder, email.uid), email);
    const ownOf = (email: MailListEmail) => own.get(key(email.folder, email.uid)) ?? email;
    for (const thread of threads) {
      thread.emails = thread.emails.map(ownOf);
      thread.latestEmail = ownOf(thread.latestEmail);
    }
    return threads;
  }

  function rebuildThreads(): void {
    if (!conversationMode.value) return;
    const input = threadInput();
    try {
      conversationThreads.value = withOwnRecords(
        buildThreads(input) as ConversationThread<MailListEmail>[],
        input,
      );
    } catch (failure) {
      console.error('[Mail Store] Failed to build threads:', getErrorMessage(failure));
    }
  }

  async function toggleConversationMode(): Promise<void> {
    conversationMode.value = !conversationMode.value;
    selectedThreadId.value = undefined;
    if (!conversationMode.value) {
      conversationThreads.value = [];
      return;
    }
    if (!sentThreadEmailsRead) {
      sentThreadEmailsRead = true;
      try {
        sentThreadEmails = await fetchEmailList(getPrefs().SentBox || 'Sent Items', 0, SENT_THREAD_LIMIT - 1);
      } catch (failure) {
        console.warn('[Mail Store] Failed to read sent messages for threads:', getErrorMessage(failure));
        sentThreadEmails = [];
      }
      if (!conversationMode.value) return;
    }
    rebuildThreads();
  }

  async function loadThreadEmailContent(folder: string, uid: string): Promise<void> {
    const id = key(folder, uid);
    if (threadEmailContents.value.has(id)) return;
    try {
      const email = await getEmail(folder, uid);
      const next = new Map(threadEmailContents.value);
      next.set(id, email);
      threadEmailContents.value = next;
    } catch (failure) {
      console.error('[Mail Store] Failed to load thread email:', getErrorMessage(failure));
    }
  }

  function selectThread(id: string | undefined): Promise<void> {
    selectedThreadId.value = id;
    selectedEmailUid.value = undefined;
    const last = selectedThread.value?.emails.at(-1);
    return last ? loadThreadEmailContent(last.folder, last.uid) : Promise.resolve();
  }

  watch(emails, () => {
    if (conversationMode.value) scheduleRebuild();
  });

  // ---- folder synchronisation of the open folder ---------------------------------------------

  function insertAtFront(email: MailListEmail): void {
    if (emails.value.some((e) => e.uid === email.uid)) return;
    setList([email, ...emails.value]);
  }

  function applyReportFlags(folder: string, uid: string, flags: ReturnType<typeof readReportFlags>): void {
    const uids = new Set([uid]);
    const apply = <T extends { flags: string[]; read: boolean; flagged: boolean }>(item: T): T => ({
      ...item,
      ...flags,
    });
    if (folder === currentFolder.value) changeListEntries(folder, uids, apply);
    changeSearchHits(folder, uids, apply);
  }

  async function runFolderSync(): Promise<void> {
    const folder = currentFolder.value;
    const open = getOpenFolderInfo(folder);
    if (!open) {
      console.warn('[Mail Store] folderSync: folder not open:', folder);
      return;
    }
    try {
      const reply = await getTELVOClient().request('folderSync', {
        folder: open.handle,
        limit: FOLDER_SYNC_LIMIT,
      });
      if (folder !== currentFolder.value) return;
      for (const report of reply.data) {
        if (report._tagName !== 'folderReport') continue;
        const uid = attr(report, 'UID');
        if (!uid) continue;
        const mode = attr(report, 'mode');
        const listed = emails.value.some((e) => e.uid === uid);
        if (mode === 'added' || (mode === 'updated' && !listed)) {
          const email = parseEmailSummary(report, folder);
          if (email) insertAtFront(email);
        } else if (mode === 'updated') {
          const flags = readReportFlags(report, true);
          changeListEntries(folder, new Set([uid]), (e) => ({ ...e, ...flags }));
        } else if (mode === 'removed') {
          if (listed) setList(emails.value.filter((e) => e.uid !== uid));
        }
      }
    } catch (failure) {
      console.error('[Mail Store] folderSync failed:', getErrorMessage(failure));
    }
  }

  // ---- synchronising folders that are not on screen ------------------------------------------

  async function syncOneBatch(mailbox: string): Promise<SyncBatch | undefined> {
    const meta = await getFolderMeta(mailbox);
    if (!meta?.syncID || !meta.clientID) {
      console.log('[Mail Store] No sync state for', mailbox, '- not synchronised');
      return undefined;
    }
    const open = await openFolderWithMeta(mailbox);
    const batch = await fetchSyncBatch(mailbox, open.handle, meta.syncID, meta.clientID);
    const next = { ...meta, syncID: batch.syncID ?? meta.syncID, lastSync: Date.now() };
    inBackground('Failed to store folder meta', () => setFolderMeta(mailbox, next));
    return batch;
  }

  async function syncNonCurrentFolder(mailbox: string): Promise<void> {
    try {
      const batch = await syncOneBatch(mailbox);
      if (!batch) return;
      for (const change of batch.flagChanges) {
        changeSearchHits(mailbox, new Set([change.uid]), (hit) => ({
          ...hit,
          flags: change.flags,
          read: change.read,
          flagged: change.flagged,
        }));
      }
    } catch (failure) {
      console.warn('[Mail Store] Failed to sync non-current folder:', getErrorMessage(failure));
    }
  }

  async function syncAllCachedFolders(): Promise<void> {
    if (!isCacheReady() || syncAllRunning) return;
    syncAllRunning = true;
    try {
      const paths: string[] = [];
      const walk = (nodes: readonly MailboxNode[]) => {
        for (const node of nodes) {
          if (!node.isSharedRoot) paths.push(node.path);
          walk(node.children ?? []);
        }
      };
      walk(mailboxes.value);
      let changes = 0;
      let withSyncID = 0;
      const others = paths.filter((p) => p !== currentFolder.value);
      for (const path of others) {
        try {
          const meta = await getFolderMeta(path);
          if (!meta?.syncID || !meta.clientID) continue;
          withSyncID++;
          const batch = await syncOneBatch(path);
          if (batch) changes += batchSize(batch);
        } catch (failure) {
          console.warn('[Mail Store] Login sync failed for', path, getErrorMessage(failure));
        }
      }
      console.log(
        `[Mail Store] Login sync complete: ${changes} total changes, ${withSyncID}/${others.length} folders had syncID`,
      );
    } finally {
      syncAllRunning = false;
    }
  }

  async function syncFolderForSearch(folder: string): Promise<boolean> {
    try {
      const meta = await getFolderMeta(folder);
      const clientID = meta?.clientID || generateClientId();
      let syncID = meta?.syncID || '0';
      const open = await openFolderWithMeta(folder);
      for (;;) {
        const batch = await fetchSyncBatch(folder, open.handle, syncID, clientID);
        if (batch.syncID !== undefined) syncID = batch.syncID;
        if (!batch.hasMore || batch.syncID === undefined) break;
      }
      await setFolderMeta(folder, {
        uidValidity: open.uidValidity,
        messageCount: open.messageCount,
        lastSync: Date.now(),
        syncID,
        clientID,
      });
      // Up to date now: a later search in this session need not synchronise it again.
      markFolderSyncedThisSession(folder);
      return true;
    } catch (failure) {
      console.warn('[Mail Store] Failed to sync folder for search:', folder, getErrorMessage(failure));
      return false;
    }
  }

  // ---- asynchronous elements ----------------------------------------------------------------

  function onMailboxModified(element: TELVOElement): void {
    const mailbox = attr(element, 'mailbox');
    if (!mailbox) return;
    mailboxesCurrent = false;
    const node = findNode(mailboxes.value, mailbox);
    if (node) {
      const messages = attr(element, 'Messages');
      const unseen = attr(element, 'Unseen');
      if (messages !== undefined) node.messages = integer(messages);
      if (unseen !== undefined) node.unseen = integer(unseen);
      triggerRef(mailboxes);
    }
    if (mailbox === currentFolder.value) {
      folderSyncGuard.notify();
      void folderSyncGuard.syncNow();
    } else if (isCacheReady()) {
      void (async () => {
        try {
          await syncOneBatch(mailbox);
        } catch (failure) {
          console.warn('[Mail Store] Sync after mailboxModified failed:', getErrorMessage(failure));
        }
      })();
    }
  }

  function mailboxOfHandle(handle: string): string | undefined {
    for (const [mailbox, open] of getOpenFolders()) if (open.handle === handle) return mailbox;
    return handle.startsWith('#') ? undefined : handle;
  }

  function onFolderReport(element: TELVOElement): void {
    mailboxesCurrent = false;
    const handle = attr(element, 'folder') ?? '';
    const mailbox = mailboxOfHandle(handle);
    if (mailbox === undefined) return;
    const mode = attr(element, 'mode');
    const uid = attr(element, 'UID');
    const isCurrent = mailbox === currentFolder.value;
    if (mode === 'updated' && uid) {
      applyReportFlags(mailbox, uid, readReportFlags(element, true));
    } else if (mode === 'notify') {
      if (isCurrent) {
        folderSyncGuard.notify();
        void folderSyncGuard.syncNow();
      } else if (isCacheReady()) {
        void syncNonCurrentFolder(mailbox);
      }
      if (isCacheReady()) {
        inBackground('Failed to mark folder stale', () => markFolderStale(mailbox));
      }
    } else if (mode === 'removed' && uid && isCurrent) {
      if (emails.value.some((e) => e.uid === uid)) setList(emails.value.filter((e) => e.uid !== uid));
    } else if (mode === 'added' && uid && isCurrent) {
      const email = parseEmailSummary(element, mailbox);
      if (email) insertAtFront(email);
    }
    if (mode === 'added' || mode === 'removed' || mode === 'notify' || mode === 'updated') triggerSync();
  }

  function registerAsyncHandlers(): void {
    try {
      const client = getTELVOClient();
      if (asyncHandlersClient === client) return;
      // A new session's client starts without handlers; those of the old one are dropped.
      asyncHandlersOff.forEach((off) => off());
      asyncHandlersOff = [
        client.onAsync('mailboxModified', onMailboxModified),
        client.onAsync('folderReport', onFolderReport),
      ];
      asyncHandlersClient = client;
    } catch (failure) {
      console.error('[Mail Store] Failed to register async handlers:', getErrorMessage(failure));
    }
  }

  // ---- reset ------------------------------------------------------------------------------
  function $reset(): void {
    if (loadMoreTimer !== undefined) clearTimeout(loadMoreTimer);
    loadMoreTimer = undefined;
    if (rebuildTimer !== undefined) clearTimeout(rebuildTimer);
    rebuildTimer = undefined;
    // A load still running belongs to the session that ended.
    loadGeneration++;
    runningLoad = undefined;
    mailboxListing = undefined;
    mailboxesCurrent = false;
    mailboxes.value = [];
    currentFolder.value = 'INBOX';
    emails.value = [];
    selectedIds.value = new Set();
    selectedEmailUid.value = undefined;
    selectedEmailFolder.value = undefined;
    hoveredEmailUid.value = undefined;
    loading.value = false;
    error.value = undefined;
    cacheMode.value = false;
    cachedEmailCount.value = 0;
    totalEmailCount.value = 0;
    conversationMode.value = false;
    conversationThreads.value = [];
    selectedThreadId.value = undefined;
    threadEmailContents.value = new Map();
    contentLoads.clear();
    searchResultContent.value = new Map();
    sentThreadEmails = [];
    sentThreadEmailsRead = false;
    syncAllRunning = false;
    folderSyncGuard.setTemporary(false);
    folderSyncGuard.setAllOperation(false);
    folderSyncGuard.resetCount();
    asyncHandlersOff.forEach((off) => off());
    asyncHandlersOff = [];
    asyncHandlersClient = undefined;
    clearSessionSyncTracking();
    console.log('[Mail Store] Reset');
  }

  registerCleanup('mailStore', $reset);

  return {
    // state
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
    cachedEmailCount,
    totalEmailCount,
    conversationMode,
    conversationThreads,
    selectedThreadId,
    threadEmailContents,
    // getters
    selectedEmails,
    selectedEmail,
    unreadCount,
    currentMailbox,
    selectedThread,
    // actions
    loadMailboxes,
    loadEmails,
    loadMore,
    toggleSelect,
    selectAll,
    deselectAll,
    selectEmail,
    loadEmailContent,
    updateEmailInStore,
    markSelectedAsRead,
    markSelectedAsUnread,
    deleteSelected,
    moveSelected,
    deleteEmails,
    toggleFlagged,
    toggleLabel,
    toggleConversationMode,
    selectThread,
    loadThreadEmailContent,
    rebuildThreads,
    registerAsyncHandlers,
    syncAllCachedFolders,
    syncFolderForSearch,
    syncNonCurrentFolder,
    $reset,
  };
});
