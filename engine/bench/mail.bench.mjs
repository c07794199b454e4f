// The mail engine's two heavy calls in the WebAssembly build, called from Node through the
// binding script: parseEmailSummaries over a folder report of 10,000 items and parseFullEmail
// over one opened message of about 5 MB, each against JSON.parse of the same argument text (what
// a script implementation would have to do before any work of its own). The inputs mirror
// engine/bench/mail_bench.cpp.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const engineDir = resolve(root, 'build/wasm/engine');
const engine = await import(pathToFileURL(resolve(engineDir, 'plenx_engine.js')).href);
await engine.default(readFileSync(resolve(engineDir, 'plenx_engine_bg.wasm')));

const el = (tag, text, attrs = {}, children) => {
  const e = { _tagName: tag };
  if (text) e._text = text;
  if (children) e._children = children;
  return Object.assign(e, attrs);
};
const mime = (type, subtype, text, attrs = {}, children) =>
  el('MIME', text, { type, subtype, ...attrs }, children);

function summaryItem(i) {
  return el('folderReport', undefined, { UID: String(i), mode: 'added' }, [
    el('E-From', `jane.doe${i}@example.com`, { realName: 'Doe, Jane' }),
    el('E-To', 'team@example.com'),
    el('E-To', 'anna@example.com', { realName: 'Anna Berg' }),
    el('E-Cc', `carl${i}@example.org`),
    el('Subject', `Quarterly report – draft ${i} für alle`),
    el('INTERNALDATE', '20260118T191547Z', { localTime: '20260118T201547' }),
    el('SIZE', String(1000 + i * 7)),
    el('FLAGS', i % 3 ? '(Seen, $Label1)' : '(Flagged, -Seen)'),
    el('Content-Type', `multipart/mixed; boundary="b${i}"`),
  ]);
}

const repeatTo = (unit, bytes) => unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit)));

function headers(subject, recipients) {
  const list = [el('From', 'jane@example.com', { realName: 'Doe, Jane' })];
  for (let i = 0; i < recipients; i++) {
    list.push(el(i % 3 ? 'To' : 'Cc', `user${i}@example.com`, { realName: `User ${i}` }));
  }
  list.push(el('Subject', subject), el('Date', '20260118T201547'), el('Message-ID', '<m1@example.com>'));
  return list;
}

const alternative = (plainBytes, htmlBytes) =>
  mime('multipart', 'alternative', undefined, {}, [
    mime('text', 'plain', repeatTo('Grüße, "Anna" – line of text.\n', plainBytes)),
    mime('text', 'html', repeatTo('<p>Grüße, <b>"Anna"</b> – line of text.</p>\n', htmlBytes)),
  ]);

function parts(count, prefix) {
  const list = [];
  for (let i = 0; i < count; i++) {
    const attrs = { partID: `${prefix}${i}`, estimatedSize: String(4096 + i) };
    if (i % 4) {
      Object.assign(attrs, { disposition: 'attachment', 'Disposition-filename': `Bericht ${i}.pdf` });
      list.push(mime('application', 'pdf', undefined, attrs));
    } else {
      Object.assign(attrs, { contentID: `img${i}@example.com`, 'Type-name': `image${i}.png` });
      list.push(mime('image', 'png', undefined, attrs));
    }
  }
  return list;
}

function messageTree() {
  const inner = el('EMail', undefined, {}, [
    ...headers('Original offer', 10),
    mime('multipart', 'mixed', undefined, {}, [alternative(400 * 1024, 800 * 1024), ...parts(40, '2.')]),
  ]);
  const mixed = mime('multipart', 'mixed', undefined, {}, [
    alternative(1200 * 1024, 2600 * 1024),
    ...parts(300, ''),
    mime('message', 'rfc822', undefined, { partID: '3' }, [inner]),
  ]);
  const mail = el('EMail', undefined, {}, [...headers('Fwd: Original offer', 40), mixed]);
  return [el('folderMessage', undefined, { SIZE: '5300000' }, [mail])];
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
function measure(title, text, items, call, check) {
  if (!check(call())) {
    console.error(`${title}: unexpected result`);
    process.exit(1);
  }
  best(2, () => (sink += JSON.parse(text).length));
  best(2, () => (sink += call().length));
  const script = best(7, () => (sink += JSON.parse(text).length));
  const wasm = best(7, () => (sink += call().length));
  const mb = Buffer.byteLength(text) / (1024 * 1024);
  console.log(`${title} (${mb.toFixed(1)} MB argument)`);
  console.log(`  JSON.parse of the argument: ${script.toFixed(1)} ms`);
  console.log(
    `  engine wasm: ${wasm.toFixed(1)} ms, ${((items / wasm) * 1000).toFixed(0)} items/s, ` +
      `${((mb / wasm) * 1000).toFixed(0)} MB/s`,
  );
  // What crossing the boundary would cost by itself if every byte of the result were decoded:
  // the argument copied in as UTF-8 and the whole result decoded back, with no engine work
  // between. (The binding takes the long texts the engine copied from the argument out of the
  // argument's own text instead.)
  const result = new TextEncoder().encode(call());
  const room = new Uint8Array(Buffer.byteLength(text));
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const boundary = best(7, () => {
    encoder.encodeInto(text, room);
    sink += decoder.decode(result).length;
  });
  console.log(
    `  the boundary alone (argument in, whole result decoded): ${boundary.toFixed(1)} ms, ` +
      `${(boundary / script).toFixed(2)} x JSON.parse`,
  );
  const ratio = wasm / script;
  console.log(
    `  ratio to JSON.parse: ${ratio.toFixed(2)} x (target <= 2.0)${ratio <= 2 ? '' : '  ABOVE TARGET'}`,
  );
}

const report = JSON.stringify(Array.from({ length: 10000 }, (_, i) => summaryItem(i)));
measure('parseEmailSummaries, 10,000 folder-report items', report, 10000,
  () => engine.parseEmailSummaries(report, 'INBOX'),
  (out) => JSON.parse(out).length === 10000);

const tree = JSON.stringify(messageTree());
measure('parseFullEmail, one message tree', tree, 1,
  () => engine.parseFullEmail(tree, 'INBOX', '1'),
  (out) => JSON.parse(out).attachments.length === 301);
if (sink === 0) console.log('');
