// Shared pieces of the session tests: the test server, waiting on real I/O while the page's
// timers are faked, and a clean session layer for every test.

import { setTimeout as nodeSetTimeout } from 'node:timers';
import { vi } from 'vitest';
import { startTestServer, type TestServer, type TestServerOptions } from '../../../test-server/src/index';
import {
  createTELVOClient,
  onSessionEvent,
  resetSession,
  resetTransport,
  stopHeartbeat,
  type SessionEvent,
  type TELVOClient,
  type TELVOElement,
} from '../../src/session';

export const PASSWORD = 'pa ss&=+word';

export async function startServer(options: TestServerOptions = {}): Promise<TestServer> {
  return startTestServer({
    pollSecondMs: 5,
    accounts: [
      { userName: 'alice', password: PASSWORD, realName: 'Alice Example' },
      { userName: 'bob', password: 'bob-secret', secondFactor: true, totpSecret: 'JBSWY3DPEHPK3PXP' },
      { userName: 'carol', password: 'carol-secret', secondFactor: true },
    ],
    ...options,
  });
}

/** Real time, whatever the page's timers are doing. */
export const realSleep = (ms: number) => new Promise<void>((resolve) => nodeSetTimeout(resolve, ms));

/** Waits on real I/O until the condition holds. */
export async function until(condition: () => boolean, what = 'condition', timeoutMs = 5000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await realSleep(5);
  }
}

export interface Harness {
  client: TELVOClient;
  disconnects: number;
  events: SessionEvent[];
  async: TELVOElement[];
}

/** A fresh client and session layer, recording disconnects, session events and async elements. */
export function freshClient(baseUrl: string): Harness {
  const harness: Harness = {
    client: undefined as unknown as TELVOClient,
    disconnects: 0,
    events: [],
    async: [],
  };
  harness.client = createTELVOClient({
    baseUrl,
    onDisconnect: () => harness.disconnects++,
    onAsyncMessage: (element) => harness.async.push(element),
  });
  const off = onSessionEvent((event) => harness.events.push(event));
  const client = harness.client;
  cleanups.push(off, () => client.stopAsyncPoll());
  return harness;
}

const cleanups: Array<() => void> = [];

export function resetSessionLayer(): void {
  for (const off of cleanups.splice(0)) off();
  stopHeartbeat();
  resetSession();
  resetTransport();
  localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
}

/** Silences the session layer's log lines and keeps them for checks. */
export function captureConsole(): () => string {
  const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation(() => {}),
  );
  return () =>
    spies
      .flatMap((spy) => spy.mock.calls)
      .map((args) =>
        args
          .map((a) =>
            a instanceof Error ? `${a.message} ${a.stack}` : typeof a === 'string' ? a : JSON.stringify(a),
          )
          .join(' '),
      )
      .join('\n');
}

export function sessionLostEvents(h: Harness): SessionEvent[] {
  return h.events.filter((e) => e.type === 'sessionLost');
}
