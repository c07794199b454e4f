// What every reader of the mail view does with a message: answer it, edit it when it is a
// draft, star, label or delete it, print it or save it as PDF. The reading pane, the conversation cards, the full-screen
// viewer and the attached-message viewer all act through these, so a message answered from any
// of them opens the same composer.

import { ref } from 'vue';
import { Forward, Reply, ReplyAll } from 'lucide-vue-next';
import { exportEmailPdf, printEmail, type PrintableMessage } from '../../services/emailExport';
import type { MessageLabel } from '../../services/labels';
import { getPrefs } from '../../services/prefs';
import { useComposeStore } from '../../stores/compose';
import type { ReplySource } from '../../stores/composeReplies';
import { useMailStore } from '../../stores/mail';
import { getErrorMessage } from '../../utils/errors';

export type AnswerKind = 'reply' | 'replyAll' | 'forward';

/** The answer buttons of every viewer, in their order: kind, text key, action name and icon. */
export const ANSWER_ACTIONS = [
  { kind: 'reply', key: 'viewer.reply', action: 'reply', icon: Reply },
  { kind: 'replyAll', key: 'viewer.replyAll', action: 'reply-all', icon: ReplyAll },
  { kind: 'forward', key: 'viewer.forward', action: 'forward', icon: Forward },
] as const;

export function answerMessage(kind: AnswerKind, message: ReplySource): void {
  const compose = useComposeStore();
  if (kind === 'reply') compose.replyTo(message);
  else if (kind === 'replyAll') compose.replyAll(message);
  else compose.forwardEmail(message);
}

interface DraftMessage {
  uid: string;
  folder?: string;
  /** The sender it was written as; a send-as identity is picked again. */
  from?: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  htmlBody?: string;
  textBody?: string;
}

/** Opens the draft in a composer that saves over the stored draft. */
export function editDraft(message: DraftMessage): void {
  useComposeStore().openComposer({
    to: message.to,
    cc: message.cc,
    bcc: message.bcc,
    subject: message.subject,
    body: message.htmlBody || message.textBody,
    draftUID: Number(message.uid),
    draftMailbox: message.folder || getPrefs().DraftsBox || 'Drafts',
    from: message.from,
  });
}

export function deleteMessage(folder: string, uid: string, tag: string): void {
  Promise.resolve(useMailStore().deleteEmails([uid], folder)).catch((failure: unknown) => {
    console.warn(`[${tag}] Delete failed:`, getErrorMessage(failure));
  });
}

export function toggleStar(folder: string, uid: string, tag: string): void {
  Promise.resolve(useMailStore().toggleFlagged(folder, uid)).catch((failure: unknown) => {
    console.warn(`[${tag}] Star change failed:`, getErrorMessage(failure));
  });
}

/** Adds the label when the message lacks it, else removes it; the label menu asks either way. */
export function toggleLabel(folder: string, uid: string, label: MessageLabel, tag: string): void {
  Promise.resolve(useMailStore().toggleLabel(folder, uid, label.flag)).catch((failure: unknown) => {
    console.warn(`[${tag}] Label change failed:`, getErrorMessage(failure));
  });
}

/** Printing the shown message and saving it as PDF; a second PDF while one is made does nothing. */
export function useMessageExport(
  message: () => PrintableMessage | undefined,
  bodyHtml: () => string,
  tag: string,
) {
  const generatingPdf = ref(false);

  const printable = (): PrintableMessage | undefined => {
    const m = message();
    return (
      m && { subject: m.subject, from: m.from, to: m.to, cc: m.cc, date: m.date, attachments: m.attachments }
    );
  };

  function print(): void {
    const m = printable();
    if (m) printEmail(m, bodyHtml());
  }

  async function saveAsPdf(): Promise<void> {
    const m = printable();
    if (!m || generatingPdf.value) return;
    generatingPdf.value = true;
    try {
      await exportEmailPdf(m, bodyHtml(), getPrefs().WopiBridgeUrl);
    } catch (failure) {
      console.error(`[${tag}] Save as PDF failed:`, getErrorMessage(failure));
    } finally {
      generatingPdf.value = false;
    }
  }

  return { print, saveAsPdf, generatingPdf };
}
