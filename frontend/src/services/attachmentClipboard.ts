// The attachment clipboard: message parts and whole messages copied in one view and attached
// in a composer. One clipboard for the whole interface.

import { computed, shallowRef } from 'vue';
import { registerCleanup } from '../utils/cleanup';

export interface ClipboardAttachment {
  filename: string;
  type: string;
  size: number;
  partId: string;
  mailbox: string;
  uid: string;
}

const entries = shallowRef<ClipboardAttachment[]>([]);

const sameEntry = (a: ClipboardAttachment, b: ClipboardAttachment) =>
  a.mailbox === b.mailbox && a.uid === b.uid && a.partId === b.partId;

export const attachmentClipboard = computed(() => entries.value);

export function setAttachmentClipboard(items: ClipboardAttachment[]): void {
  entries.value = [...items];
}

export function addToAttachmentClipboard(items: ClipboardAttachment[]): void {
  const next = [...entries.value];
  for (const item of items) if (!next.some((e) => sameEntry(e, item))) next.push(item);
  entries.value = next;
}

export function hasAttachmentClipboard(): boolean {
  return entries.value.length > 0;
}

export function clearAttachmentClipboard(): void {
  entries.value = [];
}

registerCleanup('attachmentClipboard', clearAttachmentClipboard);
