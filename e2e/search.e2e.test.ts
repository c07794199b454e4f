// The local mail index in Chromium with the built interface: the mail view loads the SQLite
// engine from the interface's own files on first need, downloads the index database under
// the session, and keeps it in IndexedDB under the user, all under the page's policy.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { launchChromium, openTab, requireBuiltInterface, signInToMail } from './browser';

const USER = 'nora';
const PASSWORD = 'pw';

let server: TestServer;
let browser: Browser;

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    accounts: [
      {
        userName: USER,
        password: PASSWORD,
        mail: {
          mailboxes: [
            { path: 'INBOX', messages: [{ from: 'ole@example.com', subject: 'Fähre', text: 'um acht' }] },
          ],
        },
      },
    ],
  });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('local mail index', () => {
  it('loads the SQLite engine from the interface files and keeps the downloaded index under the user', async () => {
    const tab = await openTab(browser);
    const fetched: string[] = [];
    tab.page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await tab.page.goto(server.url + '/');
    await signInToMail(tab.page, USER, PASSWORD);
    const storedHeader = () =>
      tab.page.evaluate(async (key) => {
        const db = await new Promise<IDBDatabase>((resolve, reject) => {
          const open = indexedDB.open('plenx-sqliteindex');
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        if (!db.objectStoreNames.contains('databases')) return false;
        const record = await new Promise<{ data: Uint8Array } | undefined>((resolve) => {
          const get = db.transaction('databases').objectStore('databases').get(key);
          get.onsuccess = () => resolve(get.result as { data: Uint8Array } | undefined);
          get.onerror = () => resolve(undefined);
        });
        db.close();
        return record ? String.fromCharCode(...record.data.subarray(0, 15)) : false;
      }, `mail.db:${USER}`);
    await expect.poll(storedHeader, { timeout: 15000 }).toBe('SQLite format 3');
    expect(fetched).toEqual(expect.arrayContaining(['/sqlite-loader.js', '/sqlite-engine.bin']));
    expect(fetched.some((p) => /^\/Session\/[^/]+\/DOWNLOAD\/private\/index\/mail\.db$/.test(p))).toBe(true);
    expect(tab.console.join('\n')).toContain('[MailView] Local index ready: true');
    expect(tab.errors).toEqual([]);
    await tab.context.close();
  });
});
