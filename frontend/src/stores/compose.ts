// The compose store "compose": the way the rest of the interface opens composer windows (new,
// reply, reply to all, forward, a stored draft) and works them. The windows themselves and all
// they hold live in the window list (composerWindows), so they outlast any view.
//
// Sending and draft saving are the composer view's own; sendEmail and saveDraft here are the
// simpler second road through the mail service.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { getAccountName } from '../services/prefs';
import { appendDraft, submitMessage } from '../services/mailService';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import {
  closeComposerWindow,
  composerWindows,
  minimizeComposer,
  minimizedComposers,
  openComposerWindow,
  openForwardComposer,
  openReplyComposer,
  resetComposerWindows,
  restoreComposer,
  toggleComposerWindowFullScreen,
  updateComposerDraft,
  visibleComposers,
  type DraftFields,
  type ReplyContext,
} from './composerWindows';
import {
  forwardAttachments,
  forwardSubject,
  originalBody,
  replyAddress,
  replyAllCc,
  replySubject,
  splitAddressList,
  type ReplySource,
} from './composeReplies';

export * from './composerWindows';
export { splitAddressList, replyQuote, type ReplySource } from './composeReplies';

export interface OpenComposerData {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  body?: string;
  replyTo?: ReplyContext;
  draftUID?: number;
  draftMailbox?: string;
  /** The sender of the stored draft being edited. */
  from?: string;
}

export interface StoreMessage {
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
}

export const useComposeStore = defineStore('compose', () => {
  const composeState = ref<OpenComposerData | null>(null);
  const error = ref<string | null>(null);
  const sending = ref(false);
  const saving = ref(false);

  const all = computed(() => composerWindows);
  const composers = computed(() => visibleComposers.value);
  const minimized = computed(() => minimizedComposers.value);
  const showComposer = computed(() => visibleComposers.value.length > 0);

  function openComposer(data: OpenComposerData = {}): string {
    const id = openComposerWindow({
      to: splitAddressList(data.to),
      cc: splitAddressList(data.cc),
      bcc: splitAddressList(data.bcc),
      subject: data.subject,
      body: data.body,
      replyTo: data.replyTo,
      draftUID: data.draftUID,
      draftMailbox: data.draftMailbox,
      from: data.from,
    });
    composeState.value = { ...data };
    error.value = null;
    return id;
  }

  function closeComposer(id?: string): void {
    const target = id ?? visibleComposers.value[0]?.id;
    if (target !== undefined) closeComposerWindow(target);
    composeState.value = null;
    error.value = null;
  }

  function minimize(id: string): void {
    minimizeComposer(id);
  }

  function restore(id: string): void {
    restoreComposer(id);
  }

  function toggleComposerFullScreen(id: string): void {
    toggleComposerWindowFullScreen(id);
  }

  function updateDraft(id: string, fields: DraftFields): void {
    updateComposerDraft(id, fields);
  }

  function openReply(message: ReplySource, all: boolean): string {
    const cc = all ? replyAllCc(message, [getAccountName()]) : [];
    return openReplyComposer(
      [replyAddress(message.from)],
      cc,
      all,
      replySubject(message.subject),
      message.from,
      message.date,
      originalBody(message),
      message.messageId,
      message.references,
    );
  }

  function replyTo(message: ReplySource): string {
    return openReply(message, false);
  }

  function replyAll(message: ReplySource): string {
    return openReply(message, true);
  }

  function forwardEmail(message: ReplySource): string {
    return openForwardComposer(
      forwardSubject(message.subject),
      originalBody(message),
      forwardAttachments(message),
    );
  }

  function record(data: StoreMessage) {
    return {
      to: data.to,
      ...(data.cc ? { cc: data.cc } : {}),
      ...(data.bcc ? { bcc: data.bcc } : {}),
      subject: data.subject,
      htmlBody: data.body,
    };
  }

  async function sendEmail(data: StoreMessage): Promise<boolean> {
    sending.value = true;
    error.value = null;
    try {
      await submitMessage(record(data));
      closeComposer(visibleComposers.value[0]?.id);
      return true;
    } catch (failure) {
      error.value = getErrorMessage(failure) || 'Failed to send email';
      return false;
    } finally {
      sending.value = false;
    }
  }

  async function saveDraft(data: StoreMessage): Promise<boolean> {
    saving.value = true;
    error.value = null;
    try {
      await appendDraft(record(data));
      closeComposer(visibleComposers.value[0]?.id);
      return true;
    } catch (failure) {
      error.value = getErrorMessage(failure) || 'Failed to save draft';
      return false;
    } finally {
      saving.value = false;
    }
  }

  function clearError(): void {
    error.value = null;
  }

  function reset(): void {
    resetComposerWindows();
    composeState.value = null;
    error.value = null;
    sending.value = false;
    saving.value = false;
  }

  registerCleanup('composeStore', reset);

  return {
    composeState,
    error,
    sending,
    saving,
    all,
    composers,
    minimized,
    showComposer,
    openComposer,
    closeComposer,
    minimize,
    restore,
    toggleComposerFullScreen,
    updateDraft,
    replyTo,
    replyAll,
    forwardEmail,
    sendEmail,
    saveDraft,
    clearError,
  };
});
