// The fault switches: misbehaviours a test turns on to see how the client copes.

import type { Fault, RouteKind } from './protocol';

export class FaultSwitches {
  private list: Fault[] = [];
  /** When false, no CORS header is sent and preflights get no permission. */
  cors = true;

  add(fault: Fault): void {
    this.list.push({ ...fault });
  }

  clear(): void {
    this.list = [];
    this.cors = true;
  }

  /** Takes the first fault that matches, spending one of its turns. */
  take(kind: RouteKind, elementNames: string[]): Fault | undefined {
    for (const fault of this.list) {
      const kinds = fault.on === undefined ? undefined : Array.isArray(fault.on) ? fault.on : [fault.on];
      if (kinds && !kinds.includes(kind)) continue;
      if (fault.request && !elementNames.includes(fault.request)) continue;
      if (fault.after !== undefined && fault.after > 0) {
        fault.after--;
        continue;
      }
      if (fault.times !== undefined) {
        if (fault.times <= 0) continue;
        fault.times--;
      }
      return fault;
    }
    return undefined;
  }
}
