// Shared pieces of the session tests: the test server, waiting on real I/O while the page's
// timers are faked, and a clean session layer for every test.

import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { startTestServer, type TestServer, type TestServerOptions } from '../../../test-server/src/index';
import {
  createTELVOClient,
  getTELVOClient,
  onSessionEvent,
  resetSession,
  resetTransport,
  stopHeartbeat,
  type SessionEvent,
  type TELVOClient,
  type TELVOElement,
} from '../../src/session';
import { captureConsole } from '../support';

export { captureConsole, realSleep, until } from '../support';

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

/** Closes the current client's server session, if there is one, so the next test finds none open. */
export async function signOutCurrentClient(): Promise<void> {
  try {
    await getTELVOClient().logout();
  } catch {
    // nobody signed in
  }
}

export function resetSessionLayer(): void {
  for (const off of cleanups.splice(0)) off();
  stopHeartbeat();
  resetSession();
  resetTransport();
  localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__;
}

export function sessionLostEvents(h: Harness): SessionEvent[] {
  return h.events.filter((e) => e.type === 'sessionLost');
}

export interface SessionServer {
  /** The file's test server, started before its first test. */
  readonly server: TestServer;
  /** The log lines of the running test. */
  logs(): string;
}

/**
 * One test server for the whole file, and around every test a quiet console, a clean session
 * layer, the server's faults switched off and its request log emptied. A file's own hooks,
 * registered after this, run after these before a test and before these after it.
 */
export function useSessionServer(options: TestServerOptions = {}): SessionServer {
  let server: TestServer | undefined;
  let logs: () => string = () => '';
  beforeAll(async () => {
    server = await startServer(options);
  });
  afterAll(() => server?.close());
  beforeEach(() => {
    logs = captureConsole();
    resetSessionLayer();
    server!.faults.clear();
    server!.clearLog();
  });
  afterEach(() => {
    resetSessionLayer();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return {
    get server() {
      if (!server) throw new Error('The test server is not started yet');
      return server;
    },
    logs: () => logs(),
  };
}
