// Build step of the message frame: the one click script the frame runs, and its hash, into
// the module "virtual:frame-policy" that the frame's document is built from. The hash is the
// one the app pages' policy admits (pagePolicy.ts reads the same file the same way): a frame
// filled through srcdoc obeys its parent's policy as well as its own.

import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { MESSAGE_FRAME_SCRIPT_FILE, scriptHash } from './pagePolicy';

const VIRTUAL_ID = 'virtual:frame-policy';
const RESOLVED_ID = '\0' + VIRTUAL_ID;

export function framePolicy(): Plugin {
  return {
    name: 'plenx-frame-policy',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      this.addWatchFile(MESSAGE_FRAME_SCRIPT_FILE);
      const script = readFileSync(MESSAGE_FRAME_SCRIPT_FILE, 'utf8');
      return [
        `export const FRAME_CLICK_SCRIPT = ${JSON.stringify(script)};`,
        `export const FRAME_CLICK_SCRIPT_HASH = ${JSON.stringify(scriptHash(script))};`,
      ].join('\n');
    },
  };
}
