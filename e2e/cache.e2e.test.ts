// The web cache database in Chromium: its stores and keys, the upgrade from an older version,
// per-user records, the attachment limit, clearing, and an offline synchronisation shown by the
// progress bar, then read back after a restart without the server. The page is the cache
// modules of the interface with the real engine (harness/cache.ts), served by the test server.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { closeCheckedTabs, launchChromium, openTab, type Tab } from './browser';
import { buildCacheHarness, inPage, openCachePage } from './harness';

const PASSWORD = 'cache e2e & <pw>';
const STORES = ['attachments', 'emailContent', 'emailIndex', 'emails', 'folderMeta', 'offlineQueue'];
const ENABLED = JSON.stringify({ enabled: true, folders: ['INBOX'] });

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  const page = await buildCacheHarness();
  server = await startTestServer({
    interfaceDir: page,
    pollSecondMs: 50,
    accounts: ['anna', 'bert', 'carla'].map((userName) => ({
      userName,
      password: PASSWORD,
      data: { prefs: { CacheSettings: ENABLED } },
    })),
  });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await closeCheckedTabs(tabs);
  server.faults.clear();
});

async function open(options: { desktop?: boolean; tab?: Tab } = {}): Promise<Page> {
  const tab = options.tab ?? (await openTab(browser));
  if (!options.tab) tabs.push(tab);
  if (options.desktop) await tab.context.addInitScript(() => Object.assign(window, { PLENX_DESKTOP: true }));
  await openCachePage(tab.page, server.url);
  return tab.page;
}

const summary = (uid: number) => ({
  uid: String(uid),
  folder: 'INBOX',
  from: `s${uid}@example.com`,
  to: 'anna@example.com',
  subject: `Message ${uid}`,
  date: new Date(Date.UTC(2026, 0, 1, 0, uid)).toISOString(),
  size: uid,
  flags: [],
  hasAttachment: false,
  read: false,
  flagged: false,
});

describe('the cache database', () => {
  it('has the six stores with their keys and indexes', async () => {
    const page = await open();
    const layout = await inPage(page, async (h) => {
      const db = (await h.cacheDb.openCacheDb()) as unknown as IDBDatabase;
      const tx = db.transaction([...db.objectStoreNames]);
      return {
        version: db.version,
        stores: [...db.objectStoreNames].map((name) => {
          const store = tx.objectStore(name);
          return {
            name,
            keyPath: store.keyPath,
            indexes: [...store.indexNames].map((i) => {
              const index = store.index(i);
              return [i, index.keyPath, index.unique];
            }),
          };
        }),
      };
    });
    expect(layout.version).toBe(3);
    const byName = Object.fromEntries(layout.stores.map((s) => [s.name, s]));
    expect(Object.keys(byName).sort()).toEqual(STORES);
    expect(byName.emails).toEqual({
      name: 'emails',
      keyPath: ['username', 'folder', 'uid'],
      indexes: [
        ['by_date', ['username', 'folder', 'date'], false],
        ['by_folder', ['username', 'folder'], false],
        ['by_username', 'username', false],
      ],
    });
    expect(byName.attachments!.keyPath).toEqual(['username', 'folder', 'uid', 'partId']);
    expect(byName.folderMeta!.keyPath).toEqual(['username', 'folder']);
    expect(byName.offlineQueue!.indexes.map((i) => i[0])).toEqual(['by_created', 'by_username']);
    const emailIndex = byName.emailIndex!.indexes;
    expect(emailIndex).toHaveLength(13);
    expect(emailIndex.filter((i) => i[2]).map((i) => i[0])).toEqual(['by_uid']);
  });

  it('upgrades a version 2 database: keeps its records, adds the user index and the missing stores, drops "searchIndex"', async () => {
    const page = await open();
    await page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const request = indexedDB.open('plenx-cache', 2);
          request.onupgradeneeded = () => {
            const db = request.result;
            const emails = db.createObjectStore('emails', { keyPath: ['username', 'folder', 'uid'] });
            emails.createIndex('by_folder', ['username', 'folder']);
            db.createObjectStore('folderMeta', { keyPath: ['username', 'folder'] });
            db.createObjectStore('searchIndex', { keyPath: 'id' });
          };
          request.onsuccess = () => {
            const db = request.result;
            const tx = db.transaction('emails', 'readwrite');
            tx.objectStore('emails').put({
              username: 'anna',
              folder: 'INBOX',
              uid: '5',
              encryptedData: btoa('{"uid":"5","subject":"Kept","date":"2025-01-01T00:00:00.000Z"}'),
              cachedAt: 1,
            });
            tx.oncomplete = () => {
              db.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
          request.onerror = () => reject(request.error);
        }),
    );
    const after = await inPage(page, async (h) => {
      h.cacheDb.setCacheUsername('anna');
      const db = (await h.cacheDb.openCacheDb()) as unknown as IDBDatabase;
      const names = [...db.objectStoreNames];
      return {
        version: db.version,
        names,
        emailIndexes: [...db.transaction('emails').objectStore('emails').indexNames],
        metaIndexes: [...db.transaction('folderMeta').objectStore('folderMeta').indexNames],
        kept: (await h.cache.getCachedEmails('INBOX')).map((e) => e.subject),
      };
    });
    expect(after.version).toBe(3);
    expect(after.names.sort()).toEqual(STORES);
    expect(after.emailIndexes).toEqual(['by_folder', 'by_username']);
    expect(after.metaIndexes).toEqual(['by_username']);
    expect(after.kept).toEqual(['Kept']);
  });

  it('keeps two users of one browser apart, though both live in the same stores', async () => {
    const page = await open();
    const seen = await inPage(
      page,
      async (h, messages) => {
        const as = async (user: string) => {
          h.cacheDb.setCacheUsername(user);
          return (await h.cache.getCachedEmails('INBOX')).map((e) => e.subject);
        };
        h.cacheDb.setCacheUsername('anna');
        await h.cache.cacheEmails('INBOX', messages.slice(0, 2) as never);
        await h.cache.cacheEmailContent('INBOX', '1', {
          htmlBody: '',
          textBody: 'anna only',
          attachments: [],
          headers: {},
        });
        h.cacheDb.setCacheUsername('bert');
        await h.cache.cacheEmails('INBOX', messages.slice(2) as never);
        const db = await h.cacheDb.openCacheDb();
        return {
          anna: await as('anna'),
          bert: await as('bert'),
          bertContent: (await h.cache.getCachedEmailContent('INBOX', '1')) ?? null,
          stored: await db.count('emails'),
        };
      },
      [summary(1), summary(2), summary(3)],
    );
    expect(seen).toEqual({
      anna: ['Message 2', 'Message 1'],
      bert: ['Message 3'],
      bertContent: null,
      stored: 3,
    });
  });

  it('caches an attachment of exactly 10 MB and not one byte more', async () => {
    const page = await open();
    const result = await inPage(page, async (h) => {
      h.cacheDb.setCacheUsername('anna');
      const limit = h.attachmentCache.MAX_CACHED_ATTACHMENT_BYTES;
      const bytes = new Uint8Array(limit + 1);
      bytes[limit - 1] = 7;
      await h.attachmentCache.cacheAttachment(
        'INBOX',
        '1',
        '2',
        'exact.bin',
        'application/x-test',
        new Blob([bytes.subarray(0, limit)]),
      );
      await h.attachmentCache.cacheAttachment(
        'INBOX',
        '1',
        '3',
        'over.bin',
        'application/x-test',
        new Blob([bytes]),
      );
      const exact = await h.attachmentCache.getCachedAttachment('INBOX', '1', '2');
      const over = await h.attachmentCache.getCachedAttachment('INBOX', '1', '3');
      const data = new Uint8Array(await exact!.data.arrayBuffer());
      return {
        limit,
        exact: {
          filename: exact?.filename,
          type: exact?.data.type,
          size: data.length,
          last: data[limit - 1],
        },
        over: over ?? null,
        stats: await h.attachmentCache.getAttachmentCacheStats(),
      };
    });
    expect(result.limit).toBe(10 * 1024 * 1024);
    expect(result.exact).toEqual({
      filename: 'exact.bin',
      type: 'application/x-test',
      size: result.limit,
      last: 7,
    });
    expect(result.over).toBeNull();
    expect(result.stats).toEqual({ count: 1, totalSize: result.limit });
  });

  it("clears one user's attachments, every user's data, and deletes the database", async () => {
    const page = await open();
    const result = await inPage(
      page,
      async (h, messages) => {
        for (const user of ['anna', 'bert']) {
          h.cacheDb.setCacheUsername(user);
          await h.cache.cacheEmails('INBOX', messages as never);
          await h.attachmentCache.cacheAttachment('INBOX', '1', '2', 'a.txt', 'text/plain', new Blob([user]));
        }
        await h.attachmentCache.clearAttachmentCache();
        const bertAttachments = await h.attachmentCache.getAttachmentCacheStats();
        h.cacheDb.setCacheUsername('anna');
        const annaAttachments = await h.attachmentCache.getAttachmentCacheStats();
        await h.cacheDb.clearAllCacheData();
        const afterClear = await h.cache.getCacheStats();
        await h.cacheDb.deleteCacheDb();
        const databases = (await indexedDB.databases()).map((d) => d.name);
        return { bertAttachments, annaAttachments, afterClear, databases };
      },
      [summary(1)],
    );
    expect(result.bertAttachments).toEqual({ count: 0, totalSize: 0 });
    expect(result.annaAttachments).toEqual({ count: 1, totalSize: 4 });
    expect(result.afterClear).toEqual({ emailCount: 0, contentCount: 0, folderCount: 0 });
    expect(result.databases).not.toContain('plenx-cache');
  });

  it('in the desktop window keys the records by server and user, as every server shares the app origin', async () => {
    const other = await startTestServer({
      accounts: [{ userName: 'anna', password: PASSWORD, data: { prefs: { CacheSettings: ENABLED } } }],
    });
    try {
      const page = await open({ desktop: true });
      const seen = await inPage(
        page,
        async (h, { otherServer, password }) => {
          const content = { htmlBody: '', textBody: 'from the first server', attachments: [], headers: {} };
          await h.signIn('anna', password);
          await h.cache.cacheEmailContent('INBOX', '1', content);
          const ownerHere = h.cacheDb.getCacheRecordOwner();
          await h.signIn('anna', password, otherServer);
          const elsewhere = (await h.cache.getCachedEmailContent('INBOX', '1'))?.textBody ?? null;
          const ownerThere = h.cacheDb.getCacheRecordOwner();
          await h.signIn('anna', password);
          const back = (await h.cache.getCachedEmailContent('INBOX', '1'))?.textBody ?? null;
          return { ownerHere, ownerThere, elsewhere, back };
        },
        { otherServer: other.url, password: PASSWORD },
      );
      expect(seen.ownerHere).toBe(`anna ${server.url}`);
      expect(seen.ownerThere).toBe(`anna ${other.url}`);
      expect(seen.elsewhere).toBeNull();
      expect(seen.back).toBe('from the first server');
    } finally {
      await other.close();
    }
  });
});

describe('offline synchronisation in the browser', () => {
  it('shows its progress as a bar with counts, pauses and resumes, and serves the folder after a restart without the server', async () => {
    for (let i = 0; i < 1500; i++) {
      server.mail.deliver('carla', 'INBOX', {
        from: `s${i}@example.com`,
        subject: `Offline ${i}`,
        text: `Body ${i}`,
      });
    }
    server.faults.add({ on: 'sync', request: 'mailboxSync', delayMs: 150 });
    // The second batch is held until the pause is asked for, so the pause always comes before
    // the last batch however slowly the page gets to the button.
    const syncing = server.handlers.get('mailboxSync')!;
    let release!: () => void;
    const pauseAsked = new Promise<void>((resolve) => (release = resolve));
    let batches = 0;
    server.handlers.register(
      'mailboxSync',
      async (ctx) => {
        if (ctx.element.attr('limit') === '500' && ++batches === 2) await pauseAsked;
        return syncing.handle(ctx);
      },
      syncing,
    );
    const tab = await openTab(browser);
    tabs.push(tab);
    const page = await open({ tab });
    expect(await inPage(page, (h, pw) => h.signIn('carla', pw), PASSWORD)).toBeNull();
    void inPage(page, (h) => {
      void h.cacheSync.startCacheSync('INBOX', 'all');
    });
    const bar = page.getByRole('progressbar');
    await bar.waitFor();
    await expect.poll(() => bar.getAttribute('aria-valuenow')).not.toBe('0');
    try {
      await page.locator('[data-action=pause]').click();
    } finally {
      release();
    }
    // The batch on the wire is stored before the synchronisation stops.
    await page.locator('.cache-sync-progress[data-status=paused]').waitFor();
    expect(await page.locator('[data-role=counts]').textContent()).toBe('1,000 of 1,500 messages · Paused');
    const held = await bar.getAttribute('aria-valuenow');
    await page.waitForTimeout(700);
    expect(await bar.getAttribute('aria-valuenow')).toBe(held);
    await page.locator('[data-action=resume]').click();
    await page.locator('.cache-sync-progress[data-status=complete]').waitFor({ timeout: 30_000 });
    expect(await page.locator('[data-role=counts]').textContent()).toBe('Done: 1,500 messages cached');
    expect(await bar.getAttribute('aria-valuenow')).toBe('100');
    await inPage(page, (h) =>
      h.cache.cacheEmailContent('INBOX', '7', {
        htmlBody: '<p>Seven</p>',
        textBody: '',
        attachments: [],
        headers: {},
      }),
    );

    // A restart while the server answers no request but the page itself: the folder and its
    // contents come from the cache.
    server.faults.add({ on: ['login', 'recover', 'sync', 'poll'], drop: true });
    await openCachePage(page, server.url);
    const offline = await inPage(page, async (h) => {
      h.cacheDb.setCacheUsername('carla');
      h.cacheSettings.loadCacheSettings(JSON.stringify({ enabled: true }));
      const emails = await h.cache.getAllCachedEmails('INBOX');
      return {
        ready: h.cache.isCacheReady(),
        count: emails.length,
        subjects: emails.slice(-2).map((e) => e.subject),
        content: (await h.cache.getCachedEmailContent('INBOX', '7'))?.htmlBody,
        meta: await h.cache.getFolderMeta('INBOX'),
      };
    });
    expect(offline).toMatchObject({ ready: true, count: 1500, content: '<p>Seven</p>' });
    expect(offline.meta).toMatchObject({ messageCount: 1500, username: 'carla' });
    expect(offline.meta!.syncID).not.toBe('0');
    server.handlers.register('mailboxSync', syncing.handle, syncing);
  });
});
