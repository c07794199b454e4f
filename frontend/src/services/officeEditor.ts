// Office documents edited in the office document server's frame.
//
// The original is never edited: a copy in the user's temporary folder is, and "Save" copies it
// back over the original once the editor has confirmed that it wrote the copy. A save whose
// confirmation does not come within the save time-out fails and copies nothing, so a document
// the editor has not written yet never replaces the original. Several editors can be open; the
// list below is what the editor layer (views/office/) draws, front-most by z-index.
//
// The frames' messages count only when they come from the frame of an open editor and from the
// office document server's origin, and messages to a frame go only to that origin.

import { reactive } from 'vue';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import { copyItem, createDirectory, fileCopy, normalizePath, removeItem, uploadFile } from './filesService';
import {
  buildWopiEditorUrl,
  getOfficeSettings,
  isOfficeDocument,
  isOfficeEditorAvailable,
  officeLog,
  officeOrigin,
  startOfficeBridge,
  unregisterOfficeBridge as unregisterBridge,
} from './officeBridge';
import { isFilePickerOpen, showFilePicker } from './officeFilePicker';
import {
  OFFICE_TEMP_FOLDER,
  folderOf,
  lastSegment,
  nameExtension,
  saveAsTargetPath,
  tempCopyPath,
  withoutLeadingSlash,
} from './officePaths';
import { downloadSessionFile } from './sessionDownload';
import { isOfficeFile } from './fileTypes';

export {
  buildWopiEditorUrl,
  isOfficeDocument,
  isOfficeEditorAvailable,
  setOfficeCredentials,
} from './officeBridge';
export { showFilePicker } from './officeFilePicker';

export interface WopiDocument {
  /** The temporary copy being edited. */
  filePath: string;
  fileName: string;
  wopiSrc: string;
  collaboraEditorUrl: string;
  targetDirectory?: string;
  originalFileName: string;
  /** The original's path without a leading "/"; none for attachments. */
  originalFilePath?: string;
  tempFilePath: string;
  isAttachment: boolean;
  readOnly: boolean;
}

/** What the editor's header says; the view shows the text of `office.<status>`. */
export type OfficeEditorStatus =
  'loading' | 'ready' | 'editing' | 'saving' | 'saved' | 'saveFailed' | 'saveAsFailed';

export interface OfficeEditorWindow {
  id: string;
  wopiData: WopiDocument;
  isMinimized: boolean;
  collaboraReady: boolean;
  /** The editor reported changes not yet written back. */
  modified: boolean;
  status: OfficeEditorStatus;
  /** Why the last save failed, for the status's hover text. */
  statusDetail: string;
  zIndex: number;
  saving: boolean;
  saveAsInProgress: boolean;
  /** Closing waits for the user's answer about unsaved changes. */
  confirmingClose: boolean;
}

export interface MinimizedTab {
  id: string;
  title: string;
  type: 'collabora';
}

type FlushOutcome = 'written' | 'refused' | 'timeout' | 'closed';

interface PendingSave {
  settle(outcome: FlushOutcome): void;
}

/** After the editor's confirmation, the server may still be finishing the write. */
const SETTLE_DELAY_MS = 500;
const SAVED_SHOWN_MS = 2000;
const FIRST_Z_INDEX = 100000;

export const officeEditors = reactive<OfficeEditorWindow[]>([]);

// Not reactive: frames and timers belong to the page, not to what the view draws.
const frames = new Map<string, HTMLIFrameElement>();
const pendingSaves = new Map<string, PendingSave>();
let zCounter = FIRST_Z_INDEX;
let frontId: string | null = null;
let listening = false;

export function findOfficeEditor(id: string): OfficeEditorWindow | undefined {
  return officeEditors.find((editor) => editor.id === id);
}

export function frontOfficeEditorId(): string | null {
  return frontId;
}

export function minimizedOfficeTabs(): MinimizedTab[] {
  return officeEditors
    .filter((editor) => editor.isMinimized)
    .map((editor) => ({
      id: editor.id,
      title: editor.wopiData.fileName || editor.wopiData.originalFileName || 'Document',
      type: 'collabora' as const,
    }));
}

function newEditorId(): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(9)), (b) => (b % 36).toString(36)).join('');
  return `cs-${Date.now()}-${random}`;
}

function setStatus(editor: OfficeEditorWindow, status: OfficeEditorStatus, detail = ''): void {
  editor.status = status;
  editor.statusDetail = detail;
}

function showSavedThenEditing(editor: OfficeEditorWindow): void {
  setStatus(editor, 'saved');
  setTimeout(() => {
    if (editor.status === 'saved') setStatus(editor, 'editing');
  }, SAVED_SHOWN_MS);
}

// ---- start and end ----------------------------------------------------------------------

export async function initOfficeEditor(): Promise<void> {
  await startOfficeBridge();
}

async function closeAllEditors(): Promise<void> {
  for (const editor of [...officeEditors]) await closeOfficeEditor(editor.id);
}

/**
 * Sign-out: the editors end while the session is still open, so their temporary copies can
 * still be removed; then the bridge forgets this session's token.
 */
export async function unregisterOfficeBridge(): Promise<void> {
  await closeAllEditors();
  await unregisterBridge();
}

// Whatever sign-out left (a session that ended first) goes too: the next user must not find
// the last one's documents.
registerCleanup('officeEditor', async () => {
  await closeAllEditors();
  zCounter = FIRST_Z_INDEX;
});

// ---- opening ----------------------------------------------------------------------------

async function ensureTempFolder(): Promise<void> {
  // Errors say, mostly, that the folder is there already.
  for (const folder of ['private', OFFICE_TEMP_FOLDER]) {
    try {
      await createDirectory(folder);
    } catch {
      // already there
    }
  }
}

function requireAvailable(): void {
  if (!isOfficeEditorAvailable()) throw new Error('Office editing is not available');
}

export async function openFileInOfficeEditor(path: string, fileName?: string): Promise<string> {
  requireAvailable();
  const name = fileName ?? lastSegment(path);
  if (!isOfficeFile(name)) throw new Error('Not a supported Office document');
  const targetDirectory = folderOf(path.startsWith('/') ? path : '/' + path);
  const originalFilePath = withoutLeadingSlash(path);
  await ensureTempFolder();
  const copy = tempCopyPath(name);
  await copyItem(originalFilePath, copy);
  officeLog('INFO', `Opening ${originalFilePath} as ${copy}`);
  return openOfficeEditorModal({
    filePath: copy,
    tempFilePath: copy,
    fileName: name,
    originalFileName: name,
    originalFilePath,
    targetDirectory,
    isAttachment: false,
    readOnly: false,
    ...buildWopiEditorUrl(copy, false),
  });
}

/** Writes bytes as a new file of the storage. */
export async function writeOfficeFile(path: string, bytes: Uint8Array): Promise<void> {
  await uploadFile(withoutLeadingSlash(path), new Blob([bytes as BlobPart]));
}

export async function openAttachmentInOfficeEditor(
  mailbox: string,
  uid: string | number,
  partId: string,
  fileName: string,
): Promise<string> {
  requireAvailable();
  if (!isOfficeDocument(fileName)) throw new Error('Not a supported Office document');
  let bytes: Uint8Array;
  try {
    // The mail service is the mail view's; it loads here only when an attachment is opened.
    const { messagePartPath } = await import('./mailService');
    bytes = await downloadSessionFile(messagePartPath(mailbox, String(uid), partId, fileName));
  } catch (failure) {
    throw new Error(
      'Failed to fetch attachment: ' + getErrorMessage(failure).replace(/^Download failed: /, ''),
    );
  }
  await ensureTempFolder();
  const copy = tempCopyPath(fileName);
  await writeOfficeFile(copy, bytes);
  return openOfficeEditorModal({
    filePath: copy,
    tempFilePath: copy,
    fileName,
    originalFileName: fileName,
    isAttachment: true,
    readOnly: true,
    ...buildWopiEditorUrl(copy, true),
  });
}

function openOfficeEditorModal(wopiData: WopiDocument): string {
  const id = newEditorId();
  officeEditors.push({
    id,
    wopiData,
    isMinimized: false,
    collaboraReady: false,
    modified: false,
    status: 'loading',
    statusDetail: '',
    zIndex: ++zCounter,
    saving: false,
    saveAsInProgress: false,
    confirmingClose: false,
  });
  frontId = id;
  startListening();
  officeLog('INFO', 'Editor opened for ' + wopiData.fileName, id);
  return id;
}

// ---- the frame --------------------------------------------------------------------------

/** The editor layer hands each editor's frame over as it mounts (null when it goes). */
export function attachOfficeFrame(id: string, frame: HTMLIFrameElement | null): void {
  if (frame) frames.set(id, frame);
  else frames.delete(id);
}

function postToFrame(id: string, messageId: string, values?: Record<string, unknown>): boolean {
  const target = frames.get(id)?.contentWindow;
  const origin = officeOrigin();
  if (!target || !origin) return false;
  target.postMessage(JSON.stringify({ MessageId: messageId, SendTime: Date.now(), Values: values }), origin);
  return true;
}

/** The frame has loaded (again, after Save As switched its document). */
export function officeFrameLoaded(id: string): void {
  const editor = findOfficeEditor(id);
  if (!editor) return;
  editor.collaboraReady = false;
  postToFrame(id, 'Host_PostmessageReady');
  if (editor.status === 'loading') setStatus(editor, 'ready');
}

/** Brings an editor to the front (a press anywhere on it). */
export function raiseOfficeEditor(id: string): void {
  const editor = findOfficeEditor(id);
  if (!editor) return;
  if (frontId !== id || editor.zIndex !== zCounter) editor.zIndex = ++zCounter;
  frontId = id;
}

function editorOfSource(source: MessageEventSource | null): OfficeEditorWindow | undefined {
  if (!source) return undefined;
  for (const [id, frame] of frames) {
    if (frame.contentWindow === source) return findOfficeEditor(id);
  }
  return undefined;
}

interface OfficeMessage {
  MessageId?: unknown;
  Values?: Record<string, unknown> | null;
}

function readMessage(data: unknown): OfficeMessage | undefined {
  let value = data;
  if (typeof data === 'string') {
    try {
      value = JSON.parse(data);
    } catch {
      return undefined;
    }
  }
  return value !== null && typeof value === 'object' ? (value as OfficeMessage) : undefined;
}

export function handleOfficeEditorMessage(event: MessageEvent): void {
  const editor = editorOfSource(event.source);
  if (!editor) return;
  if (event.origin !== officeOrigin()) {
    officeLog('WARN', 'Ignored a message from ' + event.origin, editor.id);
    return;
  }
  const message = readMessage(event.data);
  if (!message) return;
  const values = message.Values ?? {};
  switch (message.MessageId) {
    case 'App_LoadingStatus':
      if (values.Status === 'Document_Loaded') {
        editor.collaboraReady = true;
        setStatus(editor, 'editing');
        officeLog('INFO', 'Document loaded', editor.id);
      }
      break;
    case 'Action_Save_Resp':
      officeLog('INFO', 'Action_Save_Resp success=' + String(values.success), editor.id);
      // An editor that says it could not write leaves the copy as it was: nothing to copy back.
      pendingSaves.get(editor.id)?.settle(values.success === false ? 'refused' : 'written');
      break;
    case 'Doc_ModifiedStatus':
      editor.modified = values.Modified !== false;
      if (values.Modified === false) pendingSaves.get(editor.id)?.settle('written');
      break;
  }
}

/** Asks the editor to write its copy and waits for its confirmation, within the save time-out. */
function flushEditor(editor: OfficeEditorWindow, what: 'Save' | 'Save As'): Promise<FlushOutcome> {
  pendingSaves.get(editor.id)?.settle('closed');
  if (!frames.get(editor.id)?.contentWindow) return Promise.resolve('written');
  return new Promise((resolve) => {
    let settled = false;
    const timeoutMs = getOfficeSettings().saveTimeoutMs;
    const timer = setTimeout(() => {
      officeLog(
        'WARN',
        `${what}: flush timeout after ${timeoutMs} ms, the document was not copied`,
        editor.id,
      );
      finish('timeout');
    }, timeoutMs);
    const finish = (outcome: FlushOutcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (pendingSaves.get(editor.id) === pending) pendingSaves.delete(editor.id);
      if (outcome === 'written') setTimeout(() => resolve(outcome), SETTLE_DELAY_MS);
      else resolve(outcome);
    };
    const pending: PendingSave = { settle: finish };
    pendingSaves.set(editor.id, pending);
    postToFrame(editor.id, 'Action_Save', {
      DontTerminateEdit: true,
      DontSaveIfUnmodified: false,
      Notify: true,
    });
  });
}

function flushFailure(outcome: FlushOutcome): string {
  return outcome === 'timeout'
    ? 'The editor did not confirm the save in time'
    : 'The editor could not write the document';
}

// ---- saving -----------------------------------------------------------------------------

export async function saveOfficeDocument(id: string): Promise<void> {
  const editor = findOfficeEditor(id);
  if (!editor || editor.saving || editor.saveAsInProgress) return;
  const { originalFilePath, tempFilePath } = editor.wopiData;
  if (!originalFilePath) {
    officeLog('ERROR', 'No original path, cannot save', id);
    setStatus(editor, 'saveFailed');
    return;
  }
  editor.saving = true;
  setStatus(editor, 'saving');
  try {
    const outcome = await flushEditor(editor, 'Save');
    if (outcome === 'closed') return;
    if (outcome !== 'written') {
      setStatus(editor, 'saveFailed', flushFailure(outcome));
      return;
    }
    // The document that was opened is replaced: it exists, so the copy must overwrite it.
    await fileCopy(normalizePath(tempFilePath), normalizePath(originalFilePath), { overwrite: true });
    officeLog('INFO', 'Saved to ' + originalFilePath, id);
    showSavedThenEditing(editor);
  } catch (failure) {
    officeLog('ERROR', 'Save failed: ' + getErrorMessage(failure), id);
    setStatus(editor, 'saveFailed', getErrorMessage(failure));
  } finally {
    editor.saving = false;
  }
}

export async function saveOfficeDocumentAs(id: string, title = 'Save Document As'): Promise<void> {
  const editor = findOfficeEditor(id);
  if (!editor || editor.saving || editor.saveAsInProgress) return;
  const name = editor.wopiData.originalFileName || editor.wopiData.fileName;
  const answer = await showFilePicker(name, title);
  if (!answer || !findOfficeEditor(id)) return;
  const target = saveAsTargetPath(answer.fullPath, nameExtension(name));
  editor.saveAsInProgress = true;
  setStatus(editor, 'saving');
  try {
    if (!editor.wopiData.readOnly) {
      const outcome = await flushEditor(editor, 'Save As');
      if (outcome === 'closed') return;
      if (outcome !== 'written') {
        setStatus(editor, 'saveAsFailed', flushFailure(outcome));
        return;
      }
    }
    const oldCopy = editor.wopiData.tempFilePath;
    await copyItem(oldCopy, target);
    const targetName = lastSegment(target);
    const copy = tempCopyPath(targetName);
    await copyItem(target, copy);
    removeItem(oldCopy).catch(() => undefined);
    editor.wopiData = {
      filePath: copy,
      tempFilePath: copy,
      fileName: targetName,
      originalFileName: targetName,
      originalFilePath: target,
      targetDirectory: folderOf('/' + target),
      isAttachment: false,
      readOnly: false,
      ...buildWopiEditorUrl(copy, false),
    };
    editor.modified = false;
    editor.collaboraReady = false;
    officeLog('INFO', 'Saved as ' + target, id);
    showSavedThenEditing(editor);
  } catch (failure) {
    officeLog('ERROR', 'Save As failed: ' + getErrorMessage(failure), id);
    setStatus(editor, 'saveAsFailed', getErrorMessage(failure));
  } finally {
    editor.saveAsInProgress = false;
  }
}

// ---- minimise, restore, close -----------------------------------------------------------

export function minimizeOfficeEditor(id: string): void {
  const editor = findOfficeEditor(id);
  if (!editor) return;
  editor.isMinimized = true;
  editor.confirmingClose = false;
}

export function restoreOfficeEditor(id: string): void {
  const editor = findOfficeEditor(id);
  if (!editor) return;
  editor.isMinimized = false;
  raiseOfficeEditor(id);
}

/** Closes an editor; with unsaved changes it first asks (answered by `closeOfficeEditor`). */
export function requestCloseOfficeEditor(id: string): void {
  const editor = findOfficeEditor(id);
  if (!editor) return;
  if (!editor.modified) {
    void closeOfficeEditor(id);
    return;
  }
  if (editor.isMinimized) restoreOfficeEditor(id);
  raiseOfficeEditor(id);
  editor.confirmingClose = true;
}

export function cancelCloseOfficeEditor(id: string): void {
  const editor = findOfficeEditor(id);
  if (editor) editor.confirmingClose = false;
}

/** Ends an editor without saving and deletes its temporary copy. */
export async function closeOfficeEditor(id: string): Promise<void> {
  const at = officeEditors.findIndex((editor) => editor.id === id);
  if (at < 0) return;
  const [editor] = officeEditors.splice(at, 1);
  pendingSaves.get(id)?.settle('closed');
  pendingSaves.delete(id);
  frames.delete(id);
  if (frontId === id) frontId = officeEditors.at(-1)?.id ?? null;
  if (officeEditors.length === 0) stopListening();
  officeLog('INFO', 'Editor closed', id);
  try {
    await removeItem(editor!.wopiData.tempFilePath);
  } catch {
    // A copy that is gone already needs no removal.
  }
}

// ---- window listeners -------------------------------------------------------------------

function onKeyDown(event: KeyboardEvent): void {
  const editor = frontId ? findOfficeEditor(frontId) : undefined;
  if (!editor || editor.isMinimized || isFilePickerOpen()) return;
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's') {
    event.preventDefault();
    if (!editor.wopiData.readOnly) void saveOfficeDocument(editor.id);
    return;
  }
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    if (editor.confirmingClose) cancelCloseOfficeEditor(editor.id);
    else requestCloseOfficeEditor(editor.id);
  }
}

function startListening(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('message', handleOfficeEditorMessage);
  window.addEventListener('keydown', onKeyDown, true);
}

function stopListening(): void {
  if (!listening) return;
  listening = false;
  window.removeEventListener('message', handleOfficeEditorMessage);
  window.removeEventListener('keydown', onKeyDown, true);
}
