// Serves the built interface at the server's own origin, as the groupware server does for its
// web client: the page then signs in to the origin it came from.

import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { HttpRoute } from './routes';

const CONTENT_TYPES: Record<string, string> = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  mjs: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  json: 'application/json; charset=utf-8',
  wasm: 'application/wasm',
  png: 'image/png',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  bin: 'application/octet-stream',
  ts: 'text/plain; charset=utf-8',
};

/** File names only: the built interface has no sub-folders, so nothing else is ever looked up. */
export const INTERFACE_PATH = /^\/([A-Za-z0-9_][A-Za-z0-9._-]*)?$/;

export function interfaceRoute(dir: string): HttpRoute {
  const root = resolve(dir);
  return async ({ match }) => {
    const name = match[1] || 'index.html';
    const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
    try {
      const body = await readFile(resolve(root, name));
      return {
        status: 200,
        headers: { 'Content-Type': CONTENT_TYPES[extension] ?? 'application/octet-stream' },
        body,
      };
    } catch {
      return { status: 404, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: 'Not found' };
    }
  };
}
