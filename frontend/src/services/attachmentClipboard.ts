// The attachment clipboard: attachments of stored messages and files of the file storage that
// the user collects in one view to paste into a composer later. One clipboard for the whole
// interface, kept for the session and emptied at sign-out, so the next user of the window
// never pastes the previous user's files.

import { computed, shallowRef } from 'vue';
import { registerCleanup } from '../utils/cleanup';

interface ClipboardEntryBase {
  filename: string;
  /** The media type. */
  type: string;
  size: number;
}

/** A file of the file storage. */
export interface ClipboardStorageFile extends ClipboardEntryBase {
  serverPath: string;
}

/** A part of a stored message; the part id "" names the whole message. */
export interface ClipboardMessagePart extends ClipboardEntryBase {
  partId: string;
  mailbox: string;
  uid: string;
}

export type ClipboardAttachment = ClipboardStorageFile | ClipboardMessagePart;

const entries = shallowRef<ClipboardAttachment[]>([]);

export function isStorageFile(entry: ClipboardAttachment): entry is ClipboardStorageFile {
  return 'serverPath' in entry && typeof entry.serverPath === 'string';
}

/** Two entries name the same attachment: the same storage path, or the same message part. */
function sameEntry(a: ClipboardAttachment, b: ClipboardAttachment): boolean {
  if (isStorageFile(a) || isStorageFile(b)) {
    return isStorageFile(a) && isStorageFile(b) && a.serverPath === b.serverPath;
  }
  return a.mailbox === b.mailbox && a.uid === b.uid && a.partId === b.partId;
}

function withoutDuplicates(
  items: ClipboardAttachment[],
  into: ClipboardAttachment[] = [],
): ClipboardAttachment[] {
  for (const item of items) if (!into.some((e) => sameEntry(e, item))) into.push({ ...item });
  return into;
}

/** The clipboard's content, for views. */
export const attachmentClipboard = computed<readonly ClipboardAttachment[]>(() => entries.value);

/** Replaces the content. */
export function setAttachmentClipboard(items: ClipboardAttachment[]): void {
  entries.value = withoutDuplicates(items);
}

/** Appends each entry that is not there yet. */
export function addToAttachmentClipboard(items: ClipboardAttachment[]): void {
  entries.value = withoutDuplicates(items, [...entries.value]);
}

/** The content, emptying the clipboard. */
export function takeAttachmentClipboard(): ClipboardAttachment[] {
  const taken = entries.value;
  entries.value = [];
  return taken;
}

export function hasAttachmentClipboard(): boolean {
  return entries.value.length > 0;
}

export function clearAttachmentClipboard(): void {
  entries.value = [];
}

registerCleanup('attachmentClipboard', clearAttachmentClipboard);
