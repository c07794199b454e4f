// Timers, the execution guard and the debounced sync, on the page's faked clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createComposingTracker, createTimerManager } from '../../src/utils/timers';
import { createExecutionGuard } from '../../src/utils/executionGuard';
import { createDebouncedSync } from '../../src/utils/debouncedSync';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** A promise the test settles by hand. */
function gate<T = void>() {
  let open!: (value: T) => void;
  let fail!: (failure: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('timer manager', () => {
  it('names timers, replaces one set again under its id, and forgets a timeout before it runs', () => {
    vi.setSystemTime(1000);
    const timers = createTimerManager();
    const fired: string[] = [];
    expect(timers.setTimeout(() => fired.push('a'), 50)).toBe('timer-1-1000');
    timers.setTimeout(() => fired.push('old'), 100, 'save');
    timers.setTimeout(
      () => {
        // Already gone from the map, so it can be set anew from inside.
        fired.push(`new:${timers.has('save')}`);
      },
      100,
      'save',
    );
    expect(timers.count()).toBe(2);
    vi.advanceTimersByTime(100);
    expect(fired).toEqual(['a', 'new:false']);
    expect(timers.count()).toBe(0);
  });

  it('clears one or all, intervals included', () => {
    const timers = createTimerManager();
    let ticks = 0;
    timers.setInterval(() => ticks++, 10, 'tick');
    timers.setTimeout(() => (ticks += 100), 15, 'once');
    vi.advanceTimersByTime(25);
    expect(ticks).toBe(102);
    timers.clear('tick');
    expect(timers.has('tick')).toBe(false);
    timers.setInterval(() => ticks++, 10);
    timers.clearAll();
    vi.advanceTimersByTime(100);
    expect(ticks).toBe(102);
    expect(timers.count()).toBe(0);
  });

  it('typing indicators end by themselves and restart on a repeated call', () => {
    const tracker = createComposingTracker(10000);
    const ended: string[] = [];
    tracker.setComposing('ann', () => ended.push('ann'));
    vi.advanceTimersByTime(8000);
    tracker.setComposing('ann', () => ended.push('ann again'));
    tracker.setComposing('bob', () => ended.push('bob'), 1000);
    vi.advanceTimersByTime(8000);
    expect(ended).toEqual(['bob']);
    expect(tracker.isComposing('ann')).toBe(true);
    tracker.clearComposing('ann');
    expect(tracker.isComposing('ann')).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(ended).toEqual(['bob']);
  });
});

describe('execution guard', () => {
  it('with queue: three calls during one run give exactly one more run, with the last arguments', async () => {
    const runs: string[] = [];
    const gates = [gate(), gate()];
    const guard = createExecutionGuard(
      async (name: string) => {
        runs.push(name);
        await gates[runs.length - 1]!.promise;
        return name;
      },
      { queue: true },
    );
    const first = guard.execute('a');
    expect(await Promise.all([guard.execute('b'), guard.execute('c'), guard.execute('d')])).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
    gates[0]!.open();
    expect(await first).toBe('a');
    await flush();
    expect(runs).toEqual(['a', 'd']);
    gates[1]!.open();
    await flush();
    expect(runs).toEqual(['a', 'd']);
    expect(guard.isExecuting()).toBe(false);
  });

  it('with wait: waiting callers run one after the other, each after the previous run ended', async () => {
    const events: string[] = [];
    const gates = new Map<string, ReturnType<typeof gate<void>>>();
    const guard = createExecutionGuard(
      async (name: string) => {
        events.push('start ' + name);
        const g = gate<void>();
        gates.set(name, g);
        await g.promise;
        events.push('end ' + name);
        return name;
      },
      { wait: true },
    );
    const results = [guard.execute('a'), guard.execute('b'), guard.execute('c')];
    await flush();
    expect(events).toEqual(['start a']);
    gates.get('a')!.open();
    await flush();
    expect(events).toEqual(['start a', 'end a', 'start b']);
    gates.get('b')!.open();
    await flush();
    gates.get('c')!.open();
    expect(await Promise.all(results)).toEqual(['a', 'b', 'c']);
    expect(events).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
  });

  it('drops calls during a run or while temporary, and is released after a failure', async () => {
    const dropped = vi.fn();
    const complete = vi.fn();
    const g = gate();
    const guard = createExecutionGuard(async () => g.promise, { onDropped: dropped, onComplete: complete });
    const running = guard.execute();
    expect(await guard.execute()).toBeUndefined();
    g.fail(new Error('server gone'));
    await expect(running).rejects.toThrow('server gone');
    expect(complete).toHaveBeenCalledTimes(1);
    expect(guard.isExecuting()).toBe(false);
    await guard.waitForCompletion();
    guard.setTemporary(true);
    expect(await guard.execute()).toBeUndefined();
    expect(dropped).toHaveBeenCalledTimes(2);
  });

  it('cancel drops the remembered call but not the running one', async () => {
    const runs: number[] = [];
    const g = gate();
    const guard = createExecutionGuard(
      async (n: number) => {
        runs.push(n);
        await g.promise;
      },
      { queue: true },
    );
    const running = guard.execute(1);
    void guard.execute(2);
    guard.cancel();
    g.open();
    await running;
    await flush();
    expect(runs).toEqual([1]);
  });
});

describe('debounced sync', () => {
  it('299 reports during a sync schedule nothing; the 300th schedules one sync 200 ms after the last', async () => {
    let runs = 0;
    const g = gate();
    const sync = createDebouncedSync(async () => {
      runs++;
      if (runs === 1) await g.promise;
    });
    const first = sync.syncNow();
    for (let i = 0; i < 299; i++) sync.notify();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(1);
    sync.notify();
    await vi.advanceTimersByTimeAsync(150);
    sync.notify();
    g.open();
    await first;
    await vi.advanceTimersByTimeAsync(199);
    expect(runs).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toBe(2);
    expect(sync.getCount()).toBe(0);
  });

  it('skips while a sync, an all-folder operation or a temporary state is on, and catches up after', async () => {
    let runs = 0;
    const skipped = vi.fn();
    const sync = createDebouncedSync(
      async () => {
        runs++;
      },
      { onSkipped: skipped, debounceMs: 50 },
    );
    sync.setAllOperation(true);
    sync.notify();
    await sync.syncNow();
    expect(runs).toBe(0);
    expect(skipped).toHaveBeenCalledTimes(1);
    sync.setAllOperation(false);
    await vi.advanceTimersByTimeAsync(50);
    expect(runs).toBe(1);
    sync.setTemporary(true);
    sync.setTemporary(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(runs).toBe(1);
  });

  it('is released after a failing sync', async () => {
    const sync = createDebouncedSync(async () => {
      throw new Error('offline');
    });
    await expect(sync.syncNow()).rejects.toThrow('offline');
    expect(sync.isSyncing()).toBe(false);
  });
});
