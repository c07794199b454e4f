// What the interface benchmarks share: building a benchmark page with Vite into a folder the
// test server serves, beside the engine build, and printing a figure beside its target.

import { copyFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type PluginOption } from 'vite';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

/** Builds frontend/bench/<page>.html into `outDir` as its index.html, with the engine's files. */
export async function buildBenchPage(
  page: string,
  outDir: string,
  plugins: PluginOption[] = [],
): Promise<void> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: resolve(root, 'frontend/bench'),
    base: './',
    plugins,
    define: { __PLENX_VERSION__: JSON.stringify('bench') },
    build: {
      outDir,
      emptyOutDir: true,
      modulePreload: false,
      target: 'es2022',
      rollupOptions: {
        input: { index: resolve(root, `frontend/bench/${page}.html`) },
        // The engine loader finds its files beside the script named app.js.
        output: { entryFileNames: 'app.js', chunkFileNames: '[name].js', assetFileNames: '[name][extname]' },
      },
    },
  });
  copyFileSync(resolve(outDir, `${page}.html`), resolve(outDir, 'index.html'));
  for (const file of ['plenx_engine.js', 'plenx_engine_bg.wasm']) {
    copyFileSync(resolve(root, 'build/wasm/engine', file), resolve(outDir, file));
  }
}

export function line(name: string, value: string, target: string, ok: boolean): void {
  console.log(
    `${name.padEnd(58)} ${value.padStart(12)}   target ${target.padEnd(10)} ${ok ? 'ok' : 'MISSED'}`,
  );
}
