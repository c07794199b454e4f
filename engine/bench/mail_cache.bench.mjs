// Threads and the mail index cache in the WebAssembly build, called from Node through the
// binding script, on the same messages as mail_cache_bench (see mail_workloads.h): building
// threads, indexing in synchronisation batches of 500, a text search over all folders, writing
// and reading the cache file, and the engine's memory for the indexed messages.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const engineDir = resolve(root, 'build/wasm/engine');
const bindingUrl = pathToFileURL(resolve(engineDir, 'plenx_engine.js')).href;
const moduleBytes = readFileSync(resolve(engineDir, 'plenx_engine_bg.wasm'));

// A fresh engine instance (a query string makes Node load the binding module anew), so every
// memory figure starts from an empty store. The binding keeps its instance to itself; catching
// it on the way through WebAssembly.instantiate gives the size of its linear memory.
let instances = 0;
const instantiate = WebAssembly.instantiate;
async function freshEngine() {
  const engine = await import(`${bindingUrl}?instance=${instances++}`);
  let memory = null;
  WebAssembly.instantiate = async (...args) => {
    const made = await instantiate(...args);
    memory = (made.instance ?? made).exports.memory;
    return made;
  };
  try {
    await engine.default(moduleBytes);
  } finally {
    WebAssembly.instantiate = instantiate;
  }
  return { ...engine, memoryBytes: () => memory.buffer.byteLength };
}

const pad2 = (n) => String(n).padStart(2, '0');

function emailDate(i) {
  const day = Math.floor(i / 288);
  const minute = (287 - (i % 288)) * 5;
  const year = 2026 - Math.floor(day / 360);
  const month = 12 - Math.floor((day % 360) / 30);
  const dom = 30 - (day % 30);
  return (
    `${year}-${pad2(month === 12 ? 6 : month)}-${pad2(dom === 0 ? 1 : dom)}T` +
    `${pad2(Math.floor(minute / 60))}:${pad2(minute % 60)}:00`
  );
}

function emailRecord(i, n) {
  const who = i % 500;
  const subject = i % 200 === 0 ? `Quarterly figures ${i}` : `Re: Project ${i % (n / 4)} status`;
  return (
    `{"uid":"${i}","folder":"Folder ${i % 10}","from":"Person ${who} <person${who}@example.com>",` +
    `"to":"Anna Example <anna@example.com>","subject":"${subject}","date":"${emailDate(i)}",` +
    `"size":${1000 + (i % 90000)},"flags":[${i % 7 ? '"Seen"' : ''}],` +
    `"hasAttachment":${i % 11 ? 'false' : 'true'},"read":${i % 7 ? 'true' : 'false'},"flagged":false}`
  );
}

function emailList(from, to, n) {
  const parts = [];
  for (let i = from; i < to; i++) parts.push(emailRecord(i, n));
  return `[${parts.join(',')}]`;
}

// Milliseconds per call: a warm-up, then calls for about a second (at least three).
function timePerCall(fn) {
  fn();
  let calls = 0;
  const start = performance.now();
  let now = start;
  while (now - start < 1000 || calls < 3) {
    fn();
    calls++;
    now = performance.now();
  }
  return (now - start) / calls;
}

const BATCH = 500;

function indexAll(engine, batches) {
  engine.cacheInit('anna@example.com');
  batches.forEach((batch, b) => engine.cacheIndexAndStore(batch, `Folder ${b % 10}`, ''));
}

const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
const line = (what, n, ms, extra = '') =>
  console.log(
    `${what.padEnd(34)} ${String(n).padStart(7)} messages  ${ms.toFixed(1).padStart(8)} ms  ${extra}`,
  );

console.log('Threads and mail index cache, WebAssembly build in Node ' + process.version);
for (const n of [10000, 100000]) {
  const engine = await freshEngine();
  const all = emailList(0, n, n);
  const batches = [];
  for (let from = 0; from < n; from += BATCH)
    batches.push(emailList(from, Math.min(n, from + BATCH), n));

  // The first call of a fresh engine also grows its memory; it is what a session meets once.
  let started = performance.now();
  const threads = engine.buildThreads(all);
  line('buildThreads, first call', n, performance.now() - started);
  if (threads.length < all.length) throw new Error('buildThreads gave a short answer');
  line(
    'buildThreads',
    n,
    timePerCall(() => engine.buildThreads(all)),
    `input ${mib(all.length)} MiB`,
  );

  line(
    'cacheIndexAndStore (batches of 500)',
    n,
    timePerCall(() => indexAll(engine, batches)),
  );

  const hits = JSON.parse(engine.cacheSearch('{"query":"quarterly"}'));
  if (hits.total !== n / 200) throw new Error(`cacheSearch found ${hits.total}`);
  line(
    'cacheSearch, text over all folders',
    n,
    timePerCall(() => engine.cacheSearch('{"query":"quarterly"}')),
    `${hits.total} hits`,
  );

  const file = engine.cacheExportJson();
  const cold = await freshEngine();
  started = performance.now();
  if (!cold.cacheLoadFromJson(file)) throw new Error('cacheLoadFromJson refused the file');
  const firstLoad = performance.now() - started;
  line(
    'cacheLoadFromJson, first call',
    n,
    firstLoad,
    `file ${mib(file.length)} MiB` +
      (n === 100000 ? ` (target < 1000 ms)${firstLoad < 1000 ? '' : '  ABOVE TARGET'}` : ''),
  );
  line(
    'cacheExportJson',
    n,
    timePerCall(() => engine.cacheExportJson()),
    `file ${mib(file.length)} MiB`,
  );
  line(
    'cacheLoadFromJson',
    n,
    timePerCall(() => {
      if (!engine.cacheLoadFromJson(file))
        throw new Error('cacheLoadFromJson refused its own file');
    }),
    `file ${mib(file.length)} MiB`,
  );
}

// Memory: the module's linear memory after indexing, in a fresh instance each (it never
// shrinks, so it also holds the largest batch's scratch space).
for (const n of [10000, 100000]) {
  const engine = await freshEngine();
  const batches = [];
  for (let from = 0; from < n; from += BATCH)
    batches.push(emailList(from, Math.min(n, from + BATCH), n));
  indexAll(engine, batches);
  const indexed = engine.memoryBytes();
  const stats = JSON.parse(engine.cacheGetStats());
  if (stats.emailCount !== n) throw new Error(`indexed ${stats.emailCount}`);
  const file = engine.cacheExportJson();
  engine.cacheShutdown();
  const engine2 = await freshEngine();
  engine2.cacheLoadFromJson(file);
  const loaded = engine2.memoryBytes();
  // The file's own text is in the engine's memory while it is read, so it counts here.
  const target = n === 100000 ? 145 * 1024 * 1024 : Infinity;
  console.log(
    `${'engine memory, indexed'.padEnd(34)} ${String(n).padStart(7)} messages  ` +
      `${mib(indexed)} MiB after indexing, ${mib(loaded)} MiB after loading the ` +
      `${mib(file.length)} MiB file` +
      (n === 100000
        ? ` (target: clearly under 150 MiB, at most 145)${loaded <= target ? '' : '  ABOVE TARGET'}`
        : ''),
  );
}
