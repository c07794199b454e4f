// The compose store "compose": the open composer windows and the ways to open them.
//
// Placeholder: the composer work replaces this body. Until then it keeps the window list
// the main layout draws, so "New Mail" opens a window that can be minimised, switched to
// full screen and closed.

import { defineStore } from 'pinia';
import { computed, reactive } from 'vue';
import { registerCleanup } from '../utils/cleanup';

export interface ComposeDraft {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
  draftUID?: number;
  draftMailbox?: string;
}

export interface ComposerWindow {
  id: string;
  draft: ComposeDraft;
  isMinimized: boolean;
  isFullScreen: boolean;
  title: string;
}

export interface OpenComposerData {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  body?: string;
  draftUID?: number;
  draftMailbox?: string;
}

/** What a reply or forward reads of the message it answers. */
export interface RepliedMessage {
  from: string;
  to: string;
  cc?: string;
  subject: string;
}

function prefixed(prefix: string, subject: string): string {
  return subject.toLowerCase().startsWith(prefix.toLowerCase()) ? subject : prefix + subject;
}

const windows = reactive<ComposerWindow[]>([]);
let counter = 0;

function addresses(text: string | undefined): string[] {
  return (text ?? '')
    .split(/[,;]/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export const useComposeStore = defineStore('compose', () => {
  const all = computed(() => windows);

  function find(id: string): ComposerWindow | undefined {
    return windows.find((w) => w.id === id);
  }

  function openComposer(data: OpenComposerData = {}): string {
    counter += 1;
    const id = `composer-${counter}-${Date.now()}`;
    windows.push({
      id,
      draft: {
        to: addresses(data.to),
        cc: addresses(data.cc),
        bcc: addresses(data.bcc),
        subject: data.subject ?? '',
        body: data.body ?? '',
        draftUID: data.draftUID,
        draftMailbox: data.draftMailbox,
      },
      isMinimized: false,
      isFullScreen: false,
      title: data.draftUID !== undefined ? 'viewer.editDraft' : 'compose.newMessage',
    });
    return id;
  }

  function closeComposer(id?: string): void {
    const at =
      id === undefined ? windows.findIndex((w) => !w.isMinimized) : windows.findIndex((w) => w.id === id);
    if (at >= 0) windows.splice(at, 1);
  }

  function minimize(id: string): void {
    const w = find(id);
    if (w) w.isMinimized = true;
  }

  function restore(id: string): void {
    const w = find(id);
    if (w) w.isMinimized = false;
  }

  function toggleComposerFullScreen(id: string): void {
    const w = find(id);
    if (w) w.isFullScreen = !w.isFullScreen;
  }

  function updateDraft(id: string, fields: Partial<ComposeDraft>): void {
    const w = find(id);
    if (w) Object.assign(w.draft, fields);
  }

  // A reply, reply-all or forward of a message, addressed and titled; the composer work
  // replaces these with quoting and the message's attachments.
  function replyTo(message: RepliedMessage): string {
    return openComposer({ to: message.from, subject: prefixed('Re: ', message.subject) });
  }

  function replyAll(message: RepliedMessage): string {
    return openComposer({
      to: message.from,
      cc: [message.to, message.cc].filter(Boolean).join(', '),
      subject: prefixed('Re: ', message.subject),
    });
  }

  function forwardEmail(message: RepliedMessage): string {
    return openComposer({ subject: prefixed('Fwd: ', message.subject) });
  }

  registerCleanup('composeStore', () => {
    windows.splice(0);
    counter = 0;
  });

  return {
    all,
    openComposer,
    replyTo,
    replyAll,
    forwardEmail,
    closeComposer,
    minimize,
    restore,
    toggleComposerFullScreen,
    updateDraft,
  };
});
