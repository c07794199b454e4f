// Timers by name, so a module can restart or cancel one without keeping its handle around,
// and cancel all of its own at once when it is reset.

type TimerKind = 'timeout' | 'interval';

interface TimerEntry {
  kind: TimerKind;
  handle: ReturnType<typeof setTimeout>;
}

export interface TimerManager {
  setTimeout(fn: () => void, delayMs: number, id?: string): string;
  setInterval(fn: () => void, delayMs: number, id?: string): string;
  clear(id: string): void;
  clearAll(): void;
  has(id: string): boolean;
  count(): number;
}

export function createTimerManager(): TimerManager {
  const timers = new Map<string, TimerEntry>();
  let counter = 0;

  const cancel = (entry: TimerEntry) => {
    if (entry.kind === 'timeout') clearTimeout(entry.handle);
    else clearInterval(entry.handle);
  };

  const clear = (id: string) => {
    const entry = timers.get(id);
    if (!entry) return;
    cancel(entry);
    timers.delete(id);
  };

  const nextId = (given?: string) => {
    if (given !== undefined) return given;
    counter++;
    return `timer-${counter}-${Date.now()}`;
  };

  return {
    setTimeout(fn, delayMs, givenId) {
      const id = nextId(givenId);
      clear(id);
      const handle = setTimeout(() => {
        // Gone from the map before fn runs, so fn may set a timer under the same id.
        timers.delete(id);
        fn();
      }, delayMs);
      timers.set(id, { kind: 'timeout', handle });
      return id;
    },
    setInterval(fn, delayMs, givenId) {
      const id = nextId(givenId);
      clear(id);
      const handle = setInterval(fn, delayMs);
      timers.set(id, { kind: 'interval', handle });
      return id;
    },
    clear,
    clearAll() {
      for (const entry of timers.values()) cancel(entry);
      timers.clear();
    },
    has: (id) => timers.has(id),
    count: () => timers.size,
  };
}

export interface ComposingTracker {
  setComposing(peer: string, onTimeout: () => void, timeoutMs?: number): void;
  clearComposing(peer: string): void;
  isComposing(peer: string): boolean;
  clearAll(): void;
}

/** Typing indicators of chat peers: each one ends by itself when the peer goes quiet. */
export function createComposingTracker(defaultTimeoutMs = 10000): ComposingTracker {
  const timers = createTimerManager();
  const idOf = (peer: string) => 'composing:' + peer;
  return {
    setComposing(peer, onTimeout, timeoutMs = defaultTimeoutMs) {
      timers.setTimeout(onTimeout, timeoutMs, idOf(peer));
    },
    clearComposing: (peer) => timers.clear(idOf(peer)),
    isComposing: (peer) => timers.has(idOf(peer)),
    clearAll: () => timers.clearAll(),
  };
}

/** Lets the page paint and handle input before the next piece of work. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
