// What a mailbox is for, read from the role preferences (DraftsBox, SentBox …), so every
// view names and treats the role mailboxes alike whatever the account calls them.

export type MailboxType = 'inbox' | 'drafts' | 'sent' | 'trash' | 'junk' | 'archive' | 'outbox' | 'folder';

/** A node of the mailbox tree the mail view shows: a mailbox, or one of the two grouping nodes of shared mailboxes. */
export interface MailboxNode {
  name: string;
  path: string;
  messages: number;
  unseen: number;
  mailboxClass: string;
  type: MailboxType | 'shared-owner' | 'shared-root';
  owner?: string;
  children: MailboxNode[];
  isOwnerNode?: boolean;
  isSharedRoot?: boolean;
}

type PrefsLike = Readonly<Record<string, string | undefined>>;

const ROLE_PREFS: ReadonlyArray<[MailboxType, string]> = [
  ['drafts', 'DraftsBox'],
  ['sent', 'SentBox'],
  ['trash', 'TrashBox'],
  ['junk', 'JunkBox'],
  ['archive', 'ArchiveBox'],
  ['outbox', 'OutboxDisplay'],
];

const NON_MAIL_PREFS = ['ContactsBox', 'CalendarBox', 'TasksBox', 'NotesBox'] as const;

export function mailboxTypeIn(prefs: PrefsLike, mailbox: string): MailboxType {
  if (mailbox === 'INBOX') return 'inbox';
  for (const [type, key] of ROLE_PREFS) {
    if (mailbox === prefs[key]) return type;
  }
  return 'folder';
}

/** The folders of contacts, calendar, tasks and notes, which hold no mail. */
export function nonMailMailboxPathsIn(prefs: PrefsLike): string[] {
  return NON_MAIL_PREFS.map((key) => prefs[key] ?? '').filter((path) => path !== '');
}

/** The folder itself or anything below it; a sibling that only shares the name's start is mail. */
export function isNonMailMailboxIn(prefs: PrefsLike, mailbox: string): boolean {
  return nonMailMailboxPathsIn(prefs).some((path) => mailbox === path || mailbox.startsWith(path + '/'));
}

/**
 * Seconds between draft auto-saves from the preference text: "2m" is minutes, "45s" seconds,
 * a bare number seconds. Anything that gives no positive period means the default of 60, since
 * a period of zero would save without pause.
 */
export function parseAutoSavePeriod(value: string | undefined): number {
  const text = (value ?? '').trim() || '60';
  const leading = parseInt(text, 10);
  const seconds = text.endsWith('m') ? leading * 60 : leading;
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 60;
}
