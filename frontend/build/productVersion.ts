// The product's version is written once, in the top CMakeLists.txt; the interface's build reads
// it from there so the sign-in view's product line cannot drift from the shell's.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve, dirname } from 'node:path';

const cmakeLists = resolve(dirname(fileURLToPath(import.meta.url)), '../../CMakeLists.txt');

export function productVersion(): string {
  const text = readFileSync(cmakeLists, 'utf8');
  const found = /project\(\s*plenx\b[^)]*\bVERSION\s+(\d+\.\d+\.\d+)/.exec(text);
  if (!found) throw new Error(`no project version in ${cmakeLists}`);
  return found[1];
}

// Values the bundler writes into the interface's code, for vite and vitest alike.
export function versionDefines(): Record<string, string> {
  return { __PLENX_VERSION__: JSON.stringify(productVersion()) };
}
