// Mail store benchmark in Chromium with the real engine build: a folder of 100,000 messages
// opened from the desktop cache file (how soon the store holds the list, and the longest task
// while the mailboxSync delta runs), the same folder with a cache that has no client id (the
// delta then brings all 100,000 again), conversation mode over the folder, and the page's
// memory with the folder open. Prints each figure beside its target.
//
// The page (mailStorePage.ts) is built with Vite into build/bench/mail-store and served by the
// test server, which holds the 100,000 messages; a stand-in page bridge keeps the cache file in
// the page's memory, as the shell's cache-file commands keep it on disk.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Page } from 'playwright-core';
import { startTestServer, type MessageSeed } from '../../test-server/src/index';
import { launchChromium } from '../../e2e/browser';
import { cachedMessage, seededMessage } from './benchMessages';
import { buildBenchPage, line, root } from './harness';

const outDir = resolve(root, 'build/bench/mail-store');
const COUNT = Number(process.env.BENCH_COUNT ?? 100_000);
const CHANGED = 2_000;
const USER = 'bench@example.com';
const PASSWORD = 'bench';
const UID_VALIDITY = 4242;

const buildPage = () => buildBenchPage('mailStore', outDir);

/**
 * Writes the cache file an earlier session would have left, with the engine build in Node, into
 * the served folder; the page's stand-in bridge reads it from there as the shell reads the file.
 */
async function writeCacheFile(meta: {
  uidValidity: number;
  syncID?: string;
  clientID?: string;
}): Promise<void> {
  const engine = (await import(
    /* @vite-ignore */ pathToFileURL(resolve(root, 'build/wasm/engine/plenx_engine.js')).href
  )) as typeof import('../../build/wasm/engine/plenx_engine.js');
  await engine.default(readFileSync(resolve(root, 'build/wasm/engine/plenx_engine_bg.wasm')));
  engine.cacheInit(USER);
  for (let at = 0; at < COUNT; at += 5000) {
    const batch = Array.from({ length: Math.min(5000, COUNT - at) }, (_, k) => cachedMessage(at + k, USER));
    engine.cacheIndexAndStore(JSON.stringify(batch), 'INBOX', USER);
  }
  engine.cacheSetFolderMeta('INBOX', JSON.stringify({ ...meta, lastSync: Date.now(), messageCount: COUNT }));
  writeFileSync(resolve(outDir, 'bench-cache.json'), engine.cacheExportJson());
  engine.cacheShutdown();
}

const seedMessages = (): MessageSeed[] => Array.from({ length: COUNT }, (_, i) => seededMessage(i, USER));

/** The page's own memory: the renderer's proportional share of its resident set. */
async function rendererMemoryMb(page: Page): Promise<{ pssMb: number; jsHeapMb: number }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const metrics = (await cdp.send('Performance.getMetrics')) as {
    metrics: Array<{ name: string; value: number }>;
  };
  await cdp.send('Performance.enable');
  const heap =
    (
      (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> }
    ).metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ??
    metrics.metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ??
    0;
  const browserCdp = await page.context().browser()!.newBrowserCDPSession();
  const info = (await browserCdp.send('SystemInfo.getProcessInfo')) as {
    processInfo: Array<{ type: string; id: number }>;
  };
  let pss = 0;
  for (const proc of info.processInfo.filter((p) => p.type === 'renderer')) {
    try {
      const rollup = readFileSync(`/proc/${proc.id}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss = Math.max(pss, kb * 1024);
    } catch {
      // a renderer that ended meanwhile
    }
  }
  return { pssMb: pss / 2 ** 20, jsHeapMb: heap / 2 ** 20 };
}

async function main(): Promise<void> {
  await buildPage();
  const server = await startTestServer({
    interfaceDir: outDir,
    accounts: [
      {
        userName: USER,
        password: PASSWORD,
        mail: { mailboxes: [{ path: 'INBOX', uidValidity: UID_VALIDITY, messages: seedMessages() }] },
      } as never,
    ],
  });
  // Built now, so that the first request does not wait for the seeding.
  server.mail.messages(USER, 'INBOX');
  const browser = await launchChromium();
  try {
    const page = await (await browser.newContext()).newPage();
    page.on('pageerror', (error) => console.error('[page]', error.message));
    await page.addInitScript(() => {
      // The cache file is the one the driver wrote into the served folder; a save hands its text
      // over and keeps nothing in the page, as the shell's write command does.
      (window as unknown as Record<string, unknown>).__SORVI_INTERNALS__ = {
        async invoke(cmd: string, args: Record<string, unknown> = {}) {
          if (cmd === 'get_cache_file_path') return 'bench-cache.json';
          if (cmd === 'read_cache_file') {
            return (await fetch(`./${String(args.filePath)}`, { cache: 'no-store' })).text();
          }
          if (cmd === 'write_cache_file') return null;
          throw new Error(`Unknown command: ${cmd}`);
        },
      };
    });
    await page.goto(server.url + '/');
    await page.waitForFunction(() => 'mailStoreBench' in window);
    type Bench = {
      signIn(user: string, password: string): Promise<void>;
      openCache(user: string): Promise<void>;
      openFolder(expected: number): Promise<{
        listMs: number;
        deltaMs: number;
        listed: number;
        cacheMode: boolean;
        error: string | null;
        tasksDuringDelta: { count: number; longest: number };
      }>;
      conversation(): Promise<{ threadsMs: number; threads: number }>;
      engineMemoryMb(): Promise<number>;
    };
    const call = <K extends keyof Bench>(name: K, ...args: Parameters<Bench[K]>) =>
      page.evaluate(
        ({ name, args }) =>
          (window as unknown as { mailStoreBench: Record<string, (...a: unknown[]) => unknown> })
            .mailStoreBench[name]!(...args),
        { name, args: args as unknown[] },
      ) as ReturnType<Bench[K]>;

    await call('signIn', USER, PASSWORD);

    // Opened from a cache one sync behind: the server changed flags of 2,000 messages since.
    await writeCacheFile({ uidValidity: UID_VALIDITY, syncID: String(COUNT), clientID: 'desktop-bench' });
    await call('openCache', USER);
    for (let uid = 1; uid <= CHANGED; uid++) server.mail.flag(USER, 'INBOX', uid, { add: ['Flagged'] });
    const open = await call('openFolder', COUNT);
    if (open.error) throw new Error(`opening failed: ${open.error}`);
    console.log(`mail store: a folder of ${COUNT} messages opened from the cache (${CHANGED} changes since)`);
    line(
      '  list held by the store after the call',
      `${open.listMs.toFixed(0)} ms`,
      '300 ms',
      open.listMs >= 0 && open.listMs <= 300,
    );
    line(
      `  longest task while the delta ran (${open.tasksDuringDelta.count} over 50 ms)`,
      `${open.tasksDuringDelta.longest.toFixed(0)} ms`,
      '50 ms',
      open.tasksDuringDelta.longest <= 50,
    );
    line('  delta finished after', `${open.deltaMs.toFixed(0)} ms`, '-', true);

    const conversation = await call('conversation');
    line(
      `  conversation mode: ${conversation.threads} threads shown after`,
      `${conversation.threadsMs.toFixed(0)} ms`,
      '1000 ms',
      conversation.threadsMs <= 1000,
    );
    const memory = await rendererMemoryMb(page);
    const engineMb = await call('engineMemoryMb');
    line(
      `  page memory with the folder open (JS heap ${memory.jsHeapMb.toFixed(0)} MB, engine ${engineMb.toFixed(0)} MB)`,
      `${memory.pssMb.toFixed(0)} MB`,
      '300 MB',
      memory.pssMb < 300,
    );

    // A cache without a client id: the delta starts from "0" and brings the whole folder again.
    await writeCacheFile({ uidValidity: UID_VALIDITY });
    await call('openCache', USER);
    const full = await call('openFolder', COUNT);
    if (full.error) throw new Error(`opening failed: ${full.error}`);
    console.log(`mail store: the same folder from a cache without client id (delta from "0")`);
    line(
      '  list held by the store after the call',
      `${full.listMs.toFixed(0)} ms`,
      '300 ms',
      full.listMs >= 0 && full.listMs <= 300,
    );
    line(
      `  longest task while the delta ran (${full.tasksDuringDelta.count} over 50 ms)`,
      `${full.tasksDuringDelta.longest.toFixed(0)} ms`,
      '50 ms',
      full.tasksDuringDelta.longest <= 50,
    );
    line('  delta of 200 batches finished after', `${full.deltaMs.toFixed(0)} ms`, '-', true);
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
