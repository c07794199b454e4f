// Response processors in the WebAssembly build, called from Node through the binding script, on
// the same replies as processors_bench (see processor_workloads.h). Prints the time per call and
// its ratio to JSON.parse of the same argument text, measured in the same run.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const engineDir = resolve(root, 'build/wasm/engine');
const engine = await import(pathToFileURL(resolve(engineDir, 'plenx_engine.js')).href);
await engine.default(readFileSync(resolve(engineDir, 'plenx_engine_bg.wasm')));

// JSON escapes are written as in the C++ generator, so both build the same text.
function prefsReply(count = 2000) {
  const parts = [];
  for (let i = 0; i < count; i++) {
    let value;
    switch (i % 5) {
      case 0: value = i % 2 ? 'YES' : 'NO'; break;
      case 1: value = String(i * 37); break;
      case 2: value = 'Europe/Berlin'; break;
      case 3: value = `\\u00c4nderung ${i} f\\u00fcr \\"Projekt\\"`; break;
      default: value = `Mit freundlichen Gr\\u00fc\\u00dfen, Abteilung ${i}. `.repeat(8);
    }
    parts.push(`{"_tagName":"Pref${i}Setting","_text":"${value}"}`);
  }
  const sorts = [];
  for (let i = 0; i < 40; i++) {
    sorts.push(`{"_tagName":"subKey","key":"Folder ${i}","_children":[{"_tagName":"subKey","key":"field","_text":"SUBJECT"},{"_tagName":"subKey","key":"order","_text":"asc"}]}`);
  }
  const books = [];
  for (let i = 0; i < 5; i++) {
    books.push(`{"_tagName":"subKey","key":"Book ${i}","_text":"ou=book${i},dc=example,dc=com"}`);
  }
  return `[{"_tagName":"prefs","_children":[${parts.join(',')},` +
    `{"_tagName":"MailboxesSort","_children":[${sorts.join(',')}]},` +
    `{"_tagName":"DirectoryBooks","_children":[${books.join(',')}]}]}]`;
}

function listingReply(count = 10000) {
  const stems = ['Report', 'invoice', '\\u00c4nderungen', 'photo', 'Zusammenfassung', 'budget',
    '\\u00c9t\\u00e9', 'notes'];
  const items = [];
  for (let i = 0; i < count; i++) {
    const k = (i * 7919) % count;
    const dir = k % 10 === 0;
    items.push(`{"_tagName":"${dir ? 'directory' : 'file'}","fileName":"${stems[k % 8]} ${k}${dir ? '' : '.pdf'}",` +
      `"size":"${(k * 1013) % 9000000}","timeModified":"2026011${k % 10}T101500"}`);
  }
  return `[${items.join(',')}]`;
}

// Milliseconds per call: a warm-up, then as many calls as fit in about a second.
function timePerCall(fn) {
  for (let i = 0; i < 5; i++) fn();
  let calls = 0;
  const start = performance.now();
  let now = start;
  while (now - start < 1000 || calls < 10) {
    fn();
    calls++;
    now = performance.now();
  }
  return (now - start) / calls;
}

const workloads = [
  ['processPrefsResponse', '2,000 preferences', prefsReply()],
  ['processListFiles', '10,000 entries', listingReply()],
];

console.log('Response processors, WebAssembly build in Node ' + process.version);
for (const [name, what, reply] of workloads) {
  const answer = engine[name](reply);
  if (answer.length < 100) throw new Error(`${name} gave a short answer: ${answer}`);
  const wasmMs = timePerCall(() => engine[name](reply));
  const parseMs = timePerCall(() => JSON.parse(reply));
  const kib = (Buffer.byteLength(reply) / 1024).toFixed(0);
  console.log(
    `${name.padEnd(22)} ${what.padEnd(18)} ${kib.padStart(5)} KiB  ` +
    `${wasmMs.toFixed(3).padStart(8)} ms/call  JSON.parse ${parseMs.toFixed(3).padStart(8)} ms  ` +
    `ratio ${(wasmMs / parseMs).toFixed(2)} (target <= 2.0)${wasmMs / parseMs <= 2 ? '' : '  ABOVE TARGET'}`,
  );
}
