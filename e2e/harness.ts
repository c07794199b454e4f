// The cache page (harness/cache.html): built with the interface's own build settings into a
// temporary folder that the test server serves at its origin, opened in a tab, and driven there.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { repoRoot } from './browser';
import type { CacheHarness } from './harness/cache';

export async function buildCacheHarness(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), 'plenx-cache-page-'));
  const root = resolve(repoRoot, 'e2e/harness');
  await build({
    configFile: resolve(repoRoot, 'frontend/vite.config.ts'),
    root,
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { index: resolve(root, 'cache.html') } } },
  });
  return outDir;
}

/** Loads the cache page of the server and waits until its modules are there. */
export async function openCachePage(page: Page, serverUrl: string): Promise<void> {
  await page.goto(serverUrl + '/cache.html');
  await page.waitForFunction(() => 'harness' in window);
}

/** Runs a function in the page with its cache modules; the function travels as its source. */
export function inPage<T, A = undefined>(
  page: Page,
  fn: (h: CacheHarness, arg: A) => T | Promise<T>,
  arg?: A,
): Promise<T> {
  return page.evaluate(
    ({ source, arg }) => {
      const h = (window as unknown as { harness: CacheHarness }).harness;
      const run = new Function('h', 'arg', `return (${source})(h, arg)`) as (
        h: CacheHarness,
        a: unknown,
      ) => T;
      return run(h, arg);
    },
    { source: fn.toString(), arg },
  ) as Promise<T>;
}
