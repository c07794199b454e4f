// Server task programs: started by "taskStart" with one JSON command in a "param" element;
// the start's reply names the task (`taskRef`), and the program answers later through
// asynchronous "taskEvent" elements carrying that reference. Several tasks of one program may
// run at once, so an answer belongs to a caller only through its reference.

import { escapeXml } from './xml';
import type { TELVOElement } from '../utils/telvoElement';

/** A task program's parameters: JSON in a "param" element, escaped like any outside text. */
export function taskParamBody(parameters: unknown): string {
  return '<param>' + escapeXml(JSON.stringify(parameters)) + '</param>';
}

/** The task reference of a start's reply: the first reply element that carries one. */
export function taskRefOf(data: readonly TELVOElement[]): string | undefined {
  for (const element of data) {
    const ref = element.taskRef;
    if (typeof ref === 'string' && ref !== '') return ref;
  }
  return undefined;
}

/**
 * The JSON a task event carries: its text, else its `data` attribute. Undefined when neither
 * holds readable JSON.
 */
export function taskEventPayload(element: TELVOElement): unknown {
  const raw = typeof element._text === 'string' && element._text !== '' ? element._text : element.data;
  if (typeof raw === 'object' && raw !== null) return raw;
  if (typeof raw !== 'string' || raw === '') return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}
