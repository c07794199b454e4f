// Keeps one asynchronous operation (a folder load, a synchronisation) from overlapping itself
// while user actions and change reports keep asking for it.

export interface ExecutionGuardOptions {
  /** A call during a run waits for it to end and then tries again. */
  wait?: boolean;
  /** A call during a run is remembered (the last one wins) and runs once the run has ended. */
  queue?: boolean;
  onStart?: () => void;
  onComplete?: () => void;
  onDropped?: () => void;
}

export interface ExecutionGuard<A extends unknown[], R> {
  execute(...args: A): Promise<R | undefined>;
  cancel(): void;
  isExecuting(): boolean;
  waitForCompletion(): Promise<void>;
  setTemporary(flag: boolean): void;
  isTemporary(): boolean;
}

export function createExecutionGuard<A extends unknown[], R>(
  fn: (...args: A) => Promise<R>,
  options: ExecutionGuardOptions = {},
): ExecutionGuard<A, R> {
  let executing = false;
  let pending: A | undefined;
  let cancelled = false;
  let temporary = false;
  let waiters: Array<() => void> = [];

  const waitForCompletion = (): Promise<void> =>
    executing ? new Promise<void>((resolve) => waiters.push(resolve)) : Promise.resolve();

  async function execute(...args: A): Promise<R | undefined> {
    if (temporary) {
      options.onDropped?.();
      return undefined;
    }
    if (executing) {
      if (options.wait) {
        await waitForCompletion();
        return execute(...args);
      }
      if (options.queue) {
        pending = args;
        return undefined;
      }
      options.onDropped?.();
      return undefined;
    }
    executing = true;
    cancelled = false;
    try {
      options.onStart?.();
      return await fn(...args);
    } finally {
      executing = false;
      options.onComplete?.();
      const released = waiters;
      waiters = [];
      for (const release of released) release();
      if (options.queue && pending && !cancelled) {
        const next = pending;
        pending = undefined;
        setTimeout(() => {
          // The follow-up has no caller to report to; its failure is logged here.
          execute(...next).catch((failure: unknown) => {
            console.error('[ExecutionGuard] Queued run failed:', failure);
          });
        }, 0);
      }
    }
  }

  return {
    execute,
    cancel() {
      cancelled = true;
      pending = undefined;
    },
    isExecuting: () => executing,
    waitForCompletion,
    setTemporary(flag: boolean) {
      temporary = flag;
    },
    isTemporary: () => temporary,
  };
}
