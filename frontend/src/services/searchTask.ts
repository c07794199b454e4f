// The server task program "multimailboxsearch": how it is started, how its events are read
// and how it is stopped. Both the server search and the index deltas speak to it; each keeps
// to the events of the task whose reference the reply to its own start named.

import { getTELVOClient, type TELVOElement } from '../session';

export const SEARCH_PROGRAM = 'multimailboxsearch';

/** The reference of the first element that carries one; undefined when none does. */
export function taskRefOf(elements: readonly TELVOElement[]): string | undefined {
  for (const element of elements) {
    const ref = element.taskRef;
    if (typeof ref === 'string' && ref !== '') return ref;
  }
  return undefined;
}

/** Starts the task with one JSON command; answers the reference its reply names, if any. */
export async function startSearchTask(command: object): Promise<string | undefined> {
  const client = getTELVOClient();
  const reply = await client.request('taskStart', {
    programName: SEARCH_PROGRAM,
    requestBody: client.formRequestBody({ xml: { node: 'param', body: { text: JSON.stringify(command) } } }),
  });
  return taskRefOf(reply.data);
}

/** Asks a finished search for `length` result records from `start`. */
export async function requestSearchResults(taskRef: string, start: number, length: number): Promise<void> {
  const client = getTELVOClient();
  await client.request('taskSendEvent', {
    taskRef,
    eventName: 'getSearchResult',
    requestBody: client.formRequestBody({
      xmlList: [
        { node: 'subKey', atts: { key: 'start' }, body: { text: String(start) } },
        { node: 'subKey', atts: { key: 'length' }, body: { text: String(length) } },
      ],
    }),
  });
}

export async function killTask(taskRef: string): Promise<void> {
  await getTELVOClient().request('taskKill', { taskRef });
}

/**
 * The JSON payload of a task event: the element's text, else its `data` attribute (JSON text,
 * or already an object). Undefined when neither reads as a JSON object.
 */
export function taskEventPayload(element: TELVOElement): Record<string, unknown> | undefined {
  const read = (value: unknown): Record<string, unknown> | undefined => {
    if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
    if (typeof value !== 'string' || value.trim() === '') return undefined;
    try {
      const parsed: unknown = JSON.parse(value);
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed)
        ? (parsed as Record<string, unknown>)
        : undefined;
    } catch {
      return undefined;
    }
  };
  return read(element._text) ?? read(element.data);
}

/**
 * Runs one index command of the task and answers the `data` of its answer of the given type.
 * The handler is in place before the start, and keeps to the task the start's reply names;
 * without an answer within `timeoutMs` the command fails with `timeoutText`.
 */
export async function runIndexTask(
  command: object,
  answerType: string,
  timeoutMs: number,
  timeoutText: string,
): Promise<unknown> {
  let taskRef: string | undefined;
  const early: TELVOElement[] = [];
  let settle: ((data: unknown) => void) | undefined;
  const answered = new Promise<unknown>((resolve) => (settle = resolve));
  const consider = (element: TELVOElement) => {
    if (element.taskRef !== taskRef || element.eventName !== 'reportSearchResult') return;
    const payload = taskEventPayload(element);
    if (payload?.type === answerType) settle?.(payload.data);
  };
  const off = getTELVOClient().onAsync('taskEvent', (element) => {
    if (!element.taskRef) return;
    if (taskRef === undefined) early.push(element);
    else consider(element);
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const timedOut = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(timeoutText)), timeoutMs);
    });
    const ref = await Promise.race([startSearchTask(command), timedOut]);
    if (!ref) throw new Error('No task reference returned');
    taskRef = ref;
    for (const element of early.splice(0)) consider(element);
    return await Promise.race([answered, timedOut]);
  } finally {
    off();
    if (timer !== undefined) clearTimeout(timer);
  }
}
