// Dragging stored items onto folders: messages from the message list onto mailboxes, contacts
// onto contact folders. One drag at a time for the whole page; a drop moves the items with
// one protocol request.

import { ref, shallowRef } from 'vue';
import { getTELVOClient, type RequestBodyEntry } from '../session';
import { getErrorMessage } from '../utils/errors';

export type DragKind = 'message' | 'contact' | 'note' | 'task' | 'file';

export interface DragItem {
  type: DragKind;
  uid: string;
  uids?: string[];
  sourceFolder: string;
  sourceFolderHandle?: string;
  name?: string;
  email?: string;
  _dragId?: number;
}

export interface DropTarget {
  type: DragKind;
  path: string;
  name: string;
  canAccept?: (item: DragItem) => boolean;
}

export const DRAG_DATA_TYPE = 'application/json';
const KINDS: DragKind[] = ['message', 'contact', 'note', 'task', 'file'];

const currentDragItem = shallowRef<DragItem | null>(null);
const isDragging = ref(false);
let dragCounter = 0;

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

function clearMarks(): void {
  document
    .querySelectorAll('.drag-over, .dragging')
    .forEach((el) => el.classList.remove('drag-over', 'dragging'));
}

function forget(): void {
  currentDragItem.value = null;
  isDragging.value = false;
}

function accepts(item: DragItem | null, target: DropTarget): item is DragItem {
  return (
    item !== null &&
    item.type === target.type &&
    (!target.canAccept || target.canAccept(item)) &&
    item.sourceFolder !== target.path
  );
}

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
    if (openedHere) {
      await client.request('folderClose', { folder: handle }).catch(() => undefined);
    }
  }
}

export interface DragDropCallbacks {
  onMoved?: (item: DragItem, target: DropTarget) => void;
  onError?: (error: unknown, item: DragItem, target: DropTarget) => void;
}

export function useDragDrop(callbacks: DragDropCallbacks = {}) {
  function startDrag(event: DragEvent, item: DragItem): void {
    if (!event.dataTransfer) return;
    dragCounter += 1;
    currentDragItem.value = { ...item, _dragId: dragCounter };
    isDragging.value = true;
    const { _dragId, ...carried } = currentDragItem.value;
    void _dragId;
    event.dataTransfer.setData(DRAG_DATA_TYPE, JSON.stringify(carried));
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
    if (!accepts(currentDragItem.value, target)) return;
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
    let item = currentDragItem.value;
    if (!item) {
      try {
        item = JSON.parse(event.dataTransfer?.getData(DRAG_DATA_TYPE) ?? '') as DragItem;
      } catch {
        console.log('[DragDrop] Failed to parse drag data');
        return;
      }
    }
    if (!item || item.type !== target.type) return;
    if (item.sourceFolder === target.path) {
      console.log('[DragDrop] Cannot drop on same folder');
      return;
    }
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
