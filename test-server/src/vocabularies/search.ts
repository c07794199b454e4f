// The task program "multimailboxsearch" (started through the task vocabulary) with its
// `taskSendEvent` and `taskKill`. A search reports, per mailbox, how many messages it found,
// then that it finished; the client then asks for the records with the event
// "getSearchResult". The index commands answer deltas of the index databases.

import { ControlError, ProtocolError, type RequestContext } from '../protocol';
import { registerControl, registerHandler, registerRoute } from '../routes';
import { findHits, readQuery, resultRecord } from '../search/search';
import { newTask, pushTaskEvent, searchDataOf, type SearchTask } from '../search/tasks';
import { privateFile, runIndexCommand } from '../search/indexTasks';
import { registerTaskProgram, type TaskContext } from './tasks';

const PROGRAM = 'multimailboxsearch';

function taskOf(ctx: RequestContext): SearchTask {
  const ref = ctx.element.attr('taskRef') ?? '';
  const task = searchDataOf(ctx.account).tasks.get(ref);
  if (!task || task.killed) throw new ProtocolError('Unknown task');
  return task;
}

function runSearch(ctx: RequestContext, task: SearchTask): void {
  if (searchDataOf(ctx.account).stall) return;
  const found = findHits(ctx.account, readQuery(task.command.query));
  for (const [mailbox, hits] of found) {
    pushTaskEvent(ctx.store, ctx.session, task, 'reportSearchResult', { mailbox, count: hits.length });
    task.hits.push(...hits.map(resultRecord));
  }
  pushTaskEvent(ctx.store, ctx.session, task, 'reportSearchResult', { finished: true });
}

registerTaskProgram(PROGRAM, (ctx: TaskContext) => {
  const task = newTask(ctx.account, ctx.param, ctx.taskRef);
  if (task.command.command === 'fetchIndex' || task.command.command === 'fetchContactsIndex') {
    runIndexCommand(ctx, task);
  } else {
    runSearch(ctx, task);
  }
});

registerHandler('taskSendEvent', (ctx) => {
  const task = taskOf(ctx);
  if (ctx.element.attr('eventName') !== 'getSearchResult') throw new ProtocolError('Unknown event');
  const key = (name: string) =>
    Number(ctx.element.children.find((c) => c.name === 'subKey' && c.attr('key') === name)?.text.trim());
  const start = key('start');
  const length = key('length');
  if (!Number.isInteger(start) || !Number.isInteger(length) || start < 0 || length < 0)
    throw new ProtocolError('Invalid range');
  const data = task.hits.slice(start, start + length);
  pushTaskEvent(ctx.store, ctx.session, task, 'reportSearchResult', {
    data,
    bottom: start + length >= task.hits.length,
  });
});

registerHandler('taskKill', (ctx) => {
  taskOf(ctx).killed = true;
});

/** Holds the account's searches back (`stall: true`) or lets them run again. */
registerControl('POST', 'search/stall', ({ input, store }) => {
  const account = store.getAccount(String(input.user ?? ''));
  if (!account) throw new ControlError(404, 'Unknown account');
  searchDataOf(account).stall = input.stall === true;
  return { ok: true };
});

/** The account's tasks: which ran and which were killed. */
registerControl('GET', 'search/tasks/:user', ({ params, store }) => {
  const account = store.getAccount(params.user ?? '');
  if (!account) throw new ControlError(404, 'Unknown account');
  return [...searchDataOf(account).tasks.values()].map((t) => ({
    taskRef: t.taskRef,
    command: t.command.command ?? 'search',
    killed: t.killed,
  }));
});

// The index databases and the delta files under the session's private downloads; the rest of
// the download folder belongs to the file storage.
registerRoute(
  'GET',
  /^\/Session\/([^/]+)\/DOWNLOAD\/private\/(index\/(?:mail|contacts)\.db|index-delta-[^/]+)$/,
  async ({ match, store }) => {
    const session = store.getSession(match[1]!);
    const account = session && store.getAccount(session.userName);
    if (!session || !account) return { status: 404, body: 'Unknown session' };
    const body = await privateFile(session, account, decodeURIComponent(match[2]!));
    if (body === undefined) return { status: 404, body: 'Not found' };
    return { headers: { 'Content-Type': 'application/octet-stream' }, body };
  },
  { session: true },
);
