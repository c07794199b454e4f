// Benchmarks of the web cache in Chromium (run by scripts/bench.sh, never by the tests):
//  - an offline synchronisation of a 10,000-message folder from the test server into the caches:
//    messages per second, and the client's share of the time (everything but the server's own
//    work on the requests; target under a third);
//  - reading the 10,000 cached summaries back from IndexedDB (target under 300 ms).
import { performance } from 'node:perf_hooks';
import { startTestServer, type RequestHandler } from '../test-server/src/index';
import { launchChromium, openTab } from './browser';
import { buildCacheHarness, inPage, openCachePage } from './harness';

const MESSAGES = 10_000;
const PASSWORD = 'bench';
const READS = 5;
// The pause between two batches of the synchronisation (services/cacheSync.ts).
const PAUSE_MS = 10;

const page = await buildCacheHarness();
const server = await startTestServer({
  interfaceDir: page,
  accounts: [
    { userName: 'bench', password: PASSWORD, data: { prefs: { CacheSettings: '{"enabled":true}' } } },
  ],
});
const start = Date.now() - MESSAGES * 60_000;
for (let i = 0; i < MESSAGES; i++) {
  server.mail.deliver('bench', 'INBOX', {
    from: { name: `Sender ${i % 97}`, address: `sender${i % 97}@example.com` },
    to: 'bench@example.com',
    subject: `Quarterly report – draft ${i} für alle`,
    text: `Body ${i}`,
    date: new Date(start + i * 60_000),
  });
}

// The server's own time on the synchronisation's requests.
let serverMs = 0;
let batches = 0;
for (const name of ['mailboxSync', 'folderOpen']) {
  const original = server.handlers.get(name)!;
  const timed: RequestHandler = async (ctx) => {
    if (name === 'mailboxSync') batches++;
    const began = performance.now();
    try {
      return await original.handle(ctx);
    } finally {
      serverMs += performance.now() - began;
    }
  };
  server.handlers.register(name, timed, original);
}

const browser = await launchChromium();
try {
  const tab = await openTab(browser);
  const { page: tabPage } = tab;
  const load = () => openCachePage(tabPage, server.url);

  await load();
  const failure = await inPage(tabPage, (h, pw) => h.signIn('bench', pw), PASSWORD);
  if (failure) throw new Error(`sign-in failed: ${failure}`);
  const sync = await inPage(tabPage, async (h) => {
    const began = performance.now();
    await h.cacheSync.startCacheSync('INBOX', 'all');
    return {
      ms: performance.now() - began,
      progress: { ...h.cacheSync.getCacheSyncProgress() },
    };
  });
  if (sync.progress.status !== 'complete' || sync.progress.completedEmails !== MESSAGES) {
    throw new Error(`synchronisation ended ${sync.progress.status}: ${sync.progress.error ?? ''}`);
  }
  const clientShare = (sync.ms - serverMs) / sync.ms;
  console.log(
    `cache sync: ${MESSAGES} messages in ${sync.ms.toFixed(0)} ms, ` +
      `${((MESSAGES / sync.ms) * 1000).toFixed(0)} messages/s; server ${serverMs.toFixed(0)} ms, ` +
      `client share ${(clientShare * 100).toFixed(1)} % (target < 33.3 %)`,
  );
  // The synchronisation waits 10 ms between batches, so that the page stays responsive; that
  // wait counts as the client's above, and is taken out here to show the rest of its share.
  const pausesMs = Math.max(0, batches - 1) * PAUSE_MS;
  console.log(
    `  of which ${batches - 1} pauses of ${PAUSE_MS} ms between ${batches} batches; ` +
      `client share without them ${(((sync.ms - serverMs - pausesMs) / (sync.ms - pausesMs)) * 100).toFixed(1)} %`,
  );

  // A fresh page, as after a restart: the connection opens before the reads are timed.
  await load();
  const reads = await inPage(
    tabPage,
    async (h, count) => {
      h.cacheDb.setCacheUsername('bench');
      await h.cacheDb.openCacheDb();
      const times: number[] = [];
      let summaries = 0;
      for (let i = 0; i < count; i++) {
        const began = performance.now();
        summaries = (await h.cache.getAllCachedEmails('INBOX')).length;
        times.push(performance.now() - began);
      }
      return { times, summaries };
    },
    READS,
  );
  const sorted = [...reads.times].sort((a, b) => a - b);
  console.log(
    `cache read: ${reads.summaries} summaries from IndexedDB, first ${reads.times[0]!.toFixed(0)} ms, ` +
      `median ${sorted[Math.floor(sorted.length / 2)]!.toFixed(0)} ms of ${READS} (target < 300 ms)`,
  );
  await tab.context.close();
} finally {
  await browser.close();
  await server.close();
}
