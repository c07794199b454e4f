// The WebAssembly build, called from Node through the binding script, against JSON.parse plus
// JSON.stringify of the same 10 MB array of folder-report-like elements (the floor for any
// script implementation). Target: at most 2 x that time; aim: 1.5 x.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const engineDir = resolve(root, 'build/wasm/engine');
const engine = await import(pathToFileURL(resolve(engineDir, 'plenx_engine.js')).href);
await engine.default(readFileSync(resolve(engineDir, 'plenx_engine_bg.wasm')));

// The same items as the native benchmark, keys in the order the element writer uses.
function item(i) {
  return {
    _tagName: 'folderReport',
    _children: [
      { _tagName: 'E-From', _text: `jane.doe${i}@example.com`, realName: 'Doe, Jane' },
      { _tagName: 'E-To', _text: 'team@example.com' },
      { _tagName: 'Subject', _text: `Quarterly report – draft ${i} für alle` },
      { _tagName: 'INTERNALDATE', _text: '20260118T191547Z', localTime: '20260118T201547' },
      { _tagName: 'SIZE', _text: String(1000 + i * 7) },
      { _tagName: 'FLAGS', _text: '(Seen,$Label1)' },
      { _tagName: 'Content-Type', _text: `multipart/mixed; boundary="b${i}"` },
    ],
    UID: String(i),
    mode: 'added',
  };
}

const items = [];
for (let size = 0; size < 10 * 1024 * 1024; ) {
  const it = item(items.length);
  items.push(it);
  size += JSON.stringify(it).length + 1;
}
const text = JSON.stringify({ _tagName: 'folderBrowse', _children: items });
const megabytes = Buffer.byteLength(text) / (1024 * 1024);

if (engine.findNode(text, 'folderBrowse') !== text) {
  console.error('findNode did not give the text back');
  process.exit(1);
}

function best(runs, fn) {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn();
    min = Math.min(min, performance.now() - t);
  }
  return min;
}

let sink = 0;
const runs = 7;
best(2, () => (sink += JSON.stringify(JSON.parse(text)).length));
best(2, () => (sink += engine.findNode(text, 'folderBrowse').length));
const script = best(runs, () => (sink += JSON.stringify(JSON.parse(text)).length));
const wasm = best(runs, () => (sink += engine.findNode(text, 'folderBrowse').length));
const ratio = wasm / script;
const fmt = (ms) => `${ms.toFixed(1)} ms (${((megabytes / ms) * 1000).toFixed(0)} MB/s)`;
console.log(`engine wasm read+write, ${megabytes.toFixed(1)} MB of elements`);
console.log(`  JSON.parse + JSON.stringify: ${fmt(script)}`);
console.log(`  findNode through the binding: ${fmt(wasm)}`);
console.log(`  ratio: ${ratio.toFixed(2)} x (target <= 2.0, aim 1.5)${ratio <= 2 ? '' : '  ABOVE TARGET'}`);
if (sink === 0) console.log('');
