// A synchronisation that change reports trigger: reports that pile up while one runs lead to
// one follow-up run once they reach a threshold, not one run per report.

export interface DebouncedSyncOptions {
  threshold?: number;
  debounceMs?: number;
  onSkipped?: () => void;
}

export interface DebouncedSync {
  notify(): void;
  syncNow(): Promise<void>;
  setAllOperation(flag: boolean): void;
  setTemporary(flag: boolean): void;
  isSyncing(): boolean;
  getCount(): number;
  resetCount(): void;
}

export function createDebouncedSync(
  fn: () => Promise<void>,
  options: DebouncedSyncOptions = {},
): DebouncedSync {
  const threshold = options.threshold ?? 300;
  const debounceMs = options.debounceMs ?? 200;
  let count = 0;
  let syncing = false;
  let allOperation = false;
  let temporary = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  async function runSync(): Promise<void> {
    if (syncing || allOperation || temporary) {
      options.onSkipped?.();
      return;
    }
    syncing = true;
    count = 0;
    try {
      await fn();
    } finally {
      syncing = false;
    }
  }

  function schedule(): void {
    cancelTimer();
    timer = setTimeout(() => {
      timer = undefined;
      runSync().catch((failure: unknown) => {
        console.error('[DebouncedSync] Sync failed:', failure);
      });
    }, debounceMs);
  }

  const setFlag = (previous: boolean, next: boolean) => {
    if (previous && !next && count > 0) schedule();
  };

  return {
    notify() {
      count++;
      if (syncing && count >= threshold) schedule();
    },
    async syncNow() {
      cancelTimer();
      await runSync();
    },
    setAllOperation(flag: boolean) {
      const previous = allOperation;
      allOperation = flag;
      setFlag(previous, flag);
    },
    setTemporary(flag: boolean) {
      const previous = temporary;
      temporary = flag;
      setFlag(previous, flag);
    },
    isSyncing: () => syncing,
    getCount: () => count,
    resetCount() {
      count = 0;
    },
  };
}
