// Sending and storing what a composer holds. `buildDraftData` collects the outgoing record
// (uploading local files and pasted images on the way), `sendComposedMessage` submits it with
// a copy to the Sent mailbox, `saveDraftMessage` stores it as the composer's one draft.
//
// Failure model: nothing is sent or stored without all of its parts. An upload that fails
// stops the whole operation with an `AttachmentUploadError` naming the file, so the composer
// stays open with everything in it and the user knows which file to look at. A refused or
// lost request is passed on (sending) or reported as no draft (saving); the composer keeps
// its content either way.

import { extractInlineImages, sanitizeFilename } from '../engine';
import { getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';
import { getFolderHandle, removeEmails } from './mailService';
import {
  buildEmailXml,
  composeBodyHtml,
  htmlToPlainText,
  mimeTypeByExtension,
  renderTaskListsForMail,
  splitMimeType,
  type OutgoingAttachment,
  type OutgoingInlineImage,
  type OutgoingMessage,
} from './outgoingMessage';
import { getPrefs } from './prefs';
import type { SendAsGrantor } from './sendAs';

export type ComposerAttachment = {
  name: string;
  size: number;
  type?: string;
  uploadProgress?: number;
  error?: string;
  url?: string;
} & (
  | { file: Blob; serverPath?: never; mailbox?: never; uid?: never; partId?: never }
  | { serverPath: string; file?: never; mailbox?: never; uid?: never; partId?: never }
  | {
      mailbox: string;
      uid: number;
      partId?: string;
      contentId?: string;
      isCompleteMessage?: boolean;
      file?: never;
      serverPath?: never;
    }
);

export interface ComposeOptions {
  signature: string;
  priority: 'normal' | 'high';
  requestReadReceipt: boolean;
  requestDeliveryReceipt: boolean;
  signMessage: boolean;
  encryptMessage: boolean;
}

export type SendAsIdentity = SendAsGrantor;

/** Everything a composer holds that goes into the message. */
export interface ComposerContent {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  editorHtml: string;
  /** The quoted original that is kept, "" when removed. */
  quoted: string;
  options: ComposeOptions;
  identity?: SendAsIdentity;
  attachments: ComposerAttachment[];
  replyTo?: { messageId?: string; references?: string };
  draftUID?: number;
  draftMailbox?: string;
}

export class AttachmentUploadError extends Error {
  constructor(
    readonly attachmentName: string,
    cause: unknown,
  ) {
    super(`The attachment "${attachmentName}" could not be uploaded: ${getErrorMessage(cause)}`);
    this.name = 'AttachmentUploadError';
  }
}

// ---------------------------------------------------------------------------------------------
// Uploads

/** Posts data to the session's upload path; the answer is the id the message names it by. */
export async function uploadAttachment(data: Blob, fileName: string): Promise<string> {
  const client = getTELVOClient();
  const session = client.getSessionId();
  if (!client.isConnected() || !session) throw new Error('No active session');
  const uploadId = String(Math.floor(Math.random() * 1_000_000_000));
  const form = new FormData();
  form.append('fileData', data, sanitizeFilename(fileName));
  const res = await fetch(client.serverAddress(`/Session/${session}/UPLOAD/${uploadId}`), {
    method: 'POST',
    body: form,
  });
  if (!res.ok) throw new Error(`Upload failed: ${res.status} ${res.statusText}`);
  return uploadId;
}

export function uploadFileAttachment(file: File): Promise<string> {
  return uploadAttachment(file, file.name);
}

function typeHalves(type: string | undefined, name: string) {
  return splitMimeType(type) ?? splitMimeType(mimeTypeByExtension(name));
}

/** The composer's attachments as the message names them, local files uploaded. */
export async function uploadLocalAttachments(list: ComposerAttachment[]): Promise<OutgoingAttachment[]> {
  const out: OutgoingAttachment[] = [];
  for (const a of list) {
    if (a.serverPath !== undefined) {
      const halves = typeHalves(a.type, a.name);
      out.push({
        kind: 'storage',
        name: a.name,
        size: a.size,
        accountStoragePath: a.serverPath.replace(/^\//, ''),
        type: halves?.type,
        subType: halves?.subType,
        disposition: 'attachment',
      });
    } else if (a.mailbox !== undefined && a.isCompleteMessage) {
      out.push({ kind: 'message', name: a.name, size: a.size, mailbox: a.mailbox, UID: a.uid });
    } else if (a.mailbox !== undefined && a.partId) {
      const halves = splitMimeType(a.type);
      out.push({
        kind: 'part',
        name: a.name,
        size: a.size,
        mailbox: a.mailbox,
        UID: a.uid,
        partId: a.partId,
        contentID: a.contentId,
        type: halves?.type,
        subType: halves?.subType,
      });
    } else if (a.file !== undefined) {
      let uploadId: string;
      try {
        uploadId = await uploadAttachment(a.file, a.name);
      } catch (failure) {
        console.error('[uploadLocalAttachments] Upload failed:', a.name, getErrorMessage(failure));
        throw new AttachmentUploadError(a.name, failure);
      }
      const halves = typeHalves(a.type, a.name);
      out.push({
        kind: 'upload',
        name: a.name,
        size: a.size,
        uploadId,
        type: halves?.type,
        subType: halves?.subType,
        disposition: 'attachment',
      });
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Images

function base64ToBlob(data: string, type: string): Blob {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const STORED_PART = /\/Session\/.+\/MIME\//;

/**
 * Images of stored messages (quoted or forwarded) embedded as data, so the recipient sees
 * them without the sender's session. Only addresses of the signed-in server are fetched: an
 * address elsewhere that merely looks like one is left alone and never requested.
 */
export async function convertHttpImagesToBase64(html: string): Promise<string> {
  if (!STORED_PART.test(html)) return html;
  let origin: string;
  try {
    origin = new URL(getTELVOClient().getBaseUrl()).origin;
  } catch {
    return html;
  }
  const doc = new DOMParser().parseFromString(
    `<!DOCTYPE html><html><body>${html}</body></html>`,
    'text/html',
  );
  let changed = false;
  for (const img of Array.from(doc.querySelectorAll('img[src]'))) {
    const src = img.getAttribute('src') ?? '';
    let url: URL;
    try {
      url = new URL(src);
    } catch {
      continue;
    }
    if (!/^https?:$/.test(url.protocol) || !STORED_PART.test(url.pathname)) continue;
    if (url.origin !== origin) {
      console.warn('[convertHttpImagesToBase64] Not fetching an image of another server:', url.origin);
      continue;
    }
    try {
      const res = await fetch(url.href);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const type = res.headers.get('Content-Type') || 'application/octet-stream';
      const bytes = new Uint8Array(await res.arrayBuffer());
      img.setAttribute('src', `data:${type};base64,${bytesToBase64(bytes)}`);
      changed = true;
    } catch (failure) {
      console.warn('[convertHttpImagesToBase64] Image left as it is:', url.href, getErrorMessage(failure));
    }
  }
  return changed ? doc.body.innerHTML : html;
}

/** Pasted images as inline parts referred to by content id, each uploaded. */
export async function processInlineImages(
  html: string,
): Promise<{ html: string; images: OutgoingInlineImage[] }> {
  if (!html.includes('data:image/')) return { html, images: [] };
  const extracted = extractInlineImages(html);
  const images: OutgoingInlineImage[] = [];
  for (const image of extracted.images) {
    const subtype = splitMimeType(image.mimeType)?.subType || 'png';
    const name = `inline-${image.contentId.split('@')[0]}.${subtype}`;
    try {
      const uploadId = await uploadAttachment(base64ToBlob(image.data, image.mimeType), name);
      images.push({ ...image, uploadId });
    } catch (failure) {
      console.error('[processInlineImages] Upload failed:', name, getErrorMessage(failure));
      throw new AttachmentUploadError(name, failure);
    }
  }
  return { html: extracted.html, images };
}

// ---------------------------------------------------------------------------------------------
// The outgoing record

export async function buildDraftData(content: ComposerContent): Promise<OutgoingMessage> {
  const attachments = await uploadLocalAttachments(content.attachments);
  let html = composeBodyHtml(content.editorHtml, content.options.signature, content.quoted);
  html = await convertHttpImagesToBase64(html);
  html = renderTaskListsForMail(html);
  const inline = await processInlineImages(html);
  html = inline.html;
  const message: OutgoingMessage = {
    to: content.to.join(', '),
    cc: content.cc.join(', '),
    bcc: content.bcc.join(', '),
    subject: content.subject,
    body: html,
    textBody: htmlToPlainText(html),
    priority: content.options.priority,
    requestReadReceipt: content.options.requestReadReceipt,
    requestDeliveryReceipt: content.options.requestDeliveryReceipt,
    signMessage: content.options.signMessage,
    encryptMessage: content.options.encryptMessage,
  };
  if (content.draftUID !== undefined && content.draftMailbox) {
    message.draftUID = content.draftUID;
    message.draftMailbox = content.draftMailbox;
  }
  if (attachments.length > 0) message.attachments = attachments;
  if (inline.images.length > 0) message.inlineImages = inline.images;
  const id = content.replyTo?.messageId;
  if (id) {
    message.inReplyTo = id;
    message.references = content.replyTo?.references ? `${content.replyTo.references} ${id}` : id;
  }
  if (content.identity) {
    message.fromEmail = content.identity.email;
    message.fromRealName = content.identity.realName;
    message.sendAsSentBox = content.identity.sentBox;
  }
  return message;
}

// ---------------------------------------------------------------------------------------------
// Storing and sending

export interface SavedDraft {
  uid: number;
  mailbox: string;
}

/**
 * Stores the message as a draft. A draft being edited is replaced in its own mailbox, so a
 * draft opened from anywhere is the one replaced and no other message of the Drafts mailbox
 * with the same number can be; a new draft goes to the Drafts mailbox.
 */
export async function saveDraftMessage(message: OutgoingMessage): Promise<SavedDraft | null> {
  const sign = message.signMessage;
  const encrypt = message.encryptMessage;
  const replacing = message.draftUID !== undefined && !!message.draftMailbox;
  const mailbox = replacing ? message.draftMailbox! : getPrefs().DraftsBox || 'Drafts';
  try {
    message.signMessage = false;
    message.encryptMessage = false;
    const content = buildEmailXml(message);
    const folder = await getFolderHandle(mailbox);
    const reply = await getTELVOClient().request('messageAppend', {
      folder,
      flags: 'Draft,Seen',
      report: 'uid',
      replacesUID: replacing ? String(message.draftUID) : undefined,
      requestBody: content,
    });
    const added = reply.data.find(
      (e) => (e._tagName === 'messageAdded' || e._tagName === 'messageAppend') && typeof e.UID === 'string',
    );
    const uid = added ? Number(added.UID) : NaN;
    return Number.isFinite(uid) ? { uid, mailbox } : null;
  } catch (failure) {
    console.error('[saveDraftMessage] Error:', getErrorMessage(failure));
    return null;
  } finally {
    message.signMessage = sign;
    message.encryptMessage = encrypt;
  }
}

export async function sendComposedMessage(message: OutgoingMessage): Promise<true> {
  for (const attachment of message.attachments ?? []) {
    if (attachment.kind === 'message' || (attachment.kind === 'part' && attachment.UID !== undefined)) {
      attachment.mailbox = await getFolderHandle(attachment.mailbox);
    }
  }
  const content = buildEmailXml(message);
  const ownSent = getPrefs().SentBox || 'Sent';
  const identitySent =
    message.fromEmail && message.sendAsSentBox ? `~${message.fromEmail}/${message.sendAsSentBox}` : undefined;
  const submit = (targetMailbox: string) =>
    getTELVOClient().request('messageSubmit', {
      flags: 'Seen',
      targetMailbox,
      useDSN: message.requestDeliveryReceipt ? 'yes' : undefined,
      requestBody: content,
    });
  try {
    await submit(identitySent ?? ownSent);
  } catch (failure) {
    if (!identitySent) throw failure;
    console.warn(
      '[sendComposedMessage] Sent mailbox of the identity refused, using our own:',
      getErrorMessage(failure),
    );
    await submit(ownSent);
  }
  if (message.draftUID !== undefined && message.draftMailbox) {
    try {
      await removeEmails(message.draftMailbox, [message.draftUID]);
    } catch (failure) {
      console.warn('[sendComposedMessage] The sent draft could not be removed:', getErrorMessage(failure));
    }
  }
  return true;
}
