// What the message viewer computes from the opened message: which body to show, the texts of
// the invitation bar and summary, dates, and the delayed marking as read.

import type { ICalendarRequest } from '../../engine';
import { escapeHtml, plainTextToHtml, sanitizeEmailHtml } from '../../utils/emailHtml';
import { parseProtocolDate } from '../../utils/protocolDate';

type Translate = (key: string, ...args: unknown[]) => string;

export function isDraft(folder: string | undefined, flags: readonly string[] | undefined): boolean {
  const lower = (folder ?? '').toLowerCase();
  return lower === 'drafts' || lower.endsWith('/drafts') || (flags ?? []).includes('Draft');
}

export interface BodyChoice {
  html: string;
  kind: 'html' | 'text' | 'invitation' | 'none';
}

// The last body sanitised: a message whose flags change (read, starred, labelled) is a new
// record, but its body is the same text and is not sanitised again.
let lastSanitised: { html: string; baseUrl?: string; out: string } | undefined;

function sanitizedOnce(html: string, baseUrl?: string): string {
  if (lastSanitised?.html !== html || lastSanitised.baseUrl !== baseUrl) {
    lastSanitised = { html, baseUrl, out: sanitizeEmailHtml(html, baseUrl) };
  }
  return lastSanitised.out;
}

/** HTML when asked for and not empty after sanitising, else the text, else the invitation. */
export function chooseBody(
  message: { htmlBody?: string; textBody?: string; iCalendarRequest?: ICalendarRequest },
  htmlMode: boolean,
  t: Translate,
  locale?: string,
  baseUrl?: string,
): BodyChoice {
  if (htmlMode && message.htmlBody) {
    const html = sanitizedOnce(message.htmlBody, baseUrl);
    if (html.trim() !== '') return { html, kind: 'html' };
  }
  if (message.textBody) return { html: plainTextToHtml(message.textBody), kind: 'text' };
  if (message.iCalendarRequest) {
    return {
      html: sanitizeEmailHtml(invitationSummaryHtml(message.iCalendarRequest, t, locale)),
      kind: 'invitation',
    };
  }
  return { html: '', kind: 'none' };
}

/** A protocol date in the user's form; any other text as it stands. */
export function formatProtocolDate(value: string, locale?: string): string {
  const date = parseProtocolDate(value);
  if (!date) return value;
  return date.toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

const person = (p: { name?: string; email: string }) =>
  p.name ? `${escapeHtml(p.name)} &lt;${escapeHtml(p.email)}&gt;` : escapeHtml(p.email);

function priorityText(priority: number, t: Translate): string {
  if (priority >= 1 && priority <= 3) return t('viewer.priorityHigh');
  if (priority >= 7) return t('viewer.priorityLow');
  return t('viewer.priorityNormal');
}

export function invitationSummaryHtml(req: ICalendarRequest, t: Translate, locale?: string): string {
  const heading =
    req.type === 'vtodo'
      ? req.method === 'PUBLISH'
        ? t('tasks.taskUpdate')
        : t('tasks.taskAssignment')
      : req.method === 'PUBLISH'
        ? t('tasks.eventUpdate')
        : t('tasks.eventInvitation');
  const rows: Array<[string, string]> = [];
  if (req.summary) rows.push([t('viewer.icalSummary'), escapeHtml(req.summary)]);
  if (req.organizer) rows.push([t('viewer.icalOrganizer'), person(req.organizer)]);
  if (req.dtStart) rows.push([t('viewer.icalStarts'), escapeHtml(formatProtocolDate(req.dtStart, locale))]);
  if (req.due) rows.push([t('viewer.icalDue'), escapeHtml(formatProtocolDate(req.due, locale))]);
  if (req.percentComplete !== undefined) rows.push([t('viewer.icalComplete'), `${req.percentComplete}%`]);
  if (req.priority !== undefined)
    rows.push([t('viewer.icalPriority'), escapeHtml(priorityText(req.priority, t))]);
  if (req.status) rows.push([t('viewer.icalStatus'), escapeHtml(req.status)]);
  if (req.attendees && req.attendees.length > 0) {
    const list = req.attendees
      .map((a) => person(a) + (a.partstat ? ` — ${escapeHtml(a.partstat)}` : ''))
      .join('<br>');
    rows.push([t('viewer.icalAttendees'), list]);
  }
  const body = rows
    .map(
      ([label, value]) =>
        `<tr><td style="font-weight: bold; color: #6b7280; vertical-align: top">${escapeHtml(label)}:</td><td>${value}</td></tr>`,
    )
    .join('');
  return (
    `<div style="font-family: sans-serif"><h3 style="color: #b45309">${escapeHtml(heading)}</h3>` +
    `<table>${body}</table></div>`
  );
}

/** The amber bar's text for an invitation not answered yet. */
export function invitationBarText(req: ICalendarRequest, t: Translate): string {
  let text =
    req.method === 'REQUEST'
      ? req.type === 'vtodo'
        ? t('tasks.taskInvitation')
        : t('tasks.eventInvitation')
      : `TASK: ${req.summary} — ${t('viewer.update')}`;
  if (req.organizer) text += ` from ${req.organizer.name || req.organizer.email}`;
  if (req.method === 'PUBLISH' && req.percentComplete !== undefined) text += ` (${req.percentComplete}%)`;
  return text;
}

export { formatLongDate } from '../../utils/formatting';

/**
 * Pending marks as read, one per folder and UID: selecting another message and coming back
 * within the delay starts no second timer, and a timer re-checks the selection when it fires.
 */
export class MarkReadTimers {
  private readonly pending = new Map<string, ReturnType<typeof setTimeout>>();

  has(folder: string, uid: string): boolean {
    return this.pending.has(`${folder}:${uid}`);
  }

  /** Runs `fire` after the delay; 0 runs it at once, a negative delay never. */
  schedule(folder: string, uid: string, delay: number, fire: () => void): void {
    if (delay < 0 || this.has(folder, uid)) return;
    if (delay === 0) {
      fire();
      return;
    }
    const key = `${folder}:${uid}`;
    this.pending.set(
      key,
      setTimeout(() => {
        this.pending.delete(key);
        fire();
      }, delay),
    );
  }

  cancelAll(): void {
    for (const timer of this.pending.values()) clearTimeout(timer);
    this.pending.clear();
  }
}
