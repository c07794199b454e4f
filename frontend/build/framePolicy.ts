// Build step of the message frame's script policy. The click script is read from its one
// source file and its SHA-256 hash is computed here, at build time, into the module
// "virtual:frame-policy" that the frame and the app page's own policy both read, and into
// "page-policy.json" beside the built page for the shell, which sends the app pages' policy.
// A frame filled through srcdoc obeys its parent's policy as well as its own, so the page's
// policy has to admit the click script by the same hash.

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
export const CLICK_SCRIPT_FILE = resolve(here, '../frame/click.js');

const VIRTUAL_ID = 'virtual:frame-policy';
const RESOLVED_ID = '\0' + VIRTUAL_ID;

/** Script sources of the app pages: their own scripts, the engine's compile, the click script. */
export function pageScriptSources(clickHash: string): string {
  return `'self' 'wasm-unsafe-eval' '${clickHash}'`;
}

export function readClickScript(): { script: string; hash: string } {
  const script = readFileSync(CLICK_SCRIPT_FILE, 'utf8');
  const hash = 'sha256-' + createHash('sha256').update(script, 'utf8').digest('base64');
  return { script, hash };
}

export function framePolicy(): Plugin {
  return {
    name: 'plenx-frame-policy',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      this.addWatchFile(CLICK_SCRIPT_FILE);
      const { script, hash } = readClickScript();
      return [
        `export const FRAME_CLICK_SCRIPT = ${JSON.stringify(script)};`,
        `export const FRAME_CLICK_SCRIPT_HASH = ${JSON.stringify(hash)};`,
        `export const PAGE_SCRIPT_SOURCES = ${JSON.stringify(pageScriptSources(hash))};`,
      ].join('\n');
    },
    generateBundle() {
      const { hash } = readClickScript();
      this.emitFile({
        type: 'asset',
        fileName: 'page-policy.json',
        source: JSON.stringify({ clickScriptHash: hash, scriptSrc: pageScriptSources(hash) }, null, 2) + '\n',
      });
    },
  };
}
