// The server's unsolicited folder notices, turned into callbacks for the stores that show an
// open folder, and mailbox counter changes, turned into one application-wide event
// ("mailboxModified") that any store can listen to.

import { processFolderReportItem, processFolderSyncResponse, type TELVOElement } from '../engine';
import { getTELVOClient, type TELVOClient } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';

export interface FolderChange {
  uid: string;
  mode: 'added' | 'updated' | 'attrsUpdated';
  /** The protocol element that carried the change. */
  data: TELVOElement;
}

export interface FolderSyncCallbacks {
  onAdded?: (change: FolderChange) => void;
  onUpdated?: (change: FolderChange) => void;
  onRemoved?: (uid: string) => void;
}

export interface MailboxModifiedDetail {
  mailbox: string;
  messages?: number;
  unseen?: number;
}

export const MAILBOX_MODIFIED_EVENT = 'mailboxModified';
export const FOLDER_SYNC_DEBOUNCE_MS = 200;
export const FOLDER_SYNC_LIMIT = '300';

interface Entry {
  handle: string;
  mailbox: string;
  callbacks: FolderSyncCallbacks;
  syncTimer?: ReturnType<typeof setTimeout>;
  /** A folderSync is on the wire. */
  syncPending: boolean;
  /** A notice fell due while it was: fetch once more when it ends. */
  syncAgain: boolean;
}

const registry = new Map<string, Entry>();
let handlers: { client: TELVOClient; off: Array<() => void> } | undefined;

// The event travels on the window, so every part of the application can hear it; without a
// window (never in the product) on a target of our own.
const events: EventTarget = typeof window !== 'undefined' ? window : new EventTarget();

function dispatch(entry: Entry, mode: string, uid: string, data: TELVOElement): void {
  const { callbacks } = entry;
  if (mode === 'added') {
    try {
      callbacks.onAdded?.({ uid, mode: 'added', data });
    } catch (failure) {
      console.error('[FolderSync] onAdded callback error:', failure);
    }
  } else if (mode === 'removed') {
    try {
      callbacks.onRemoved?.(uid);
    } catch (failure) {
      console.error('[FolderSync] onRemoved callback error:', failure);
    }
  } else if (mode === 'updated' || mode === 'attrsUpdated') {
    try {
      callbacks.onUpdated?.({ uid, mode, data });
    } catch (failure) {
      console.error('[FolderSync] onUpdated callback error:', failure);
    }
  }
}

function handleFolderReportEvent(element: TELVOElement): void {
  const folder = typeof element.folder === 'string' ? element.folder : '';
  const entry = folder ? registry.get(folder) : undefined;
  if (!entry) return;
  const item = JSON.parse(processFolderReportItem(JSON.stringify(element))) as {
    folder: string;
    mode: string;
    uid: string;
  };
  if (item.mode === 'notify') scheduleFolderSync(entry);
  else dispatch(entry, item.mode, item.uid, element);
}

function decimal(value: unknown): number | undefined {
  if (typeof value !== 'string' || !/^\s*-?\d+\s*$/.test(value)) return undefined;
  return parseInt(value, 10);
}

function handleMailboxModifiedEvent(element: TELVOElement): void {
  const mailbox = typeof element.mailbox === 'string' ? element.mailbox : '';
  if (!mailbox) return;
  const detail: MailboxModifiedDetail = { mailbox };
  const messages = decimal(element.Messages);
  const unseen = decimal(element.Unseen);
  if (messages !== undefined) detail.messages = messages;
  if (unseen !== undefined) detail.unseen = unseen;
  console.log('[FolderSync] mailboxModified:', mailbox, messages, unseen);
  events.dispatchEvent(new CustomEvent<MailboxModifiedDetail>(MAILBOX_MODIFIED_EVENT, { detail }));
}

/** Installs the two protocol handlers on the current client, once per client. */
function ensureFolderSyncHandlers(): void {
  let client: TELVOClient;
  try {
    client = getTELVOClient();
  } catch {
    console.warn('[FolderSync] Could not register handlers (client not ready)');
    return;
  }
  if (handlers?.client === client) return;
  // A client made for a new session starts without handlers; the old one is gone.
  handlers?.off.forEach((off) => off());
  handlers = {
    client,
    off: [
      client.onAsync('folderReport', handleFolderReportEvent),
      client.onAsync('mailboxModified', handleMailboxModifiedEvent),
    ],
  };
  console.log('[FolderSync] Global handlers registered');
}

function scheduleFolderSync(entry: Entry): void {
  if (entry.syncTimer !== undefined) clearTimeout(entry.syncTimer);
  entry.syncTimer = setTimeout(() => {
    entry.syncTimer = undefined;
    void runFolderSync(entry);
  }, FOLDER_SYNC_DEBOUNCE_MS);
}

async function runFolderSync(entry: Entry): Promise<void> {
  if (entry.syncPending) {
    // The running synchronisation may have been answered before this change was made.
    console.log('[FolderSync] Sync already in progress, syncing again after it');
    entry.syncAgain = true;
    return;
  }
  entry.syncPending = true;
  try {
    const reply = await getTELVOClient().request('folderSync', {
      folder: entry.handle,
      limit: FOLDER_SYNC_LIMIT,
    });
    const items = JSON.parse(processFolderSyncResponse(JSON.stringify(reply.data))) as Array<{
      mode: string;
      uid: string;
      data: TELVOElement;
    }>;
    for (const item of items) dispatch(entry, item.mode, item.uid, item.data);
  } catch (failure) {
    console.error('[FolderSync] folderSync failed:', getErrorMessage(failure));
  } finally {
    entry.syncPending = false;
  }
  if (entry.syncAgain && registry.get(entry.handle) === entry) {
    entry.syncAgain = false;
    await runFolderSync(entry);
  }
}

/** Watches a folder handle; answers the function that stops watching. */
export function registerFolderSync(
  handle: string,
  mailbox: string,
  callbacks: FolderSyncCallbacks,
): () => void {
  const earlier = registry.get(handle);
  if (earlier?.syncTimer !== undefined) clearTimeout(earlier.syncTimer);
  const entry: Entry = { handle, mailbox, callbacks, syncPending: false, syncAgain: false };
  registry.set(handle, entry);
  console.log('[FolderSync] Registered folder:', handle);
  ensureFolderSyncHandlers();
  return () => {
    if (entry.syncTimer !== undefined) clearTimeout(entry.syncTimer);
    entry.syncTimer = undefined;
    if (registry.get(handle) === entry) registry.delete(handle);
    console.log('[FolderSync] Unregistered folder:', handle);
  };
}

/** Subscribes to the application-wide "mailboxModified" event; answers the unsubscribe function. */
export function onMailboxModified(
  callback: (mailbox: string, messages: number | undefined, unseen: number | undefined) => void,
): () => void {
  ensureFolderSyncHandlers();
  const listener = (event: Event) => {
    const { mailbox, messages, unseen } = (event as CustomEvent<MailboxModifiedDetail>).detail;
    callback(mailbox, messages, unseen);
  };
  events.addEventListener(MAILBOX_MODIFIED_EVENT, listener);
  return () => events.removeEventListener(MAILBOX_MODIFIED_EVENT, listener);
}

export function cleanupFolderSync(): void {
  for (const entry of registry.values()) {
    if (entry.syncTimer !== undefined) clearTimeout(entry.syncTimer);
    entry.syncTimer = undefined;
  }
  registry.clear();
  handlers?.off.forEach((off) => off());
  handlers = undefined;
  console.log('[FolderSync] Cleaned up');
}

registerCleanup('folderSync', cleanupFolderSync);
