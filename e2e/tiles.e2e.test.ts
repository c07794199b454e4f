// The attachment tiles of an attachment search in Chromium against the test server, and saving
// a message as PDF through the server's HTTP call to a bridge. The page is the tiles component
// with the real engine and stores (harness/tiles.ts); the test puts results into the shared
// search state as the search panel does.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, startWebStandIn, type TestServer, type WebStandIn } from '../test-server/src/index';
import { mailOf } from '../test-server/src/mail/model';
import { startWopiBridge, type WopiBridgeStandIn } from '../test-server/src/standins/wopiBridge';
import type { Account } from '../test-server/src/store';
import type { SearchResult } from '../frontend/src/engine';
import { closeCheckedTabs, launchChromium, openTab, type Tab } from './browser';
import { buildHarness, inPage, openHarnessPage } from './harness';
import type { TilesHarness } from './harness/tiles';

const PASSWORD = 'tiles e2e pw';
const from = { name: 'Ann Other', address: 'ann@example.com' };
const PDF_BYTES = '%PDF-1.4\n%stand-in\n';

let server: TestServer;
let bridge: WebStandIn;
let wopiBridge: WopiBridgeStandIn;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  const page = await buildHarness('tiles');
  bridge = await startWebStandIn();
  server = await startTestServer({
    interfaceDir: page,
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'tia',
        password: PASSWORD,
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                {
                  from,
                  subject: 'Two files',
                  text: 'see attached',
                  attachments: [
                    { filename: 'report.pdf', contentType: 'application/pdf', content: PDF_BYTES },
                    { filename: 'notes.txt', contentType: 'text/plain', content: 'notes' },
                  ],
                },
                { from, subject: 'No files', text: 'nothing attached' },
              ],
            },
            {
              path: 'Sent Items',
              messages: [
                {
                  from: 'tia@example.com',
                  to: 'Bob Builder <bob@example.com>',
                  subject: 'Deck',
                  text: 'the deck',
                  attachments: [{ filename: 'deck.pdf', contentType: 'application/pdf', content: PDF_BYTES }],
                },
              ],
            },
          ],
        },
      },
    ],
  });
  wopiBridge = await startWopiBridge(server.store);
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await bridge?.close();
  await wopiBridge?.close();
});

afterEach(async () => {
  await closeCheckedTabs(tabs);
  bridge.reset();
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
});

async function open(): Promise<{ page: Page; tab: Tab }> {
  const tab = await openTab(browser);
  tabs.push(tab);
  await openHarnessPage(tab.page, server.url, 'tiles');
  expect(
    await inPage<string | null, string, TilesHarness>(tab.page, (h, pw) => h.signIn('tia', pw), PASSWORD),
  ).toBeNull();
  return { page: tab.page, tab };
}

const uidOf = (path: string, subject: string) =>
  String(
    mailOf(server.store.getAccount('tia') as Account)
      .mailboxes.get(path)!
      .messages.find((m) => m.raw.includes(`Subject: ${subject}`))!.uid,
  );

function hits(): SearchResult[] {
  const hit = (mailbox: string, subject: string, to = 'tia@example.com'): SearchResult => ({
    uid: uidOf(mailbox, subject),
    mailbox,
    from: 'Ann Other <ann@example.com>',
    to,
    subject,
    date: new Date().toISOString(),
    size: 100,
    flags: [],
    read: true,
    flagged: false,
    hasAttachment: true,
    labels: [],
  });
  return [
    hit('INBOX', 'Two files'),
    hit('INBOX', 'No files'),
    hit('Sent Items', 'Deck', 'Bob Builder <bob@example.com>'),
  ];
}

async function search(page: Page, extensions: string[], matches: Record<string, string[]> = {}) {
  await inPage<void, [SearchResult[], string[], Record<string, string[]>], TilesHarness>(
    page,
    (h, [results, ext, contents]) => h.serverSearch.setSearchResults(results, true, ext, contents),
    [hits(), extensions, matches],
  );
}

const tileRows = (page: Page) =>
  page
    .locator('[data-tile]')
    .evaluateAll((rows) =>
      rows.map((r) => ['data-mailbox', 'data-uid', 'data-tile'].map((a) => r.getAttribute(a)).join(':')),
    );

describe('the attachment tiles', () => {
  it('read each message structure, with a placeholder for a message without files', async () => {
    const { page } = await open();
    await search(page, []);
    const two = uidOf('INBOX', 'Two files');
    const none = uidOf('INBOX', 'No files');
    const deck = uidOf('Sent Items', 'Deck');
    await expect
      .poll(() => tileRows(page))
      .toEqual([
        `INBOX:${two}:report.pdf`,
        `INBOX:${two}:notes.txt`,
        `INBOX:${none}:Attachment`,
        `Sent Items:${deck}:deck.pdf`,
      ]);
    expect(await page.locator('[data-role=tiles-count]').textContent()).toBe('4 files found');
    const sent = page.locator(`[data-mailbox="Sent Items"][data-uid="${deck}"]`);
    expect(await sent.textContent()).toContain('Bob Builder');
    expect(await page.locator(`[data-mailbox=INBOX][data-uid="${two}"]`).first().textContent()).toContain(
      'Ann Other',
    );
  });

  it('with an extension filter show only those files and no placeholder', async () => {
    const { page } = await open();
    await search(page, ['pdf']);
    const two = uidOf('INBOX', 'Two files');
    const deck = uidOf('Sent Items', 'Deck');
    await expect
      .poll(() => tileRows(page))
      .toEqual([`INBOX:${two}:report.pdf`, `Sent Items:${deck}:deck.pdf`]);
    await search(page, ['docx']);
    await expect
      .poll(() => page.locator('[data-role=tiles-empty]').textContent())
      .toContain('No attachments found');
    expect(await tileRows(page)).toEqual([]);
  });

  it('point the list at the hovered message and open the clicked one', async () => {
    const { page, tab } = await open();
    await search(page, ['pdf']);
    const deck = uidOf('Sent Items', 'Deck');
    const row = page.locator(`[data-mailbox="Sent Items"][data-uid="${deck}"]`);
    await row.hover();
    expect(await inPage<string | undefined, undefined, TilesHarness>(page, (h) => h.hovered())).toBe(deck);
    await page.mouse.move(1, 1);
    await expect
      .poll(() => inPage<string | undefined, undefined, TilesHarness>(page, (h) => h.hovered()))
      .toBeUndefined();
    await row.locator('[data-tile-name], [data-role=tile-name]').click();
    expect(await inPage<Array<[string, string]>, undefined, TilesHarness>(page, (h) => h.selected())).toEqual(
      [['Sent Items', deck]],
    );
    // The view button shows the file without opening the message.
    const popup = tab.context.waitForEvent('page');
    await row.hover();
    await row.locator('[data-action=open]').click();
    const shown = await popup;
    await shown.waitForLoadState();
    expect(shown.url()).toMatch(/^blob:/);
    expect(
      await inPage<Array<[string, string]>, undefined, TilesHarness>(page, (h) => h.selected()),
    ).toHaveLength(1);
  });
});

describe('saving as PDF', () => {
  const message = {
    subject: 'Q3: results/final!',
    from: 'ann@example.com',
    to: 'tia@example.com',
    date: new Date().toISOString(),
  };

  async function exportPdf(page: Page, bridgeUrl: string | undefined): Promise<string | null> {
    return inPage<string | null, [typeof message, string | undefined], TilesHarness>(
      page,
      async (h, [m, url]) => {
        try {
          await h.emailExport.exportEmailPdf(m, '<p>Body <b>bold</b></p><script>alert(1)</script>', url);
          return null;
        } catch (failure) {
          return String((failure as Error).message);
        }
      },
      [message, bridgeUrl],
    );
  }

  it('without a bridge address does nothing but log', async () => {
    const { page, tab } = await open();
    let downloads = 0;
    page.on('download', () => downloads++);
    expect(await exportPdf(page, '')).toBeNull();
    expect(bridge.requests).toEqual([]);
    expect(downloads).toBe(0);
    expect(tab.console.join('\n')).toContain('No PDF bridge address');
  });

  it.each([
    [
      { status: 500, statusText: 'Internal Server Error', body: 'boom' },
      'PDF conversion failed: 500 Internal Server Error',
    ],
    [{ body: JSON.stringify({ error: 'converter down' }) }, 'No PDF data in response: converter down'],
    [{ body: 'not json' }, 'No PDF data in response: unknown error'],
  ])('reports a bridge answer %j as %s', async (answer, text) => {
    const { page } = await open();
    bridge.route('POST', '/convert-to-pdf', () => answer);
    expect(await exportPdf(page, bridge.url)).toBe(text);
  });

  it('posts the printable page and downloads the answer under the subject', async () => {
    const { page } = await open();
    bridge.route('POST', '/bridge/convert-to-pdf', () => ({
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ pdf: Buffer.from(PDF_BYTES).toString('base64') }),
    }));
    const download = page.waitForEvent('download');
    expect(await exportPdf(page, bridge.url + '/bridge/')).toBeNull();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('Q3_ results_final_.pdf');
    expect(readFileSync((await saved.path())!, 'utf8')).toBe(PDF_BYTES);
    const [request] = bridge.requests;
    expect(request!.headers['content-type']).toBe('application/json');
    const { html } = JSON.parse(request!.body) as { html: string };
    expect(html).toContain('script-src &#39;none&#39;');
    expect(html).toContain('Body <b>bold</b>');
    expect(html).not.toContain('<script>');
    expect(html).toContain('<title>Q3: results/final!</title>');
  });

  it('through the bridge gives a PDF that a reader opens, with the message in it', async () => {
    const { page } = await open();
    const download = page.waitForEvent('download');
    expect(await exportPdf(page, wopiBridge.url)).toBeNull();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('Q3_ results_final_.pdf');
    const text = execFileSync('pdftotext', [(await saved.path())!, '-'], { encoding: 'utf8' });
    expect(text).toContain('Q3: results/final!');
    expect(text).toContain('Body bold');
    expect(text).not.toContain('alert(1)');
  });
});
