// Answering an invitation found in a message: a task invitation through the tasks road, an
// event invitation through the calendar's own answer, so the event lands in the calendar.
// Either road replies to the organizer and removes the message from the inbox.

import type { ICalendarRequest } from '../engine';
import { escapeXml, getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';
import { getFolderHandle } from './mailService';
import { getPrefs } from './prefs';

export type PartStat = 'ACCEPTED' | 'TENTATIVE' | 'DECLINED';

interface AnswerOptions {
  iCalendarXml: string;
  inboxFolder?: string;
  inboxMessageUID?: string;
  sendReply?: boolean;
  attachmentParts?: ICalendarRequest['attachmentParts'];
}

async function removeInboxMessage(tag: string, inboxFolder: string, uid: string): Promise<void> {
  try {
    await getTELVOClient().request('messageRemove', {
      folder: inboxFolder,
      mode: 'Immediately',
      body: `<UID>${escapeXml(uid)}</UID>`,
    });
  } catch (failure) {
    console.warn(`[${tag}] Failed to remove email:`, getErrorMessage(failure));
  }
}

/** Answers a task invitation and stores the task in the task list. */
export async function acceptTask(mailbox: string, partstat: PartStat, options: AnswerOptions): Promise<void> {
  await getTELVOClient().request(partstat === 'DECLINED' ? 'calendarDecline' : 'calendarAccept', {
    calendar: mailbox,
    PARTSTAT: partstat,
    sendReply: options.sendReply ? 'yes' : undefined,
    folder: options.inboxFolder,
    body: options.iCalendarXml,
  });
  if (options.inboxFolder && options.inboxMessageUID) {
    await removeInboxMessage('Tasks:acceptTask', options.inboxFolder, options.inboxMessageUID);
  }
}

/** Answers an event invitation and stores the event, with the parts it brings, in the calendar. */
export async function acceptCalendarInvitation(
  mailbox: string,
  partstat: PartStat,
  options: AnswerOptions & { inboxFolder: string; inboxMessageUID: string },
): Promise<void> {
  const copies = (options.attachmentParts ?? [])
    .map(
      (part) =>
        `<copyMIME folder="${escapeXml(options.inboxFolder)}" UID="${escapeXml(options.inboxMessageUID)}" partID="${escapeXml(part.partId)}"/>`,
    )
    .join('');
  await getTELVOClient().request(partstat === 'DECLINED' ? 'calendarDecline' : 'calendarAccept', {
    calendar: mailbox,
    PARTSTAT: partstat,
    sendReply: 'yes',
    folder: options.inboxFolder,
    body: options.iCalendarXml + copies,
  });
  await removeInboxMessage('Calendar:acceptInvitation', options.inboxFolder, options.inboxMessageUID);
}

/** The viewer's answer: tasks to the task list, events to the calendar. */
export async function answerInvitation(
  request: ICalendarRequest,
  partstat: PartStat,
  folder: string,
  uid: string,
): Promise<void> {
  const prefs = getPrefs();
  const inboxFolder = await getFolderHandle(folder);
  const common = { iCalendarXml: request.iCalendarXml, inboxFolder, inboxMessageUID: uid, sendReply: true };
  if (request.type === 'vtodo') {
    await acceptTask(prefs.TasksBox || 'Tasks', partstat, common);
  } else {
    await acceptCalendarInvitation(prefs.CalendarBox || 'Calendar', partstat, {
      ...common,
      attachmentParts: request.attachmentParts,
    });
  }
}
