// The composer windows: one shared, reactive list that the main layout draws as stacked layers.
//
// Everything a composer holds (recipients, subject, body, attachments) lives in its window
// here, not in the composer's component: the main layout is created anew at every change of
// view, and a minimised window's component may be gone, yet what was typed must come back.

import { computed, reactive } from 'vue';

/** The message a reply answers, kept for the quote and the reply's threading headers. */
export interface ReplyContext {
  from: string;
  subject: string;
  date: Date | string;
  body: string;
  messageId?: string;
  references?: string;
}

/** A part of a stored message that a forward carries along. */
export interface ForwardAttachment {
  partId: string;
  name: string;
  size: number;
  type: string;
  contentId?: string;
  mailbox: string;
  uid: string;
}

export interface ComposeDraft {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  /** HTML. */
  body: string;
  draftUID?: number;
  draftMailbox?: string;
  /** The sender of the stored draft being edited, so that the composer picks that identity again. */
  from?: string;
  replyTo?: ReplyContext;
  forwardAttachments?: ForwardAttachment[];
}

/** One attachment of a composer; its kinds (local file, stored file, message part) are the composer's. */
export type ComposerAttachment = { name: string; size: number; type?: string } & Record<string, unknown>;

export interface ComposerWindow {
  id: string;
  draft: ComposeDraft;
  isMinimized: boolean;
  isFullScreen: boolean;
  /** A translation key. */
  title: string;
  attachments: ComposerAttachment[];
  pendingAttachments: ComposerAttachment[];
}

export type DraftFields = Partial<Omit<ComposeDraft, 'to' | 'cc' | 'bcc'>> & {
  to?: string[];
  cc?: string[];
  bcc?: string[];
};

export const composerWindows = reactive<ComposerWindow[]>([]);
let counter = 0;

function log(...args: unknown[]): void {
  console.log('[composers]', ...args);
}

function find(id: string): ComposerWindow | undefined {
  return composerWindows.find((w) => w.id === id);
}

function open(draft: ComposeDraft, title: string): string {
  counter += 1;
  const id = `composer-${counter}-${Date.now()}`;
  composerWindows.push({
    id,
    draft,
    isMinimized: false,
    isFullScreen: false,
    title,
    attachments: [],
    pendingAttachments: [],
  });
  log('Opened', id);
  return id;
}

export function openComposerWindow(fields: DraftFields = {}): string {
  return open(
    {
      to: [...(fields.to ?? [])],
      cc: [...(fields.cc ?? [])],
      bcc: [...(fields.bcc ?? [])],
      subject: fields.subject ?? '',
      body: fields.body ?? '',
      ...(fields.draftUID !== undefined ? { draftUID: fields.draftUID } : {}),
      ...(fields.draftMailbox !== undefined ? { draftMailbox: fields.draftMailbox } : {}),
      ...(fields.from ? { from: fields.from } : {}),
      ...(fields.replyTo ? { replyTo: fields.replyTo } : {}),
    },
    fields.draftUID !== undefined ? 'viewer.editDraft' : 'compose.newMessage',
  );
}

export function openReplyComposer(
  to: string[],
  cc: string[],
  replyAll: boolean,
  subject: string,
  from: string,
  date: Date | string | undefined,
  body: string,
  messageId?: string,
  references?: string,
): string {
  return open(
    {
      to: [...to],
      cc: [...cc],
      bcc: [],
      subject,
      body: '',
      replyTo: { from, subject, date: date ?? new Date(), body, messageId, references },
    },
    replyAll ? 'viewer.replyAll' : 'viewer.reply',
  );
}

export function openForwardComposer(
  subject: string,
  body: string,
  forwardAttachments: ForwardAttachment[] = [],
): string {
  return open(
    {
      to: [],
      cc: [],
      bcc: [],
      subject,
      body,
      ...(forwardAttachments.length > 0 ? { forwardAttachments } : {}),
    },
    'viewer.forward',
  );
}

export function getComposerWindow(id: string): ComposerWindow | undefined {
  return find(id);
}

export function updateComposerDraft(id: string, fields: DraftFields): void {
  const w = find(id);
  if (w) Object.assign(w.draft, fields);
}

export function setComposerAttachments(id: string, list: ComposerAttachment[]): void {
  const w = find(id);
  if (w) w.attachments = [...list];
}

export function minimizeComposer(id: string): void {
  const w = find(id);
  if (!w || w.isMinimized) return;
  w.isMinimized = true;
  log('Minimized', id);
}

export function restoreComposer(id: string): void {
  const w = find(id);
  if (!w || !w.isMinimized) return;
  w.isMinimized = false;
  log('Restored', id);
}

export function toggleComposerWindowFullScreen(id: string): void {
  const w = find(id);
  if (!w) return;
  w.isFullScreen = !w.isFullScreen;
  log('Full screen', id, w.isFullScreen);
}

export function closeComposerWindow(id: string): void {
  const at = composerWindows.findIndex((w) => w.id === id);
  if (at < 0) return;
  composerWindows.splice(at, 1);
  log('Closed', id);
}

export function resetComposerWindows(): void {
  composerWindows.splice(0);
  counter = 0;
  log('Reset');
}

export const visibleComposers = computed(() => composerWindows.filter((w) => !w.isMinimized));
export const minimizedComposers = computed(() => composerWindows.filter((w) => w.isMinimized));
