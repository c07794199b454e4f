// Shared helpers of the frame's tests: a test server with a few accounts, waiting on real I/O
// while the page's timers may be faked, and quiet consoles.

import { startTestServer, type TestServer } from '../../../test-server/src/index';
import type { Account } from '../../../test-server/src/store';
import { captureConsole, until as waitUntil } from '../support';

export const PASSWORD = 'frame & <pass>';

export function startServer(): Promise<TestServer> {
  return startTestServer({
    pollSecondMs: 5,
    accounts: [
      { userName: 'lena', password: PASSWORD, realName: 'lena Berg' },
      { userName: 'omar', password: 'omar-pw', realName: 'Omar Haddad' },
    ],
  });
}

/** Waits on real I/O; a whole page signs in and renders here, which may take longer. */
export function until(condition: () => boolean, what: string, timeoutMs = 8000): Promise<void> {
  return waitUntil(condition, what, timeoutMs);
}

export function quietConsole(): void {
  captureConsole();
}

/** The account's stored preferences (name → text), as the server keeps them. */
export function storedPrefs(server: TestServer, userName: string): Record<string, string> {
  const account = server.store.getAccount(userName) as Account;
  const data = account.data as { prefs?: Record<string, string> };
  data.prefs ??= {};
  return data.prefs;
}

/** The layout text each "prefsStore" request carried in the element, in arrival order. */
export function savedLayouts(server: TestServer, element: string): string[] {
  return server.requests('sync', 'prefsStore').map((r) => {
    const match = new RegExp(`<${element}>([\\s\\S]*?)</${element}>`).exec(r.body);
    return match ? decodeXml(match[1]!) : '';
  });
}

function decodeXml(text: string): string {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_m, n: string) => String.fromCharCode(Number(n)))
    .replace(/&amp;/g, '&');
}
