// What every attachment list of the mail view shares besides its looks: the attachment menu
// with its three clipboard entries, and the folder dialog that saves a part into the file
// storage. The parts are those of one stored message (an attached message's parts are parts of
// the message it is attached to), named by that message's folder and UID.

import { computed, ref } from 'vue';
import type { EmailAttachment } from '../engine';
import {
  clipboardEntry,
  createAttachmentSaving,
  partRef,
  type AttachmentRef,
} from '../services/attachmentActions';
import { addToAttachmentClipboard, setAttachmentClipboard } from '../services/attachmentClipboard';

export function useAttachmentList(
  attachments: () => readonly EmailAttachment[],
  folder: () => string,
  uid: () => string,
) {
  const refOf = (a: EmailAttachment): AttachmentRef => partRef(a, folder(), uid());

  // ---- the attachment menu ----------------------------------------------------------------

  const menu = ref<{ x: number; y: number; attachment: EmailAttachment } | null>(null);

  function openMenu(event: MouseEvent, a: EmailAttachment): void {
    menu.value = { x: event.clientX, y: event.clientY, attachment: a };
  }

  const entryOf = (a: EmailAttachment) => clipboardEntry(a, folder(), uid());

  function copyOne(): void {
    if (menu.value) setAttachmentClipboard([entryOf(menu.value.attachment)]);
  }

  function copyAll(): void {
    setAttachmentClipboard(attachments().map(entryOf));
  }

  function addOne(): void {
    if (menu.value) addToAttachmentClipboard([entryOf(menu.value.attachment)]);
  }

  // ---- saving into the file storage ------------------------------------------------------

  const saving = createAttachmentSaving();
  const saveFor = ref<EmailAttachment | null>(null);
  const saveOpen = computed({
    get: () => saveFor.value !== null,
    set: (open: boolean) => {
      if (!open) saveFor.value = null;
    },
  });

  function onSave(target: string, name: string): void {
    const a = saveFor.value;
    if (a) void saving.save(refOf(a), target, name);
  }

  const isSaving = (a: EmailAttachment) => saving.isSaving({ uid: uid(), partId: a.partId });

  return { refOf, menu, openMenu, copyOne, copyAll, addOne, saveFor, saveOpen, onSave, isSaving };
}

export type AttachmentList = ReturnType<typeof useAttachmentList>;
