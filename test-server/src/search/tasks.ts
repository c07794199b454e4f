// The server task program "multimailboxsearch": tasks started per session, their answers
// pushed as `taskEvent` elements over the long poll. A test can hold the searches of an
// account back (they then never finish) to see the client give up.

import type { Account, AccountStore, Session } from '../store';
import { escapeXml } from '../xml';

export interface SearchTask {
  taskRef: string;
  userName: string;
  command: Record<string, unknown>;
  killed: boolean;
  /** The hits of a finished search, handed out by getSearchResult. */
  hits: object[];
}

interface SearchData {
  tasks: Map<string, SearchTask>;
  /** Searches of this account report nothing after they start. */
  stall: boolean;
}

export function searchDataOf(account: Account): SearchData {
  const data = account.data as { search?: SearchData };
  data.search ??= { tasks: new Map(), stall: false };
  return data.search;
}

export function newTask(account: Account, command: Record<string, unknown>, taskRef: string): SearchTask {
  const task: SearchTask = {
    taskRef,
    userName: account.userName,
    command,
    killed: false,
    hits: [],
  };
  searchDataOf(account).tasks.set(task.taskRef, task);
  return task;
}

/** Pushes one event of the task to the session, unless the task was killed. */
export function pushTaskEvent(
  store: AccountStore,
  session: Session,
  task: SearchTask,
  eventName: string,
  payload: unknown,
): void {
  if (task.killed || !store.getSession(session.urlID)) return;
  const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
  store.pushAsync(
    session.urlID,
    `<taskEvent taskRef="${escapeXml(task.taskRef)}" eventName="${escapeXml(eventName)}">${escapeXml(text)}</taskEvent>`,
  );
}
