// Composer benchmark in Chromium: opening a reply to and a forward of a message with a 1 MB HTML
// body (how soon the editor is ready), and typing into each (how soon each key is painted, on
// average). Prints each figure beside its target.
//
// The page (composerPage.ts) is built with Vite into build/bench/composer and served by the
// test server.

import { copyFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';
import type { Page } from 'playwright-core';
import { startTestServer } from '../../test-server/src/index';
import { launchChromium } from '../../e2e/browser';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const outDir = resolve(root, 'build/bench/composer');
const READY_TARGET_MS = 300;
const KEY_TARGET_MS = 16;
const KEYS = 'The quick brown fox jumps over the lazy dog. '.repeat(3);

async function buildPage(): Promise<void> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: resolve(root, 'frontend/bench'),
    base: './',
    plugins: [vue(), tailwindcss()],
    build: {
      outDir,
      emptyOutDir: true,
      modulePreload: false,
      target: 'es2022',
      rollupOptions: {
        input: { index: resolve(root, 'frontend/bench/composer.html') },
        // The engine loader finds its files beside the script named app.js.
        output: { entryFileNames: 'app.js', chunkFileNames: '[name].js', assetFileNames: '[name][extname]' },
      },
    },
  });
  copyFileSync(resolve(outDir, 'composer.html'), resolve(outDir, 'index.html'));
  for (const file of ['plenx_engine.js', 'plenx_engine_bg.wasm']) {
    copyFileSync(resolve(root, 'build/wasm/engine', file), resolve(outDir, file));
  }
}

interface Bench {
  start(): Promise<void>;
  open(kind: 'reply' | 'forward'): Promise<{ readyMs: number; bodyBytes: number }>;
  takeSamples(): number[];
}

function line(name: string, value: number, target: number): void {
  const verdict = value <= target ? 'within' : 'ABOVE';
  console.log(`composer: ${name}: ${value.toFixed(1)} ms (target ${target} ms, ${verdict})`);
}

async function typeInto(page: Page): Promise<number> {
  await page.locator('[data-role=editor-content]').click();
  await page.keyboard.press('Control+End');
  await page.evaluate(() => (window as unknown as { composerBench: Bench }).composerBench.takeSamples());
  await page.keyboard.type(KEYS, { delay: 20 });
  await page.waitForTimeout(100);
  const samples = await page.evaluate(() =>
    (window as unknown as { composerBench: Bench }).composerBench.takeSamples(),
  );
  return samples.reduce((a, b) => a + b, 0) / Math.max(1, samples.length);
}

async function main(): Promise<void> {
  await buildPage();
  const server = await startTestServer({ interfaceDir: outDir });
  const browser = await launchChromium();
  try {
    for (const kind of ['reply', 'forward'] as const) {
      const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
      await page.goto(server.url + '/');
      await page.waitForFunction(() => 'composerBench' in window);
      await page.evaluate(() => (window as unknown as { composerBench: Bench }).composerBench.start());
      // The first opening also compiles the code; the figure is the second.
      await page.evaluate((k) => (window as unknown as { composerBench: Bench }).composerBench.open(k), kind);
      const opened = await page.evaluate(
        (k) => (window as unknown as { composerBench: Bench }).composerBench.open(k),
        kind,
      );
      line(
        `${kind} to a ${Math.round(opened.bodyBytes / 1000)} kB HTML message, editor ready`,
        opened.readyMs,
        READY_TARGET_MS,
      );
      line(`${kind}: each keystroke painted, on average`, await typeInto(page), KEY_TARGET_MS);
      await page.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
