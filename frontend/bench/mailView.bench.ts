// Mail view benchmark in Chromium with the real engine build: a folder of 100,000 messages
// opened from the desktop cache (from the click on the folder to the first frame that shows
// its rows), scrolling that list from top to bottom (the frames it takes), and a message with a
// 1 MB HTML body (from the arrival of its content to the message frame showing it). Prints
// each figure beside its target.
//
// The page (mailViewPage.ts) mounts the mailbox tree, the message list and the viewer; it is
// built with Vite into build/bench/mail-view and served by the test server, which holds the
// messages; a stand-in page bridge keeps the cache file in the page's memory.

import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';
import { startTestServer, type MessageSeed } from '../../test-server/src/index';
import { launchChromium } from '../../e2e/browser';
import { framePolicy } from '../build/framePolicy';
import { seededMessage } from './benchMessages';
import { buildBenchPage, line, root } from './harness';

const outDir = resolve(root, 'build/bench/mail-view');
const COUNT = 100_000;
const USER = 'viewbench@example.com';
const PASSWORD = 'bench';
const UID_VALIDITY = 5151;
const BIG_SUBJECT = 'A newsletter of one megabyte';

const buildPage = () => buildBenchPage('mailView', outDir, [vue(), tailwindcss(), framePolicy()]);

const seedMessages = (): MessageSeed[] => Array.from({ length: COUNT }, (_, i) => seededMessage(i, USER));

/** About 1 MB of newsletter: nested tables, styles, images and links. */
function megabyteHtml(): string {
  const block = (i: number) =>
    `<table width="100%" cellpadding="8" style="border-collapse: collapse; background: #f9fafb">` +
    `<tr><td width="120"><img src="/demo-assets/story-${i}.png" width="104" height="72" alt="Story ${i}"></td>` +
    `<td style="font-family: Georgia, serif; color: #111827"><h2 style="margin: 0">Story ${i}</h2>` +
    `<p style="color: #4b5563; line-height: 1.5">${'Teams that measure before they optimise ship faster. '.repeat(8)}</p>` +
    `<a href="https://news.example.com/stories/${i}" style="color: #0066cc">Read more</a></td></tr></table>`;
  let html = '<div>';
  for (let i = 0; html.length < 1_000_000; i++) html += block(i);
  return html + '</div>';
}

async function main(): Promise<void> {
  await buildPage();
  const server = await startTestServer({
    interfaceDir: outDir,
    accounts: [
      {
        userName: USER,
        password: PASSWORD,
        mail: {
          mailboxes: [
            { path: 'INBOX', uidValidity: UID_VALIDITY, messages: seedMessages() },
            { path: 'Drafts' },
            {
              path: 'Big',
              messages: [{ from: 'news@example.com', to: USER, subject: BIG_SUBJECT, html: megabyteHtml() }],
            },
          ],
        },
      } as never,
    ],
  });
  server.mail.messages(USER, 'INBOX');
  const browser = await launchChromium();
  try {
    const page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
    page.on('pageerror', (error) => console.error('[page]', error.message));
    await page.addInitScript(() => {
      const files = new Map<string, string>();
      // A large file comes in pieces and takes the file's place with the last one.
      const pending = new Map<string, string>();
      const w = window as unknown as Record<string, unknown>;
      w.__benchFiles = files;
      w.__SORVI_INTERNALS__ = {
        async invoke(cmd: string, args: Record<string, unknown> = {}) {
          if (cmd === 'get_cache_file_path') return 'cache';
          if (cmd === 'read_cache_file') return files.get(String(args.filePath)) ?? '';
          if (cmd === 'write_cache_file') {
            const path = String(args.filePath);
            const { part } = args;
            if (part === undefined) {
              files.set(path, String(args.content));
            } else {
              const text = (part === 'first' ? '' : (pending.get(path) ?? '')) + String(args.content);
              pending.set(path, text);
              if (part === 'last') files.set(path, text);
            }
            return null;
          }
          throw new Error(`Unknown command: ${cmd}`);
        },
      };
    });
    await page.goto(server.url + '/');
    await page.waitForFunction(() => 'mailViewBench' in window);
    const call = (name: string, ...args: unknown[]) =>
      page.evaluate(
        ({ name, args }) =>
          (window as unknown as { mailViewBench: Record<string, (...a: unknown[]) => unknown> })
            .mailViewBench[name]!(...args),
        { name, args },
      );

    await call('start', USER, PASSWORD, 'INBOX', COUNT, UID_VALIDITY);
    const open = (await call('openCachedFolder', 'INBOX')) as {
      paintedMs: number;
      listedMs: number;
      rows: number;
      listed: number;
    };
    console.log(`mail view: a folder of ${open.listed} messages opened from the cache`);
    line(
      '  first rows painted after the click',
      `${open.paintedMs.toFixed(0)} ms`,
      '300 ms',
      open.paintedMs <= 300,
    );
    line('  of which the store took to hold the list', `${open.listedMs.toFixed(0)} ms`, '-', true);
    line('  rows in the page', String(open.rows), '< 100', open.rows < 100);

    await call('settled', 1500);
    const scroll = (await call('scrollThrough', 300)) as {
      averageMs: number;
      worstMs: number;
      rowsInPage: number;
    };
    line(
      '  scrolling top to bottom: average frame',
      `${scroll.averageMs.toFixed(1)} ms`,
      '16 ms',
      scroll.averageMs <= 16.7,
    );
    line('  scrolling: longest frame', `${scroll.worstMs.toFixed(1)} ms`, '-', true);
    line(
      '  scrolling: most rows in the page at once',
      String(scroll.rowsInPage),
      '< 100',
      scroll.rowsInPage < 100,
    );

    const big = (await call('openMessage', 'Big', BIG_SUBJECT)) as { arrivedAt: number; size: number };
    // The first paint of the frame's document that holds the message, on the same clock.
    let paintedAt: number | undefined;
    for (let tries = 0; paintedAt === undefined && tries < 400; tries++) {
      for (const frame of page.frames()) {
        if (frame === page.mainFrame()) continue;
        const at = await frame
          .evaluate(() => {
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            return paint && document.body?.textContent?.includes('Story 1')
              ? performance.timeOrigin + paint.startTime
              : null;
          })
          .catch(() => null);
        if (at) paintedAt = at;
      }
      if (paintedAt === undefined) await new Promise((r) => setTimeout(r, 25));
    }
    const shownMs = paintedAt === undefined ? Infinity : paintedAt - big.arrivedAt;
    line(
      `  a ${(big.size / 1e6).toFixed(1)} MB HTML message painted after its content arrived`,
      `${shownMs.toFixed(0)} ms`,
      '200 ms',
      shownMs <= 200,
    );
    const sanitiser = (await call('sanitiserMs')) as number;
    line('  of which the sanitiser takes (once warm)', `${sanitiser.toFixed(0)} ms`, '-', true);
  } finally {
    await browser.close();
    await server.close();
  }
}

mkdirSync(outDir, { recursive: true });
main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
