// What the mail view does with a part of a stored message: view it, download it, open it with
// another program, open it in the office editor, or save it into the file storage. Every
// attachment list of the mail view (the reading pane, the full-screen viewer, the attachment
// tiles) comes here, so a part opens the same way wherever it is listed.
//
// Roads, in order of preference:
//   - the desktop shell: the attachment cache, then its native commands, which write the bytes
//     into its view-files folder and start the chosen program (the Windows desktop host has
//     its own pair of host calls for the same);
//   - the web view: the bytes fetched and shown from a temporary object address, under a type
//     that cannot run (a blob address has the application's origin, so an HTML, SVG, XML or
//     script part opens as text);
//   - finally the download address itself: opened directly only when it is of another origin
//     than the application and its content cannot run, downloaded otherwise.

import { reactive } from 'vue';
import { t } from '../i18n';
import { getBridge, isSorviApp, sorviInvoke } from '../session';
import { isOffline } from '../utils/offline';
import { getErrorMessage } from '../utils/errors';
import { cacheAttachment, getCachedAttachment } from './attachmentCache';
import type { ClipboardMessagePart } from './attachmentClipboard';
import { bytesToBase64 } from './cacheEncoding';
import { getFileHandlerProgram } from './desktopSettings';
import { saveAttachmentToFiles } from './filesService';
import { getFileExtension, inertOpenType } from './fileTypes';
import { messagePartUrl } from './mailService';
import { openAttachmentInOfficeEditor } from './officeEditor';

/** A part of a stored message, as the actions need it. */
export interface AttachmentRef {
  /** The mailbox the message is in ("INBOX" when empty). */
  folder: string;
  uid: string;
  partId: string;
  filename: string;
  /** The part's media type when the message names one. */
  type?: string;
}

// ---- media types by extension -------------------------------------------------------------

const VIEWER_TYPE_TABLE: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  txt: 'text/plain',
  html: 'text/html',
  htm: 'text/html',
  css: 'text/css',
  js: 'text/javascript',
  json: 'application/json',
  xml: 'application/xml',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  mp4: 'video/mp4',
  webm: 'video/webm',
};

const pick = (table: Readonly<Record<string, string>>, keys: string[]) =>
  Object.fromEntries(keys.map((k) => [k, table[k] ?? 'application/octet-stream']));

/**
 * The tables of the lists: the reading pane, the full-screen viewer, the attachment tiles, and
 * the composer's attachment strip.
 */
export const ATTACHMENT_TYPE_TABLES = {
  viewer: VIEWER_TYPE_TABLE,
  composer: { ...VIEWER_TYPE_TABLE, bmp: 'image/bmp' },
  fullScreen: pick(VIEWER_TYPE_TABLE, [
    'pdf',
    'jpg',
    'jpeg',
    'png',
    'gif',
    'webp',
    'svg',
    'txt',
    'html',
    'htm',
  ]),
  tiles: {
    ...pick(VIEWER_TYPE_TABLE, ['pdf', 'jpg', 'jpeg', 'png', 'gif', 'webp', 'svg', 'txt', 'html', 'htm']),
    log: 'text/plain',
    csv: 'text/csv',
    ...pick(VIEWER_TYPE_TABLE, ['mp3', 'wav']),
    ogg: 'audio/ogg',
    ...pick(VIEWER_TYPE_TABLE, ['mp4', 'webm']),
  },
} as const;

export type AttachmentTypeTable = keyof typeof ATTACHMENT_TYPE_TABLES;

/** The type a table gives the file's extension; undefined for an extension it does not list. */
export function typeByExtension(filename: string, table: AttachmentTypeTable): string | undefined {
  const types: Readonly<Record<string, string>> = ATTACHMENT_TYPE_TABLES[table];
  const extension = getFileExtension(filename);
  return Object.hasOwn(types, extension) ? types[extension] : undefined;
}

/** The part's own type, else the table's type for its extension, else the generic type. */
export function attachmentType(ref: AttachmentRef, table: AttachmentTypeTable = 'viewer'): string {
  return ref.type || typeByExtension(ref.filename, table) || 'application/octet-stream';
}

/** A part of the stored message at that folder and UID, as the actions name it. */
export function partRef(
  part: { partId: string; filename: string; type?: string },
  folder: string,
  uid: string,
): AttachmentRef {
  return { folder, uid, partId: part.partId, filename: part.filename, type: part.type };
}

/** Where the part is downloaded from. */
export function attachmentUrl(ref: AttachmentRef): string {
  return messagePartUrl(ref.folder, ref.uid, ref.partId, ref.filename);
}

/** The key of a part in a viewer's saving state. */
export function attachmentKey(uid: string, partId: string): string {
  return `${uid}-${partId}`;
}

// ---- the desktop hosts --------------------------------------------------------------------

interface NativeOpener {
  saveAndOpen(base64Data: string, filename: string, mimeType: string, program: string | null): Promise<void>;
  downloadAndOpen(url: string, filename: string, mimeType: string, program: string | null): Promise<void>;
}

/** A host answer that starts with "{" is the Windows host's failure record. */
function hostResult(value: unknown, what: string): string {
  const text = typeof value === 'string' ? value : String(value ?? '');
  if (text.startsWith('{')) throw new Error(`${what} failed: ${text}`);
  return text;
}

/** The desktop host's opener, or undefined in a browser. */
function nativeOpener(): NativeOpener | undefined {
  if (isSorviApp()) {
    return {
      async saveAndOpen(base64Data, filename, mimeType, program) {
        await sorviInvoke('save_to_temp_and_open', { base64Data, filename, mimeType, program });
      },
      async downloadAndOpen(url, filename, mimeType, program) {
        await sorviInvoke('download_and_open', { url, filename, mimeType, program });
      },
    };
  }
  const host = getBridge();
  const saveToTemp = host?.SaveToTempAndOpen?.bind(host);
  const download = host?.DownloadFileBase64?.bind(host);
  if (!saveToTemp || !download) return undefined;
  return {
    async saveAndOpen(base64Data, filename, mimeType, program) {
      hostResult(await saveToTemp(base64Data, filename, mimeType, program), 'SaveToTempAndOpen');
    },
    async downloadAndOpen(url, filename, mimeType, program) {
      const base64 = hostResult(await download(url), 'DownloadFileBase64');
      hostResult(await saveToTemp(base64, filename, mimeType, program), 'SaveToTempAndOpen');
    },
  };
}

/** Whether a desktop host opens files with other programs. */
export function canOpenWithPrograms(): boolean {
  return nativeOpener() !== undefined;
}

function handlerProgram(filename: string): string | null {
  return getFileHandlerProgram(filename) || null;
}

/** The bytes at a download address; fails with the status on an answer that is not OK. */
async function fetchPart(url: string): Promise<Blob> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
  return response.blob();
}

/** Keeps a copy of a part the shell just opened, so the next viewing works offline. */
function cacheInBackground(ref: AttachmentRef, type: string, url: string): void {
  fetchPart(url)
    .then((blob) => cacheAttachment(ref.folder, ref.uid, ref.partId, ref.filename, type, blob))
    .catch((failure: unknown) => {
      console.warn('[Attachments] Could not keep a copy of', ref.filename, getErrorMessage(failure));
    });
}

/**
 * Opens the part with another program through the desktop host: from the attachment cache
 * when it holds the part, else (online) downloaded and then kept in the cache. True when a
 * program was started; false when the host could not (the caller falls back).
 */
async function openWithProgram(ref: AttachmentRef, type: string): Promise<boolean> {
  const opener = nativeOpener();
  if (!opener) return false;
  const program = handlerProgram(ref.filename);
  try {
    const cached = await getCachedAttachment(ref.folder, ref.uid, ref.partId);
    if (cached) {
      const bytes = new Uint8Array(await cached.data.arrayBuffer());
      await opener.saveAndOpen(bytesToBase64(bytes), ref.filename, type, program);
      return true;
    }
  } catch (failure) {
    console.warn('[Attachments] Opening the kept copy failed:', getErrorMessage(failure));
  }
  if (isOffline.value) {
    window.alert(t('viewer.notAvailableOffline'));
    return true;
  }
  const url = attachmentUrl(ref);
  try {
    await opener.downloadAndOpen(url, ref.filename, type, program);
  } catch (failure) {
    console.error('[Attachments] Opening', ref.filename, 'failed:', getErrorMessage(failure));
    return false;
  }
  cacheInBackground(ref, type, url);
  return true;
}

// ---- the web view -------------------------------------------------------------------------

const OBJECT_URL_LIFETIME_MS = 60_000;

/** Whether a part could run as a document: by any type it is known under, or by its extension. */
function couldRun(filename: string, ...types: Array<string | undefined>): boolean {
  const active = (t: string) => inertOpenType(t) !== t.split(';')[0]!.trim().toLowerCase();
  return [...types, typeByExtension(filename, 'viewer')].some((t) => t !== undefined && active(t));
}

/** Whether the address is of the page's own origin. */
function ofPageOrigin(url: string): boolean {
  try {
    return new URL(url, location.href).origin === location.origin;
  } catch {
    return true;
  }
}

/**
 * Saves the bytes or the address under the file name through a temporary link. A browser
 * honours the download name only for its own origin; an address of another origin that it
 * would show instead opens in a window of its own, never in the application's.
 */
export function downloadThroughLink(href: string, filename: string): void {
  const link = document.createElement('a');
  link.href = href;
  link.download = filename;
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/** Bytes the interface holds, saved as a file through a temporary object address. */
export function downloadBlob(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob);
  downloadThroughLink(url, filename);
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

/**
 * Shows the bytes at the address in a new window from a temporary object address, under a
 * type that cannot run there. On failure, unless offline, the address itself is opened only
 * when it is of another origin and its content cannot run (the server labels the part by the
 * type the message declares, `declaredType`); otherwise it is downloaded.
 */
export async function openInNewWindow(
  url: string,
  type: string,
  filename: string,
  declaredType?: string,
): Promise<void> {
  try {
    const blob = await fetchPart(url);
    const objectUrl = URL.createObjectURL(new Blob([blob], { type: inertOpenType(type) }));
    window.open(objectUrl, '_blank', 'noopener');
    setTimeout(() => URL.revokeObjectURL(objectUrl), OBJECT_URL_LIFETIME_MS);
  } catch (failure) {
    console.error('[Attachments] Showing', filename, 'failed:', getErrorMessage(failure));
    if (isOffline.value) return;
    if (ofPageOrigin(url) || couldRun(filename, type, declaredType)) downloadThroughLink(url, filename);
    else window.open(url, '_blank', 'noopener,noreferrer');
  }
}

// ---- addresses and bytes of other lists (the composer) ------------------------------------

/**
 * Opens a download address: with another program through the desktop host, else shown in a
 * new window under a type that cannot run (`openInNewWindow`).
 */
export async function openAddress(url: string, filename: string, type: string): Promise<void> {
  const opener = nativeOpener();
  if (opener) {
    try {
      await opener.downloadAndOpen(url, filename, type, handlerProgram(filename));
      return;
    } catch (failure) {
      console.error('[Attachments] Opening', filename, 'failed:', getErrorMessage(failure));
    }
  }
  await openInNewWindow(url, type, filename);
}

/**
 * Opens bytes the interface holds (a file not uploaded anywhere yet): with another program
 * through the desktop host, else from a temporary object address under a type that cannot run.
 */
export async function openBytes(data: Blob, filename: string, type: string): Promise<void> {
  const opener = nativeOpener();
  if (opener) {
    try {
      const bytes = new Uint8Array(await data.arrayBuffer());
      await opener.saveAndOpen(bytesToBase64(bytes), filename, type, handlerProgram(filename));
      return;
    } catch (failure) {
      console.error('[Attachments] Opening', filename, 'failed:', getErrorMessage(failure));
    }
  }
  const url = URL.createObjectURL(new Blob([data], { type: inertOpenType(type) }));
  window.open(url, '_blank', 'noopener');
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

// ---- the reading pane ---------------------------------------------------------------------

export async function viewAttachment(ref: AttachmentRef): Promise<void> {
  const type = attachmentType(ref, 'viewer');
  if (await openWithProgram(ref, type)) return;
  await openInNewWindow(attachmentUrl(ref), type, ref.filename);
}

export async function downloadAttachment(ref: AttachmentRef): Promise<void> {
  if (canOpenWithPrograms()) {
    // The desktop host saves the file where the chosen program opens it; there is no second road.
    await openWithProgram(ref, attachmentType(ref, 'viewer'));
    return;
  }
  downloadThroughLink(attachmentUrl(ref), ref.filename);
}

// ---- the full-screen viewer (type by extension only, no cache) -----------------------------

async function downloadAndOpen(ref: AttachmentRef, type: string): Promise<boolean> {
  const opener = nativeOpener();
  if (!opener) return false;
  try {
    await opener.downloadAndOpen(attachmentUrl(ref), ref.filename, type, handlerProgram(ref.filename));
    return true;
  } catch (failure) {
    console.error('[Attachments] Opening', ref.filename, 'failed:', getErrorMessage(failure));
    return false;
  }
}

export async function viewAttachmentFullScreen(ref: AttachmentRef): Promise<void> {
  const type = typeByExtension(ref.filename, 'fullScreen') ?? 'application/octet-stream';
  if (await downloadAndOpen(ref, type)) return;
  await openInNewWindow(attachmentUrl(ref), type, ref.filename, ref.type);
}

export async function downloadAttachmentFullScreen(ref: AttachmentRef): Promise<void> {
  const type = typeByExtension(ref.filename, 'fullScreen') ?? 'application/octet-stream';
  if (canOpenWithPrograms()) {
    await downloadAndOpen(ref, type);
    return;
  }
  downloadThroughLink(attachmentUrl(ref), ref.filename);
}

// ---- the attachment tiles ----------------------------------------------------------------

/** Opens a tile's file: the office editor for office documents, else as a viewed file. */
export async function openTileFile(ref: AttachmentRef, officeDocument: boolean): Promise<void> {
  if (officeDocument && (await openInOfficeEditor(ref))) return;
  const type = ref.type || typeByExtension(ref.filename, 'tiles') || 'application/octet-stream';
  if (await downloadAndOpen(ref, type)) return;
  if (typeByExtension(ref.filename, 'tiles') !== undefined) {
    await openInNewWindow(attachmentUrl(ref), type, ref.filename, ref.type);
    return;
  }
  downloadThroughLink(attachmentUrl(ref), ref.filename);
}

export async function downloadTileFile(ref: AttachmentRef): Promise<void> {
  const type = ref.type || typeByExtension(ref.filename, 'tiles') || 'application/octet-stream';
  if (canOpenWithPrograms()) {
    await downloadAndOpen(ref, type);
    return;
  }
  downloadThroughLink(attachmentUrl(ref), ref.filename);
}

// ---- the office editor -------------------------------------------------------------------

/** True when the editor opened the part; a failure is logged. */
export async function openInOfficeEditor(ref: AttachmentRef): Promise<boolean> {
  try {
    await openAttachmentInOfficeEditor(ref.folder, Number(ref.uid), ref.partId, ref.filename);
    return true;
  } catch (failure) {
    console.error('[Attachments] Opening in the office editor failed:', getErrorMessage(failure));
    return false;
  }
}

// ---- saving into the file storage ----------------------------------------------------------

/** The storage path of a name in a folder. */
export function storageTarget(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** One viewer's parts being saved into the file storage, and the save itself. */
export function createAttachmentSaving() {
  const saving = reactive(new Set<string>());
  return {
    saving,
    isSaving: (ref: Pick<AttachmentRef, 'uid' | 'partId'>) => saving.has(attachmentKey(ref.uid, ref.partId)),
    /** Saves the part as folder + name; a second save of a part still being saved does nothing. */
    async save(ref: AttachmentRef, folder: string, name: string): Promise<void> {
      const key = attachmentKey(ref.uid, ref.partId);
      if (saving.has(key)) return;
      saving.add(key);
      try {
        await saveAttachmentToFiles(attachmentUrl(ref), storageTarget(folder, name));
        window.alert(t('viewer.savedToFiles', name));
      } catch (failure) {
        window.alert(t('viewer.saveFailed', name, getErrorMessage(failure)));
      } finally {
        saving.delete(key);
      }
    },
  };
}

export type AttachmentSaving = ReturnType<typeof createAttachmentSaving>;

// ---- the attachment clipboard ------------------------------------------------------------

/** The clipboard's entry of a part. */
export function clipboardEntry(
  attachment: { filename: string; type?: string; size: number; partId: string },
  folder: string,
  uid: string,
): ClipboardMessagePart {
  return {
    filename: attachment.filename,
    type: attachment.type || 'application/octet-stream',
    size: attachment.size,
    partId: attachment.partId,
    mailbox: folder,
    uid,
  };
}
