// The index commands of the search task program and the index files under the session's
// download folder. "fetchIndex" answers the messages the client lacks (above its highest UID
// of a mailbox, or of a mailbox it does not know) and the UIDs it knows that are gone;
// "fetchContactsIndex" likewise for the address books. A test can make the mail delta come as
// a separate file, name that file as it likes, or put other bytes in place of mail.db.

import type { RequestContext } from '../protocol';
import type { Account, Session } from '../store';
import {
  buildContactsDb,
  buildMailDb,
  contactMailboxes,
  contactRow,
  mailMailboxes,
  mailRow,
} from './indexDb';
import { pushTaskEvent, searchDataOf, type SearchTask } from './tasks';

export interface IndexSwitches {
  /** Send the added rows as a file of this name instead of inside the event (served when it
   * begins with "index-delta-"). */
  deltaFile?: string;
  /** Serve these bytes as mail.db instead of the account's database. */
  mailDbBytes?: Uint8Array;
}

interface IndexData {
  switches: IndexSwitches;
  /** Delta files by session and name. */
  files: Map<string, string>;
}

export function indexDataOf(account: Account): IndexData {
  const data = account.data as { searchIndex?: IndexData };
  data.searchIndex ??= { switches: {}, files: new Map() };
  return data.searchIndex;
}

/** "box:12|other:3" → box → 12; a mailbox name may itself hold ":". */
function readEntries(text: unknown): Map<string, string> {
  const entries = new Map<string, string>();
  for (const entry of String(text ?? '').split('|')) {
    const colon = entry.lastIndexOf(':');
    if (colon > 0) entries.set(entry.slice(0, colon), entry.slice(colon + 1));
  }
  return entries;
}

function mailDelta(account: Account, command: Record<string, unknown>) {
  const since = readEntries(command.sinceUID);
  const known = readEntries(command.knownUIDs);
  const added: Record<string, unknown[]> = {};
  const deleted: Record<string, number[]> = {};
  for (const box of mailMailboxes(account)) {
    const highest = Number(since.get(box.path) ?? 0);
    const rows = box.messages.filter((m) => m.uid > highest).map(mailRow);
    if (rows.length > 0) added[box.path] = rows;
    const present = new Set(box.messages.map((m) => m.uid));
    const gone = (known.get(box.path) ?? '')
      .split(',')
      .map(Number)
      .filter((uid) => Number.isInteger(uid) && uid > 0 && !present.has(uid));
    if (gone.length > 0) deleted[box.path] = gone;
  }
  return { added, deleted };
}

function contactsDelta(account: Account, command: Record<string, unknown>) {
  const since = readEntries(command.sinceUID);
  const added: Record<string, unknown[]> = {};
  for (const box of contactMailboxes(account)) {
    const rows = box.messages.filter((m) => m.uid > Number(since.get(box.path) ?? 0)).map(contactRow);
    if (rows.length > 0) added[box.path] = rows;
  }
  return { added, deleted: {} };
}

export function runIndexCommand(ctx: RequestContext, task: SearchTask): void {
  const { account, session, store } = ctx;
  if (searchDataOf(account).stall) return;
  if (task.command.command === 'fetchContactsIndex') {
    pushTaskEvent(store, session, task, 'reportSearchResult', {
      type: 'contactsIndexData',
      data: contactsDelta(account, task.command),
    });
    return;
  }
  const delta = mailDelta(account, task.command);
  const index = indexDataOf(account);
  const fileName = index.switches.deltaFile;
  if (fileName !== undefined) {
    index.files.set(`${session.urlID}/${fileName}`, JSON.stringify({ added: delta.added }));
    const count = Object.values(delta.added).reduce((n, rows) => n + rows.length, 0);
    pushTaskEvent(store, session, task, 'reportSearchResult', {
      type: 'indexData',
      data: { deleted: delta.deleted, addedFile: fileName, addedCount: count },
    });
    return;
  }
  // The data travels as JSON text inside the payload, as the server's own program sends it.
  pushTaskEvent(store, session, task, 'reportSearchResult', {
    type: 'indexData',
    data: JSON.stringify(delta),
  });
}

/** The file at a path below the session's private download folder; undefined when none. */
export async function privateFile(
  session: Session,
  account: Account,
  path: string,
): Promise<Uint8Array | string | undefined> {
  const index = indexDataOf(account);
  if (path === 'index/mail.db') return index.switches.mailDbBytes ?? buildMailDb(account);
  if (path === 'index/contacts.db') return buildContactsDb(account);
  return index.files.get(`${session.urlID}/${path}`);
}
