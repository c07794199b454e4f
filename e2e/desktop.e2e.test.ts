// The desktop window, used as a person would: under an X display (Xvfb), the keys of server,
// user name and password typed into the real window with xdotool, against a test server that
// sends no CORS headers. Needs the desktop executable (make build), a display and a Secret
// Service on the session bus; scripts/test-e2e.sh provides both.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { hostileMessages } from '../test-server/src/mail/hostile';
import { repoRoot } from './browser';

const executable = resolve(repoRoot, 'build/native/src/plenx-desktop');
const artifacts = resolve(repoRoot, 'build/test-artifacts/desktop-signin');
const PASSWORD = 'window-pass&42';

function run(file: string, args: string[], input?: string): Promise<{ code: number; stdout: Buffer }> {
  return new Promise((done) => {
    const child = execFile(
      file,
      args,
      { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024, timeout: 30000 },
      (error, stdout) => done({ code: error ? Number(error.code ?? 1) || 1 : 0, stdout }),
    );
    child.stdin?.end(input);
  });
}

// A loaded machine (the whole suite runs its browsers beside this window) can take well over
// a minute to bring up a WebKit process: the waits and the tests allow for that.
const WINDOW_DEADLINE_MS = 150000;
const TEST_TIMEOUT_MS = 240000;

async function eventually<T>(
  what: string,
  probe: () => Promise<T | undefined>,
  deadlineMs = WINDOW_DEADLINE_MS,
): Promise<T> {
  const started = Date.now();
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() - started > deadlineMs) throw new Error('Gave up waiting for ' + what);
    await new Promise((r) => setTimeout(r, 250));
  }
}

type Screen = 'sign-in' | 'signed-in' | 'other';

/** Saves the window's picture and tells which page it shows, by the page's background. */
async function screenshot(window: string, name: string): Promise<Screen> {
  const file = resolve(artifacts, name + '.png');
  if ((await run('import', ['-window', window, file])).code !== 0) return 'other';
  const size = (await run('identify', ['-format', '%w %h', file])).stdout.toString().split(' ').map(Number);
  const [width = 0, height = 0] = size;
  const rgb = (await run('convert', [file, '-depth', '8', 'rgb:-'])).stdout;
  if (width === 0 || rgb.length < width * height * 3) return 'other';
  // A corner well below the content: the sign-in page is black there, the signed-in page has
  // its dark grey ground. The window is black too before the sign-in view is drawn (it keeps
  // the page's first colour), so the sign-in view is told by the blue glow at its top centre.
  const at = ((height - 5) * width + 5) * 3;
  const [r = 255, g = 255, b = 255] = [rgb[at], rgb[at + 1], rgb[at + 2]];
  const top = (5 * width + Math.floor(width / 2)) * 3;
  const glow = (rgb[top + 2] ?? 0) > 12;
  if (r === 0 && g === 0 && b === 0) return glow ? 'sign-in' : 'other';
  if (Math.abs(r - 9) <= 3 && Math.abs(g - 9) <= 3 && Math.abs(b - 11) <= 3) return 'signed-in';
  return 'other';
}

const xdotool = (...args: string[]) => run('xdotool', args);

let server: TestServer;
let app: ChildProcess | undefined;

beforeAll(async () => {
  if (!process.env.DISPLAY) throw new Error('No display: run this through scripts/test-e2e.sh');
  if (!existsSync(executable)) throw new Error(`${executable} is missing: run make build first`);
  mkdirSync(artifacts, { recursive: true });
  server = await startTestServer({
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'demo',
        password: PASSWORD,
        realName: 'Demo User',
        // The newest message, first in the list: every hostile body at once, and an image
        // whose request shows the message was drawn.
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                {
                  from: 'mallory@example.com',
                  subject: 'Everything at once',
                  html:
                    '<p>Hello</p><img src="/desktop-message-drawn.png" alt="">' +
                    '<script>top.__SORVI_INTERNALS__.invoke("open_url", { url: "/pwned?bridge" })</script>' +
                    hostileMessages()
                      .map((m) => m.html)
                      .join(''),
                },
              ],
            },
          ],
        },
      },
    ],
  });
  // The groupware server was never told about the window's origin.
  server.faults.cors = false;
});

afterAll(async () => {
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await new Promise((r) => app!.once('exit', r));
  }
  await server?.close();
});

describe('the desktop window', () => {
  it(
    'signs in with typed keys and shows the signed-in page',
    async () => {
      app = spawn(executable, [], { stdio: 'ignore', env: process.env });
      const window = await eventually('the window', async () => {
        const found = await xdotool('search', '--name', '^plenx$');
        return found.code === 0 ? found.stdout.toString().trim().split('\n')[0] : undefined;
      });
      await eventually('the sign-in form', async () =>
        (await screenshot(window, '1-sign-in')) === 'sign-in' ? true : undefined,
      );

      // The server field has the focus when the form opens with nothing saved.
      await xdotool('windowfocus', '--sync', window);
      await xdotool('type', '--delay', '25', server.url);
      await xdotool('key', 'Tab');
      await xdotool('type', '--delay', '25', 'demo');
      await xdotool('key', 'Tab');
      await xdotool('type', '--delay', '25', PASSWORD);
      // Password storage: one step down from "session" is "permanently".
      await xdotool('key', 'Tab');
      await xdotool('key', 'Down');
      await xdotool('key', 'shift+Tab');
      await xdotool('key', 'Return');

      const session = await eventually('the server session', async () => {
        const found = server.store.sessionsOf('demo')[0];
        return found && found.options.reportMailboxChanges === 'yes' ? found : undefined;
      });
      expect(session.confirmed).toBe(true);
      await eventually('the signed-in page', async () =>
        (await screenshot(window, '2-signed-in')) === 'signed-in' ? true : undefined,
      );
      expect(server.requests('sync', 'prefsRead').length).toBeGreaterThan(0);

      // The password went into the keychain through the shell's command, and only there.
      const stored = await eventually('the keychain entry', async () => {
        const out = await run('secret-tool', [
          'lookup',
          'service',
          'plenx-desktop',
          'account',
          'plenx-password',
        ]);
        return out.code === 0 ? out.stdout.toString() : undefined;
      });
      expect(stored).toBe(PASSWORD);
      const log = resolve(process.env.XDG_RUNTIME_DIR ?? '/nonexistent', 'plenx', 'sorvi-jslog.txt');
      expect(existsSync(log)).toBe(true);
      if (existsSync(log)) expect(readFileSync(log, 'utf8')).not.toContain(PASSWORD);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'shows a hostile message in the reading pane without running any of its script',
    async () => {
      const window = (await xdotool('search', '--name', '^plenx$')).stdout.toString().trim().split('\n')[0]!;
      await eventually('the message list', async () =>
        server.requests('sync', 'folderBrowse').length > 0 ? true : undefined,
      );
      // The first row of the list: right of the sidebar and the folder pane, under the list's
      // header and its column headings. The row is drawn some time after its listing arrived,
      // which only the window knows: a click that came too early is given again, as a person
      // would, until the message shows (clicking the row it opened changes nothing).
      const drawn = () => server.log.some((r) => r.path === '/desktop-message-drawn.png');
      await eventually(
        'the message to be drawn',
        async () => {
          await xdotool('mousemove', '--window', window, '700', '100');
          await xdotool('click', '1');
          for (let i = 0; i < 20 && !drawn(); i++) await new Promise((r) => setTimeout(r, 100));
          return drawn() ? true : undefined;
        },
        90000,
      );
      await screenshot(window, '3-hostile-message');
      // Meta refreshes and timers would have fired by now.
      await new Promise((r) => setTimeout(r, 2000));
      expect(server.log.filter((r) => r.path.includes('pwned')).map((r) => r.path)).toEqual([]);
    },
    TEST_TIMEOUT_MS,
  );
});
