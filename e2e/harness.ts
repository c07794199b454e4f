// The pages of harness/ (cache.html, dragdrop.html): built with the interface's own build
// settings into a temporary folder that the test server serves at its origin, opened in a tab,
// and driven there through the `window.harness` each page hands over.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { repoRoot } from './browser';
import type { CacheHarness } from './harness/cache';

export function buildCacheHarness(): Promise<string> {
  return buildHarness('cache');
}

export async function buildHarness(name: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), `plenx-${name}-page-`));
  const root = resolve(repoRoot, 'e2e/harness');
  await build({
    configFile: resolve(repoRoot, 'frontend/vite.config.ts'),
    root,
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { index: resolve(root, `${name}.html`) } } },
  });
  return outDir;
}

/** Loads a harness page of the server and waits until its modules are there. */
export async function openHarnessPage(page: Page, serverUrl: string, name: string): Promise<void> {
  await page.goto(`${serverUrl}/${name}.html`);
  await page.waitForFunction(() => 'harness' in window);
}

/** Loads the cache page of the server and waits until its modules are there. */
export function openCachePage(page: Page, serverUrl: string): Promise<void> {
  return openHarnessPage(page, serverUrl, 'cache');
}

/**
 * Runs a function in the page with its harness (the cache page's unless the function's
 * parameter names another); the function travels as its source.
 */
export function inPage<T, A = undefined, H = CacheHarness>(
  page: Page,
  fn: (h: H, arg: A) => T | Promise<T>,
  arg?: A,
): Promise<T> {
  return page.evaluate(
    ({ source, arg }) => {
      const h = (window as unknown as { harness: H }).harness;
      const run = new Function('h', 'arg', `return (${source})(h, arg)`) as (h: H, a: unknown) => T;
      return run(h, arg);
    },
    { source: fn.toString(), arg },
  ) as Promise<T>;
}
