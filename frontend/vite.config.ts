import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';
import { framePolicy } from './build/framePolicy';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve, dirname } from 'node:path';
import { versionDefines } from './build/productVersion';
import { pagePolicy } from './build/pagePolicy';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');

// Files the page loads by relative path that are not part of the module graph: the calendar
// grid's global bundle (a classic script), the engine's three build outputs, and the SQLite
// engine of the local search index (its loader script and compiled module, loaded on first use).
function shippedFiles(): Plugin {
  const files: Array<[string, string]> = [
    ['calendar-grid.min.js', resolve(root, 'node_modules/fullcalendar/index.global.min.js')],
    ['plenx_engine.js', resolve(root, 'build/wasm/engine/plenx_engine.js')],
    ['plenx_engine_bg.wasm', resolve(root, 'build/wasm/engine/plenx_engine_bg.wasm')],
    ['plenx_engine.d.ts', resolve(root, 'build/wasm/engine/plenx_engine.d.ts')],
    ['sqlite-loader.js', resolve(root, 'node_modules/sql.js/dist/sql-wasm.js')],
    ['sqlite-engine.bin', resolve(root, 'node_modules/sql.js/dist/sql-wasm.wasm')],
  ];
  return {
    name: 'plenx-shipped-files',
    apply: 'build',
    generateBundle() {
      for (const [fileName, from] of files) {
        if (!existsSync(from)) {
          if (fileName.startsWith('plenx_engine')) continue; // engine not built yet
          this.error(`missing ${from}`);
        }
        this.emitFile({ type: 'asset', fileName, source: readFileSync(from) });
      }
    },
    // The page must load the grid script, then the entry module, then the style sheet. The grid
    // script is deferred, so it does not hold up parsing and still runs before the module.
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const css = html.match(/\s*<link rel="stylesheet"[^>]*>/g) ?? [];
        const mod = html.match(/\s*<script type="module"[^>]*><\/script>/g) ?? [];
        for (const tag of [...css, ...mod]) html = html.replace(tag, '');
        const tail = [...mod, ...css].map((t) => '    ' + t.trim()).join('\n');
        return html.replace(
          /(\s*)<script (?:defer )?src="\.\/calendar-grid\.min\.js"><\/script>/,
          (m) => `${m}\n${tail}`,
        );
      },
    },
  };
}

export default defineConfig({
  root: here,
  base: './',
  publicDir: resolve(here, 'public'),
  plugins: [vue(), tailwindcss(), framePolicy(), shippedFiles(), pagePolicy()],
  define: versionDefines(),
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      input: { index: resolve(here, 'index.html') },
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: '[name].js',
        assetFileNames: '[name][extname]',
      },
    },
  },
});
