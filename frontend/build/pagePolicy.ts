// The Content-Security-Policy of the app's pages, written into index.html at build time so the
// desktop window and a browser (the test server serving the built interface) get the same one.
//
// - Scripts come from the page's own origin only, plus WebAssembly compilation for the engine
//   and the SQLite module, plus the message frame's click script by its hash: a frame filled
//   through srcdoc obeys this policy as well as its own.
// - No plug-ins, no <base> (also not in a message frame, which inherits this policy: its links
//   must be absolute when its document is built).
// - Frames: the message frame (srcdoc, which no frame-src source governs) and the office
//   document server, whose address the groupware server names at run time: any https origin,
//   and the local one on port 9980.
// - Connections to web and socket addresses, the page's own resources and in-memory data; the
//   desktop window lets app pages read other origins' answers, which must not reach local files.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve, dirname } from 'node:path';
import type { Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

/** The one script a message frame runs; the policy admits it by the hash of this file. */
export const MESSAGE_FRAME_SCRIPT_FILE = resolve(here, '../frame/click.js');

/** The CSP source expression of an inline script with this exact text ("sha256-…"). */
export function scriptHash(source: string): string {
  return 'sha256-' + createHash('sha256').update(source, 'utf8').digest('base64');
}

/** The hash of the message frame's click script, or undefined while the interface has none. */
export function messageFrameScriptHash(): string | undefined {
  if (!existsSync(MESSAGE_FRAME_SCRIPT_FILE)) return undefined;
  return scriptHash(readFileSync(MESSAGE_FRAME_SCRIPT_FILE, 'utf8'));
}

export function appPagePolicy(): string {
  const clickScript = messageFrameScriptHash();
  return [
    `script-src 'self' 'wasm-unsafe-eval'${clickScript ? ` '${clickScript}'` : ''}`,
    "object-src 'none'",
    "base-uri 'none'",
    'frame-src https: http://localhost:9980 http://127.0.0.1:9980',
    "connect-src 'self' http: https: ws: wss: blob: data:",
  ].join('; ');
}

/** Puts the policy right after the character set, before anything it governs. */
export function pagePolicy(): Plugin {
  return {
    name: 'plenx-page-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const meta = `<meta http-equiv="Content-Security-Policy" content="${appPagePolicy()}" />`;
        const out = html.replace(/<meta charset="[^"]*" \/>/i, (charset) => `${charset}\n    ${meta}`);
        if (out === html) throw new Error('index.html has no <meta charset> to put the policy after');
        return out;
      },
    },
  };
}
