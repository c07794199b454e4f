// Local index benchmark in Chromium with sql.js: a mail.db of 100,000 messages (built in the
// server's schema with sql.js in Node), loaded from IndexedDB into sql.js, then full-text
// queries over it. Prints each figure beside its target.

import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { startTestServer } from '../../test-server/src/index';
import { buildMailDbFrom } from '../../test-server/src/search/indexDb';
import { launchChromium } from '../../e2e/browser';
import { buildBenchPage, line, root } from './harness';

const outDir = resolve(root, 'build/bench/sqlite-index');
const COUNT = Number(process.env.BENCH_COUNT ?? 100_000);
const QUERY_TARGET_MS = 50;

const WORDS = (
  'angebot rechnung termin projekt bericht urlaub treffen frage antwort vertrag kunde lieferung ' +
  'budget planung entwurf freigabe prüfung straße grüße münchen berlin meeting invoice schedule ' +
  'release review deadline customer report holiday привет встреча отчёт 会議 資料 東京'
).split(' ');

function pick(seed: number, n: number): string {
  const out: string[] = [];
  let x = seed * 2654435761;
  for (let i = 0; i < n; i++) {
    x = (x ^ (x >>> 13)) * 1274126177;
    out.push(WORDS[Math.abs(x) % WORDS.length]!);
  }
  return out.join(' ');
}

async function writeDatabase(): Promise<number> {
  const rows = Array.from({ length: COUNT }, (_, i) => ({
    uid: i + 1,
    date: String(1_700_000_000 + i * 60),
    subject: pick(i, 5) + ` nr${i}`,
    sender: `sender${i % 500}@example.com`,
    recipient: 'bench@example.com',
    cc: '',
    body: pick(i + 7, 40),
    attachments: i % 10 === 0 ? `anhang${i}.pdf` : '',
    attachment_content: '',
    flags: i % 3 === 0 ? 'Seen' : '',
    size: 2000 + (i % 1000),
  }));
  const bytes = await buildMailDbFrom({ INBOX: rows });
  writeFileSync(resolve(outDir, 'bench-mail.db'), bytes);
  return bytes.length;
}

async function main(): Promise<void> {
  await buildBenchPage('sqliteIndex', outDir);
  for (const [file, from] of [
    ['sqlite-loader.js', 'node_modules/sql.js/dist/sql-wasm.js'],
    ['sqlite-engine.bin', 'node_modules/sql.js/dist/sql-wasm.wasm'],
  ] as const) {
    copyFileSync(resolve(root, from), resolve(outDir, file));
  }
  mkdirSync(outDir, { recursive: true });
  const size = await writeDatabase();
  const server = await startTestServer({ interfaceDir: outDir });
  const browser = await launchChromium();
  try {
    const page = await (await browser.newContext()).newPage();
    page.on('pageerror', (error) => console.error('[page]', error.message));
    await page.goto(server.url + '/');
    await page.waitForFunction(() => 'sqliteIndexBench' in window);
    type Bench = {
      store(): Promise<number>;
      loadEngine(): Promise<number>;
      openIndex(): Promise<{ ms: number; rows: number }>;
      search(query: string, field?: string): { ms: number; hits: number };
    };
    const call = <K extends keyof Bench>(name: K, ...args: Parameters<Bench[K]>) =>
      page.evaluate(
        ([n, a]) => {
          const b = (window as unknown as { sqliteIndexBench: Record<string, (...x: unknown[]) => unknown> })
            .sqliteIndexBench;
          return b[n as string]!(...(a as unknown[]));
        },
        [name, args] as const,
      ) as Promise<Awaited<ReturnType<Bench[K]>>>;

    await call('store');
    const engineMs = await call('loadEngine');
    line('Local index: load the SQLite engine (first use)', `${engineMs.toFixed(0)} ms`, 'info', true);
    const opened = await call('openIndex');
    line(
      `Local index: IndexedDB into sql.js, ${opened.rows.toLocaleString('en')} rows, ${(size / 1e6).toFixed(0)} MB`,
      `${opened.ms.toFixed(0)} ms`,
      'info',
      opened.rows === COUNT,
    );
    const queries: Array<[string, string?]> = [
      ['rechnung'],
      ['projekt bericht'],
      ['münchen'],
      ['привет'],
      ['東京'],
      ['invoice', 'Subject'],
      ['sender42@example.com', 'From'],
      ['nr99999'],
      ['zzzznothing'],
      ['deadline review customer'],
    ];
    const times: number[] = [];
    for (const [query, field] of queries) {
      await call('search', query, field); // warm
      const runs: number[] = [];
      for (let i = 0; i < 5; i++) runs.push((await call('search', query, field)).ms);
      times.push(runs.sort((a, b) => a - b)[2]!);
    }
    const worst = Math.max(...times);
    const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]!;
    line(
      'Local full-text search, median query (limit 500)',
      `${median.toFixed(1)} ms`,
      `< ${QUERY_TARGET_MS} ms`,
      median < QUERY_TARGET_MS,
    );
    line(
      'Local full-text search, slowest query (limit 500)',
      `${worst.toFixed(1)} ms`,
      `< ${QUERY_TARGET_MS} ms`,
      worst < QUERY_TARGET_MS,
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
