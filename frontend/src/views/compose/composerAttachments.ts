// Where a composer's attachments come from and how one is opened: local files, files of the
// file storage, whole stored messages, and the attachment clipboard (taken and emptied on
// paste, filled with one chip on a right-click).

import {
  isStorageFile,
  setAttachmentClipboard,
  takeAttachmentClipboard,
  type ClipboardAttachment,
} from '../../services/attachmentClipboard';
import { inertOpenType } from '../../services/fileTypes';
import { getDownloadUrl, type FileEntry } from '../../services/filesService';
import { messagePartUrl } from '../../services/mailService';
import type { ComposerAttachment } from '../../services/sendService';
import type { ForwardAttachment } from '../../stores/compose';
import type { PickedMessage } from './EmailPickerModal.vue';

/** How long an opened local file stays reachable under its object address. */
const OBJECT_URL_LIFETIME_MS = 60_000;

export function fromLocalFiles(files: File[]): ComposerAttachment[] {
  return files.map((file) => ({ name: file.name, size: file.size, type: file.type, file }));
}

export function fromStorageFiles(list: FileEntry[]): ComposerAttachment[] {
  return list.map((f) => ({ name: f.name, size: f.size || 0, serverPath: f.path ?? `/${f.name}` }));
}

export function fromPickedMessages(list: PickedMessage[]): ComposerAttachment[] {
  return list.map((m) => ({
    name: `${m.subject || 'message'}.eml`,
    size: m.size,
    type: 'message/rfc822',
    mailbox: m.folder,
    uid: m.uid,
    isCompleteMessage: true,
  }));
}

/** A forward carries the original's attachments along as parts of the stored message. */
export function fromForwarded(list: ForwardAttachment[]): ComposerAttachment[] {
  return list.map((f) => ({
    name: f.name,
    size: f.size,
    type: f.type,
    partId: f.partId,
    contentId: f.contentId,
    mailbox: f.mailbox,
    uid: Number(f.uid),
  }));
}

function fromClipboardEntry(entry: ClipboardAttachment): ComposerAttachment {
  if (isStorageFile(entry))
    return {
      name: entry.filename,
      size: entry.size,
      type: entry.type || undefined,
      serverPath: entry.serverPath,
    };
  return {
    name: entry.filename,
    size: entry.size,
    type: entry.type,
    mailbox: entry.mailbox,
    uid: Number(entry.uid),
    partId: entry.partId || undefined,
    isCompleteMessage: !entry.partId && entry.type === 'message/rfc822',
  };
}

/** Empties the attachment clipboard into attachments. */
export function pasteFromClipboard(): ComposerAttachment[] {
  return takeAttachmentClipboard().map(fromClipboardEntry);
}

/** Puts one attachment on the clipboard, replacing what was there; local files cannot be copied. */
export function copyToClipboard(a: ComposerAttachment): void {
  const type = a.type || 'application/octet-stream';
  if (a.serverPath !== undefined) {
    setAttachmentClipboard([{ filename: a.name, type, size: a.size, serverPath: a.serverPath }]);
  } else if (a.mailbox !== undefined) {
    setAttachmentClipboard([
      {
        filename: a.name,
        type,
        size: a.size,
        partId: a.partId ?? '',
        mailbox: a.mailbox,
        uid: String(a.uid),
      },
    ]);
  }
}

/**
 * Opens attachments in new windows for one composer. A local file is shown through an object
 * address, whose origin is the application's: what could run there (HTML, SVG) opens as text.
 * `revokeAll` frees the addresses still open when the composer goes away.
 */
export function attachmentOpener() {
  const opened = new Set<string>();

  function revoke(url: string): void {
    URL.revokeObjectURL(url);
    opened.delete(url);
  }

  function open(a: ComposerAttachment): void {
    let url: string;
    if (a.file !== undefined) {
      url = URL.createObjectURL(new Blob([a.file], { type: inertOpenType(a.file.type) }));
      opened.add(url);
      setTimeout(() => revoke(url), OBJECT_URL_LIFETIME_MS);
    } else if (a.mailbox !== undefined) {
      url = messagePartUrl(a.mailbox, String(a.uid), a.partId ?? '', a.name);
    } else if (a.serverPath !== undefined) {
      const address = getDownloadUrl(a.serverPath);
      if (!address) return;
      url = address;
    } else {
      return;
    }
    window.open(url, '_blank', 'noopener');
  }

  return { open, revokeAll: () => [...opened].forEach(revoke) };
}
