// Dragging stored items onto folders: messages from the message list onto mailboxes, contacts
// onto contact folders. One drag at a time for the whole page; a drop moves the items with one
// protocol request.
//
// Only drags this page started are taken. Every drag gets a random token, carried as the name
// of an extra drag data type: a drag's types can be read while it passes over a target (its
// values cannot), so a folder refuses anything that lacks the token of the running drag. Drag
// data from another page or program — even JSON shaped like ours — therefore moves nothing,
// and neither does a drag that ends unseen (its source element left the page, so "dragend"
// never reached the document) and leaves a stale item behind.

import { ref, shallowRef } from 'vue';
import { getTELVOClient, type RequestBodyEntry } from '../session';
import { getErrorMessage } from '../utils/errors';

export type DragKind = 'message' | 'contact' | 'note' | 'task' | 'file';

export interface DragItem {
  type: DragKind;
  /** The first UID; "" when there is none. */
  uid: string;
  /** All UIDs, only when there is more than one. */
  uids?: string[];
  sourceFolder: string;
  /** The source folder's handle, when the source is open. */
  sourceFolderHandle?: string;
  name?: string;
  email?: string;
  /** The drag's running number, kept in memory only. */
  _dragId?: number;
}

export interface DropTarget {
  type: DragKind;
  path: string;
  name: string;
  canAccept?: (item: DragItem) => boolean;
}

export interface DragDropCallbacks {
  onMoved?: (item: DragItem, target: DropTarget) => void;
  onError?: (error: unknown, item: DragItem, target: DropTarget) => void;
}

export const DRAG_DATA_TYPE = 'application/json';
/** The prefix of the drag data type that names a drag's token. */
const TOKEN_TYPE_PREFIX = 'application/x-plenx-drag-';
const KINDS: readonly DragKind[] = ['message', 'contact', 'note', 'task', 'file'];

const currentDragItem = shallowRef<DragItem | null>(null);
const isDragging = ref(false);
let dragCounter = 0;
/** The token of the running drag; null when none runs. */
let currentToken: string | null = null;

function newToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join(
    '',
  );
}

// ---- item and target builders -----------------------------------------------------------

export function messageDragData(uids: string[], sourceFolder: string, sourceFolderHandle?: string): DragItem {
  const item: DragItem = { type: 'message', uid: uids[0] ?? '', sourceFolder };
  if (uids.length > 1) item.uids = [...uids];
  if (sourceFolderHandle) item.sourceFolderHandle = sourceFolderHandle;
  return item;
}

export function contactDragData(
  contact: { uid: string; name?: string; email?: string },
  sourceFolder: string,
  sourceFolderHandle?: string,
): DragItem {
  const item: DragItem = {
    type: 'contact',
    uid: contact.uid,
    sourceFolder,
    name: contact.name,
    email: contact.email,
  };
  if (sourceFolderHandle) item.sourceFolderHandle = sourceFolderHandle;
  return item;
}

export function folderDragData(
  kind: DragKind,
  folder: { path: string; name: string },
  canAccept?: (item: DragItem) => boolean,
): DropTarget {
  return { type: kind, path: folder.path, name: folder.name, canAccept };
}

// ---- what a drag carries ----------------------------------------------------------------

const isText = (value: unknown): value is string => typeof value === 'string';
const isOptionalText = (value: unknown) => value === undefined || isText(value);

/** True for a well-formed drag item; a drop moves nothing else. */
export function isDragItem(value: unknown): value is DragItem {
  if (value === null || typeof value !== 'object') return false;
  const item = value as Record<string, unknown>;
  return (
    KINDS.includes(item.type as DragKind) &&
    isText(item.uid) &&
    isText(item.sourceFolder) &&
    isOptionalText(item.sourceFolderHandle) &&
    isOptionalText(item.name) &&
    isOptionalText(item.email) &&
    (item.uids === undefined || (Array.isArray(item.uids) && item.uids.length > 0 && item.uids.every(isText)))
  );
}

/** True when the event belongs to the drag this page is running. */
function carriesCurrentDrag(event: DragEvent): boolean {
  if (!currentToken || !currentDragItem.value) return false;
  const types = event.dataTransfer?.types;
  return !!types && Array.from(types).includes(TOKEN_TYPE_PREFIX + currentToken);
}

/**
 * The item a drag event carries when this page started the drag; null for anything else.
 * The member areas of the contact and group editors read dropped contacts through this.
 */
export function readDragItem(event: DragEvent): DragItem | null {
  if (!carriesCurrentDrag(event)) return null;
  const item = currentDragItem.value;
  return isDragItem(item) ? item : null;
}

function accepts(item: DragItem | null, target: DropTarget): item is DragItem {
  return (
    item !== null &&
    item.type === target.type &&
    (!target.canAccept || target.canAccept(item)) &&
    item.sourceFolder !== target.path
  );
}

// ---- the page-wide state ----------------------------------------------------------------

function clearMarks(): void {
  document
    .querySelectorAll('.drag-over, .dragging')
    .forEach((el) => el.classList.remove('drag-over', 'dragging'));
}

function forget(): void {
  currentDragItem.value = null;
  isDragging.value = false;
  currentToken = null;
}

// ---- moving -----------------------------------------------------------------------------

async function transfer(
  request: 'messageMove' | 'messageCopy',
  item: DragItem,
  target: DropTarget,
): Promise<void> {
  const client = getTELVOClient();
  const uids = item.uids ?? [item.uid];
  let handle = item.sourceFolderHandle;
  const openedHere = !handle;
  if (!handle) {
    handle = client.createFolderHandle(item.sourceFolder);
    await client.request('folderOpen', { folder: handle, mailbox: item.sourceFolder });
  }
  try {
    await client.request(request, {
      folder: handle,
      targetMailbox: target.path,
      requestBody: client.formRequestBody({
        xmlList: uids.map((uid): RequestBodyEntry => ({ node: 'UID', body: { text: uid } })),
      }),
    });
  } finally {
    // The folder opened for the move is closed whatever the move did; a failing close
    // changes nothing the user could act on.
    if (openedHere) await client.request('folderClose', { folder: handle }).catch(() => undefined);
  }
}

// ---- the composable ---------------------------------------------------------------------

export function useDragDrop(callbacks: DragDropCallbacks = {}) {
  function startDrag(event: DragEvent, item: DragItem): void {
    if (!event.dataTransfer) return;
    dragCounter += 1;
    currentDragItem.value = { ...item, _dragId: dragCounter };
    isDragging.value = true;
    currentToken = newToken();
    const { _dragId, ...carried } = currentDragItem.value;
    void _dragId;
    event.dataTransfer.setData(DRAG_DATA_TYPE, JSON.stringify(carried));
    event.dataTransfer.setData(TOKEN_TYPE_PREFIX + currentToken, '1');
    event.dataTransfer.effectAllowed = 'move';
    (event.target as Element | null)?.classList?.add('dragging');
    document.body.classList.add(`dragging-${item.type}`);
    console.log(`[DragDrop] Started dragging ${item.type}:`, item.uid, dragCounter);
  }

  function endDrag(event: DragEvent): void {
    (event.target as Element | null)?.classList?.remove('dragging');
    if (currentDragItem.value) document.body.classList.remove(`dragging-${currentDragItem.value.type}`);
    document.querySelectorAll('.drag-over').forEach((el) => el.classList.remove('drag-over'));
    forget();
  }

  function handleDragOver(event: DragEvent, target: DropTarget): void {
    if (!carriesCurrentDrag(event) || !accepts(currentDragItem.value, target)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    (event.currentTarget as Element | null)?.classList?.add('drag-over');
  }

  function handleDragLeave(event: DragEvent): void {
    (event.currentTarget as Element | null)?.classList?.remove('drag-over');
  }

  const moveItems = (item: DragItem, target: DropTarget) => transfer('messageMove', item, target);
  const copyItems = (item: DragItem, target: DropTarget) => transfer('messageCopy', item, target);

  async function handleDrop(event: DragEvent, target: DropTarget): Promise<void> {
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget as Element | null)?.classList?.remove('drag-over');
    const item = readDragItem(event);
    if (!item) {
      if (event.dataTransfer?.types.includes(DRAG_DATA_TYPE)) {
        console.log('[DragDrop] Ignored drag data this page did not start');
      }
      return;
    }
    if (item.type !== target.type) return;
    if (item.sourceFolder === target.path) {
      console.log('[DragDrop] Cannot drop on same folder');
      return;
    }
    if (target.canAccept && !target.canAccept(item)) return;
    try {
      await moveItems(item, target);
      console.log(`[DragDrop] Moved ${item.type} to ${target.path}`);
      callbacks.onMoved?.(item, target);
    } catch (failure) {
      console.log('[DragDrop] Move failed:', getErrorMessage(failure));
      callbacks.onError?.(failure, item, target);
    }
  }

  function setupGlobalListeners(): () => void {
    const onDragEnd = () => {
      clearMarks();
      for (const kind of KINDS) document.body.classList.remove(`dragging-${kind}`);
      forget();
    };
    document.addEventListener('dragend', onDragEnd);
    return () => document.removeEventListener('dragend', onDragEnd);
  }

  return {
    currentDragItem,
    isDragging,
    startDrag,
    endDrag,
    handleDragOver,
    handleDragLeave,
    handleDrop,
    moveItems,
    copyItems,
    setupGlobalListeners,
  };
}
