// Server task programs: "taskStart" names a program and hands it one JSON command in a
// "param" element; the reply carries the task's reference, and the program answers later
// through asynchronous "taskEvent" elements bearing that reference. A vocabulary adds a
// program with `registerTaskProgram`.

import { ProtocolError, type RequestContext } from '../protocol';
import { registerHandler } from '../routes';
import { xmlElement } from '../xml';

export interface TaskContext extends RequestContext {
  taskRef: string;
  /** The command object of the "param" element (an empty object when it held none). */
  param: Record<string, unknown>;
  /** Queues one task event for the session's long poll. */
  emit(eventName: string, payload: unknown): void;
}

/** Runs after the start was answered, so its events always follow the reply. */
export type TaskProgram = (ctx: TaskContext) => void | Promise<void>;

const programs = new Map<string, TaskProgram>();
let taskCounter = 0;

export function registerTaskProgram(name: string, program: TaskProgram): void {
  programs.set(name, program);
}

function readParam(ctx: RequestContext): Record<string, unknown> {
  const text = ctx.element.children.find((c) => c.name === 'param')?.text ?? '';
  if (!text.trim()) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ProtocolError('Malformed task parameters');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new ProtocolError('Malformed task parameters');
  }
  return value as Record<string, unknown>;
}

registerHandler('taskStart', (ctx) => {
  const name = ctx.element.attr('programName') ?? '';
  const program = programs.get(name);
  if (!program) throw new ProtocolError(`Unknown task program: ${name}`);
  const param = readParam(ctx);
  const taskRef = `task-${++taskCounter}`;
  const urlID = ctx.session.urlID;
  const task: TaskContext = {
    ...ctx,
    taskRef,
    param,
    emit: (eventName, payload) => {
      const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
      // A session that ended meanwhile hears nothing more.
      if (ctx.store.sessions.has(urlID)) {
        ctx.store.pushAsync(urlID, xmlElement('taskEvent', { taskRef, eventName }, text));
      }
    },
  };
  setImmediate(() => {
    Promise.resolve()
      .then(() => program(task))
      .catch((failure: unknown) => task.emit('taskError', { error: String(failure) }));
  });
  return xmlElement('taskStart', { id: ctx.id, taskRef });
});
