// The index commands of the search task program; the index databases come in a later step.

import type { RequestContext } from '../protocol';
import type { SearchTask } from './tasks';

export function runIndexCommand(_ctx: RequestContext, _task: SearchTask): void {}
