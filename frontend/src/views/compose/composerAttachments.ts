// Where a composer's attachments come from and how one is opened: local files, files of the
// file storage, whole stored messages, and the attachment clipboard (taken and emptied on
// paste, filled with one chip on a right-click).

import {
  isStorageFile,
  setAttachmentClipboard,
  takeAttachmentClipboard,
  type ClipboardAttachment,
} from '../../services/attachmentClipboard';
import { openAddress, openBytes, typeByExtension } from '../../services/attachmentActions';
import { getDownloadUrl, type FileEntry } from '../../services/filesService';
import { getEmail, messagePartUrl } from '../../services/mailService';
import type { ComposerAttachment } from '../../services/sendService';
import type { ForwardAttachment } from '../../stores/compose';
import type { EmailAttachment } from '../../engine';
import { getErrorMessage } from '../../utils/errors';
import type { PickedMessage } from './EmailPickerModal.vue';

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

/** What the attached-message viewer shows for an attachment that is a stored message. */
export interface AttachedMessageView {
  attachment: EmailAttachment;
  folder: string;
  uid: string;
}

function typeOf(a: ComposerAttachment): string {
  return a.type || typeByExtension(a.name, 'composer') || 'application/octet-stream';
}

/**
 * A stored message attached whole, or a message part, as the attached-message viewer shows it;
 * undefined when it is neither or (for a part) carries no inner message.
 */
async function attachedMessage(a: ComposerAttachment): Promise<AttachedMessageView | undefined> {
  if (a.mailbox === undefined) return undefined;
  const whole = a.isCompleteMessage === true || !a.partId;
  if (!whole && (a.type ?? '').toLowerCase() !== 'message/rfc822') return undefined;
  const m = await getEmail(a.mailbox, a.uid);
  const place = { folder: a.mailbox, uid: String(a.uid) };
  if (!whole) {
    const part = m.attachments?.find(
      (p) => p.partId === a.partId && p.type.toLowerCase() === 'message/rfc822' && p.innerEmail,
    );
    return part && { attachment: part, ...place };
  }
  const date = m.date instanceof Date ? m.date.toUTCString() : String(m.date ?? '');
  return {
    attachment: {
      partId: '',
      filename: a.name,
      type: 'message/rfc822',
      size: a.size,
      disposition: 'attachment',
      innerEmail: {
        subject: m.subject,
        from: m.from,
        to: m.to,
        cc: m.cc,
        date,
        htmlBody: m.htmlBody ?? '',
        textBody: m.textBody ?? '',
        attachments: m.attachments ?? [],
      },
    },
    ...place,
  };
}

/**
 * Opens an attachment of the composer. A stored message (or a message part holding one)
 * answers what the attached-message viewer is to show; everything else opens with another
 * program in the desktop shell, else in a new window under a type that cannot run there.
 */
export async function openComposerAttachment(
  a: ComposerAttachment,
): Promise<AttachedMessageView | undefined> {
  try {
    const message = await attachedMessage(a);
    if (message) return message;
    if (a.mailbox !== undefined && (a.isCompleteMessage || !a.partId)) return undefined;
  } catch (failure) {
    console.error('[EmailComposer] Reading the attached message failed:', getErrorMessage(failure));
    return undefined;
  }
  if (a.file !== undefined) {
    await openBytes(a.file, a.name, a.file.type || typeOf(a));
  } else if (a.mailbox !== undefined) {
    await openAddress(messagePartUrl(a.mailbox, String(a.uid), a.partId ?? '', a.name), a.name, typeOf(a));
  } else if (a.serverPath !== undefined) {
    const address = getDownloadUrl(a.serverPath);
    if (address) await openAddress(address, a.name, typeOf(a));
  }
  return undefined;
}
