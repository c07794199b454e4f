// Builds a page of harness/ (cache.html, dragdrop.html) with the interface's own build settings
// into a temporary folder that the test server serves at its origin.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { repoRoot } from './browser';

export function buildCacheHarness(): Promise<string> {
  return buildHarness('cache');
}

export async function buildHarness(name: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), `plenx-${name}-page-`));
  const root = resolve(repoRoot, 'e2e/harness');
  await build({
    configFile: resolve(repoRoot, 'frontend/vite.config.ts'),
    root,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { index: resolve(root, `${name}.html`) } } },
  });
  return outDir;
}
