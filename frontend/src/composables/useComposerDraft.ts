// The draft and send state of one composer: whether what it holds differs from what was last
// stored, saving by hand and on a timer, and sending with the stored draft removed after.
//
// The composer's content is read through `collect` at the moment of each save or send, so a
// failure never takes anything away from the composer: the view keeps what the user wrote,
// the status tells what failed, and the next save or send tries again with all of it.

import { reactive } from 'vue';
import { addRecentAddress } from '../services/addressService';
import { getPrefs } from '../services/prefs';
import {
  AttachmentUploadError,
  buildDraftData,
  saveDraftMessage,
  sendComposedMessage,
  type ComposerContent,
} from '../services/sendService';
import { parseAutoSavePeriod } from '../utils';
import { getErrorMessage } from '../utils/errors';

export type DraftStatusValue = 'idle' | 'modified' | 'saving' | 'saved' | 'error';

export interface DraftState {
  status: DraftStatusValue;
  lastSaved: Date | null;
  errorMessage: string;
  draftUID?: number;
  draftMailbox?: string;
  sending: boolean;
}

export type SendOutcome =
  | { ok: true }
  | { ok: false; lockedKey: true }
  | { ok: false; error: string; /** The attachment that could not be uploaded. */ uploadFailed?: string };

/** Seconds between automatic saves; 0 switches them off. An unreadable period counts as 60. */
export function autoSaveSeconds(value: string | undefined): number {
  const leading = parseInt((value ?? '').trim(), 10);
  if (Number.isFinite(leading) && leading <= 0) return 0;
  return parseAutoSavePeriod(value);
}

/** The address of a recipient entry: the part in angle brackets, else the text. */
function addressOf(entry: string): string {
  return (/<([^<>]+)>/.exec(entry)?.[1] ?? entry).trim();
}

export interface ComposerDraftOptions {
  collect: () => Omit<ComposerContent, 'draftUID' | 'draftMailbox'>;
  draftUID?: number;
  draftMailbox?: string;
  /** A new stored draft, to be kept by the window. */
  onSaved?: (uid: number, mailbox: string) => void;
}

export function useComposerDraft(options: ComposerDraftOptions) {
  const state = reactive<DraftState>({
    status: 'idle',
    lastSaved: null,
    errorMessage: '',
    draftUID: options.draftUID,
    draftMailbox: options.draftMailbox,
    sending: false,
  });
  let snapshot = '';
  let timer: ReturnType<typeof setTimeout> | undefined;
  let startTimer: ReturnType<typeof setTimeout> | undefined;
  let savedTimer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  function content(): ComposerContent {
    return { ...options.collect(), draftUID: state.draftUID, draftMailbox: state.draftMailbox };
  }

  function snapshotText(): string {
    const c = options.collect();
    // The sender counts too: a draft stored under the wrong identity would reopen with it.
    const from = c.identity?.email ?? '';
    return JSON.stringify({ to: c.to, cc: c.cc, bcc: c.bcc, subject: c.subject, body: c.editorHtml, from });
  }

  function takeSnapshot(): void {
    snapshot = snapshotText();
  }

  function isChanged(): boolean {
    return snapshotText() !== snapshot;
  }

  /** Called on every edit. */
  function noteChange(): void {
    if (state.status !== 'saving' && isChanged()) state.status = 'modified';
  }

  async function saveDraft(): Promise<boolean> {
    if (!isChanged() && state.draftUID !== undefined) return true;
    if (state.status === 'saving') return false;
    state.status = 'saving';
    state.errorMessage = '';
    try {
      const message = await buildDraftData(content());
      const saved = await saveDraftMessage(message);
      if (!saved) throw new Error('Failed to save draft');
      state.draftUID = saved.uid;
      state.draftMailbox = saved.mailbox;
      options.onSaved?.(saved.uid, saved.mailbox);
      state.lastSaved = new Date();
      takeSnapshot();
      state.status = 'saved';
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => {
        if (state.status === 'saved') state.status = 'idle';
      }, 3000);
      return true;
    } catch (failure) {
      state.status = 'error';
      state.errorMessage = getErrorMessage(failure, 'Save failed');
      return false;
    }
  }

  function arm(seconds: number): void {
    timer = setTimeout(async () => {
      if (stopped) return;
      if (isChanged()) await saveDraft();
      if (!stopped) arm(seconds);
    }, seconds * 1000);
  }

  /** Takes the first snapshot and arms auto-save, a moment after the composer opened. */
  function start(): void {
    startTimer = setTimeout(() => {
      if (stopped) return;
      takeSnapshot();
      const seconds = autoSaveSeconds(getPrefs().AutoSavePeriod);
      if (seconds > 0) arm(seconds);
    }, 100);
  }

  function stop(): void {
    stopped = true;
    clearTimeout(timer);
    clearTimeout(startTimer);
    clearTimeout(savedTimer);
  }

  /**
   * Builds and sends the message. A locked signing key is told apart so that the composer can
   * offer to unlock it; every other failure comes back as its text.
   */
  async function send(): Promise<SendOutcome> {
    if (state.sending) return { ok: false, error: 'Already sending' };
    state.sending = true;
    const current = content();
    try {
      const message = await buildDraftData(current);
      await sendComposedMessage(message);
      for (const entry of current.to) {
        const address = addressOf(entry);
        if (address.includes('@')) addRecentAddress(address);
      }
      return { ok: true };
    } catch (failure) {
      const text = getErrorMessage(failure);
      const secured = current.options.signMessage || current.options.encryptMessage;
      if (secured && text.toLowerCase().includes('no active private key'))
        return { ok: false, lockedKey: true };
      if (failure instanceof AttachmentUploadError)
        return { ok: false, error: text, uploadFailed: failure.attachmentName };
      return { ok: false, error: text };
    } finally {
      state.sending = false;
    }
  }

  return { state, start, stop, saveDraft, send, noteChange, isChanged, takeSnapshot };
}
