// The body a reader shows for a message: inline images pointed at their parts' download
// addresses, then the one sanitising choice of the viewer. Every reader of the mail view (the
// reading pane, the conversation cards) takes its body from here and shows it only in the
// sandboxed message frame.

import { currentLocale, t } from '../../i18n';
import { messagePartUrl } from '../../services/mailService';
import { frameBaseUrl } from '../../services/messageFrame';
import { replaceCidReferences } from '../../utils/emailHtml';
import type { EmailAttachment, ICalendarRequest } from '../../engine';
import { chooseBody, type BodyChoice } from './viewerModel';

export interface ShownMessage {
  uid: string;
  htmlBody?: string;
  textBody?: string;
  attachments?: readonly EmailAttachment[];
  iCalendarRequest?: ICalendarRequest;
}

export function messageBody(message: ShownMessage | undefined, folder: string, htmlMode = true): BodyChoice {
  if (!message) return { html: '', kind: 'none' };
  const inlineParts = (message.attachments ?? [])
    .filter((a) => a.contentID)
    .map((a) => ({
      contentID: a.contentID,
      address: messagePartUrl(folder, message.uid, a.partId, a.filename),
    }));
  const withParts = {
    ...message,
    htmlBody: message.htmlBody ? replaceCidReferences(message.htmlBody, inlineParts) : '',
  };
  return chooseBody(withParts, htmlMode, t, currentLocale.value, frameBaseUrl());
}
