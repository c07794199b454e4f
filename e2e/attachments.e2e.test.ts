// The attachment strip of the reading pane in Chromium against the test server: the cards and
// their actions, viewing (parts that could run open as text, never as documents of the
// application's origin), downloading, saving into the file storage through the folder dialog,
// the attachment menu and clipboard, and the printable page with its policy.

import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { describeTree, startTestServer, treeOf, type TestServer } from '../test-server/src/index';
import type { Account } from '../test-server/src/store';
import {
  closeCheckedTabs,
  launchChromium,
  openTab,
  requireBuiltInterface,
  signInToMail,
  type Tab,
} from './browser';

const PASSWORD = 'attach e2e <pw>';
const from = { name: 'Sender', address: 'sender@example.com' };

const PDF = '%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n';
const HTML_PART =
  '<html><head><title>inert</title></head><body><p id="inside">inside</p>' +
  "<script>localStorage.setItem('pwned', 'html'); document.title = 'pwned';</script></body></html>";
const SVG_PART =
  '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">' +
  "<script>localStorage.setItem('pwned', 'svg')</script><rect width='10' height='10'/></svg>";
const NOTES = 'line one\nline two & <three>\n';
const BIG = 'x'.repeat(5000);

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'ada',
        password: PASSWORD,
        data: { filesSeed: { '/Documents/2026/': null, '/Photos/': null, '/readme.txt': 'a file' } },
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                {
                  from,
                  subject: 'Quarterly files',
                  text: 'The files are attached.',
                  date: new Date(Date.now() - 3_600_000),
                  attachments: [
                    { filename: 'report.pdf', contentType: 'application/pdf', content: PDF },
                    { filename: 'page.html', contentType: 'text/html', content: HTML_PART },
                    { filename: 'drawing.svg', contentType: 'image/svg+xml', content: SVG_PART },
                    { filename: 'notes.txt', contentType: 'text/plain', content: NOTES },
                    { filename: 'big.bin', contentType: 'application/octet-stream', content: BIG },
                  ],
                  attachedMessage: { from, subject: 'Inner', text: 'the inner message' },
                },
                {
                  from,
                  to: 'ada@example.com',
                  cc: 'Carl <carl@example.com>',
                  subject: 'Print <me> & keep',
                  html:
                    "<p>Printed body</p><img src=x onerror=\"localStorage.setItem('pwned','print')\">" +
                    "<script>localStorage.setItem('pwned','print-script')</script>",
                  date: new Date(Date.now() - 7_200_000),
                  attachments: [{ filename: 'one.txt', contentType: 'text/plain', content: 'one' }],
                },
              ],
            },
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

afterEach(async () => {
  await closeCheckedTabs(tabs);
  server.faults.clear();
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
});

interface Opened extends Tab {
  alerts: string[];
}

async function open(subject = 'Quarterly files'): Promise<Opened> {
  const tab = await openTab(browser);
  const opened: Opened = { ...tab, alerts: [] };
  tabs.push(tab);
  tab.page.on('dialog', (dialog) => {
    opened.alerts.push(dialog.message());
    void dialog.accept();
  });
  await tab.page.goto(server.url + '/');
  await signInToMail(tab.page, 'ada', PASSWORD);
  await tab.page.locator('[data-role=email-row]', { hasText: subject }).click();
  await tab.page.locator('[data-role=attachment-strip]').waitFor();
  return opened;
}

const card = (page: Page, name: string) =>
  page.locator(`[data-role=attachment-strip] [data-attachment="${name}"]`);

async function act(page: Page, name: string, action: string): Promise<void> {
  await card(page, name).hover();
  await card(page, name).locator(`[data-action=${action}]`).click();
}

const account = () => server.store.getAccount('ada') as Account;
const fileWrites = () => server.log.filter((r) => r.elements?.some((e) => e.name === 'fileWrite')).length;

describe('the attachment strip', () => {
  it('shows a card per part with its size, tooltip and the actions that fit it, in order', async () => {
    const { page } = await open();
    await expect
      .poll(() => page.locator('[data-role=attachment-count]').textContent())
      .toMatch(/6\s+attachments/);
    const cards = await page.locator('[data-role=attachment-strip] li').evaluateAll((items) =>
      items.map((li) => ({
        name: li.getAttribute('data-attachment'),
        title: li.getAttribute('title'),
        size: li.querySelector('[data-role=attachment-size]')?.textContent?.trim(),
        width: li.getBoundingClientRect().width,
        actions: [...li.querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action')),
      })),
    );
    const byName = Object.fromEntries(cards.map((c) => [c.name, c]));
    expect(byName['big.bin']).toMatchObject({ title: 'big.bin (5 KB)', size: '5 KB' });
    expect(byName['report.pdf']!.actions).toEqual(['view', 'download', 'save-to-files']);
    // Not a type the web view shows: no viewing in the browser.
    expect(byName['big.bin']!.actions).toEqual(['download', 'save-to-files']);
    expect(byName['Inner.eml']!.actions).toEqual(['open-email', 'download', 'save-to-files']);
    for (const c of cards) expect(c.width).toBeLessThanOrEqual(140);
  });

  it('shows a viewable part from a temporary address in a new window', async () => {
    const { page, context } = await open();
    const popup = context.waitForEvent('page');
    await act(page, 'notes.txt', 'view');
    const shown = await popup;
    await shown.waitForLoadState();
    expect(shown.url()).toMatch(new RegExp(`^blob:${server.url}/`));
    expect(await shown.evaluate(() => [document.contentType, document.body.textContent])).toEqual([
      'text/plain',
      NOTES,
    ]);
  });

  it.each([
    ['page.html', '<script>'],
    ['drawing.svg', '<svg'],
  ])('opens %s as text: its script never runs with the application origin', async (name, source) => {
    const { page, context } = await open();
    const popup = context.waitForEvent('page');
    await act(page, name, 'view');
    const shown = await popup;
    await shown.waitForLoadState();
    const seen = await shown.evaluate(() => ({
      origin: location.origin,
      type: document.contentType,
      text: document.body?.innerText ?? '',
      title: document.title,
      stored: localStorage.getItem('pwned'),
    }));
    expect(seen.origin).toBe(server.url);
    expect(seen.type).toBe('text/plain');
    expect(seen.text).toContain(source);
    expect(seen.title).not.toBe('pwned');
    expect(seen.stored).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('pwned'))).toBeNull();
  });

  // The address is of the application's origin here: opened directly, the server's answer
  // would be a document of that origin, so it is saved instead.
  it.each([
    ['page.html', HTML_PART],
    ['notes.txt', NOTES],
  ])('downloads %s instead of opening its address when the fetch fails', async (name, content) => {
    const { page, context } = await open();
    const pages = context.pages().length;
    server.faults.add({ on: 'other', status: 500, times: 1 });
    const download = page.waitForEvent('download');
    await act(page, name, 'view');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(name);
    expect(readFileSync((await saved.path())!, 'utf8')).toBe(content);
    expect(context.pages().length).toBe(pages);
  });

  it('downloads a part under its own name', async () => {
    const { page } = await open();
    const download = page.waitForEvent('download');
    await act(page, 'report.pdf', 'download');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('report.pdf');
    expect(readFileSync((await saved.path())!, 'utf8')).toBe(PDF);
  });
});

describe('saving into the file storage', () => {
  it('saves a part into a folder chosen in the lazily loaded tree', async () => {
    const { page, alerts } = await open();
    await act(page, 'report.pdf', 'save-to-files');
    const dialog = page.locator('[data-dialog=file-save]');
    await expect.poll(() => dialog.locator('[data-field=file-name]').inputValue()).toBe('report.pdf');
    const folders = () =>
      dialog.locator('[role=treeitem]').evaluateAll((rows) => rows.map((r) => r.textContent?.trim()));
    await expect.poll(folders).toEqual(['My Files', 'Documents', 'Photos']);
    // Sub-folders load when their folder is first expanded, depth first below it.
    await dialog.locator('[data-folder="/Documents"] [data-action=expand]').click();
    await expect.poll(folders).toEqual(['My Files', 'Documents', '2026', 'Photos']);
    await dialog.locator('[data-folder="/Documents/2026"]').click();
    expect(await dialog.locator('[data-role=save-preview]').textContent()).toBe(
      'Save to: /Documents/2026/report.pdf',
    );
    await dialog.locator('[data-field=file-name]').fill('  q3.pdf ');
    await dialog.locator('[data-field=file-name]').press('Enter');
    await expect.poll(() => alerts).toEqual(['Saved "q3.pdf" to Files']);
    await expect.poll(() => dialog.count()).toBe(0);
    expect(describeTree(treeOf(account()))['/Documents/2026/q3.pdf']).toBe(PDF);
  });

  it('saves to the root as /name, and a second save while the first runs does nothing', async () => {
    const { page, alerts } = await open();
    server.faults.add({ on: 'sync', request: 'fileWrite', delayMs: 1500, times: 1 });
    const before = fileWrites();
    await act(page, 'notes.txt', 'save-to-files');
    await page.locator('[data-dialog=file-save] [data-action=save]').click();
    const button = card(page, 'notes.txt').locator('[data-action=save-to-files]');
    await card(page, 'notes.txt').hover();
    await expect.poll(() => button.getAttribute('title')).toBe('Saving...');
    expect(await button.isDisabled()).toBe(true);
    await button.click({ force: true });
    await expect.poll(() => alerts, { timeout: 10_000 }).toEqual(['Saved "notes.txt" to Files']);
    expect(fileWrites() - before).toBe(1);
    expect(describeTree(treeOf(account()))['/notes.txt']).toBe(NOTES);
  });

  it('closes without saving on Escape, on Cancel and on a click beside it', async () => {
    const { page } = await open();
    const dialog = page.locator('[data-dialog=file-save]');
    const before = fileWrites();
    for (const close of ['Escape', 'cancel', 'backdrop']) {
      await act(page, 'notes.txt', 'save-to-files');
      await dialog.waitFor();
      if (close === 'Escape') await page.keyboard.press('Escape');
      else if (close === 'cancel') await dialog.locator('[data-action=cancel]').click();
      else await page.locator('[data-role=file-save-backdrop]').click({ position: { x: 5, y: 5 } });
      await expect.poll(() => dialog.count()).toBe(0);
    }
    expect(fileWrites()).toBe(before);
  });
});

describe('the attachment menu', () => {
  it('copies one, adds one and copies all into the clipboard the composer pastes', async () => {
    const { page } = await open();
    const menu = page.locator('[data-attachment-menu]');
    const entries = () => menu.locator('[role=menuitem]').allTextContents();
    await card(page, 'report.pdf').click({ button: 'right' });
    expect((await entries()).map((e) => e.trim())).toEqual([
      'Copy as Attachment',
      'Copy All Attachments (6)',
    ]);
    await menu.locator('[role=menuitem]', { hasText: 'Copy as Attachment' }).click();
    await card(page, 'notes.txt').click({ button: 'right' });
    expect((await entries()).map((e) => e.trim())).toContain('Add to Clipboard');
    await menu.locator('[role=menuitem]', { hasText: 'Add to Clipboard' }).click();
    await page.locator('[data-action=reply]').click();
    const paste = page.locator('[data-action=paste-attachments]');
    await page.locator('[data-action=attach-menu]').click();
    await expect.poll(() => paste.textContent()).toContain('(2)');
  });
});

describe('printing', () => {
  it('opens the sanitised message in a page without script whose print button still prints', async () => {
    const { page, context } = await open('Print <me> & keep');
    const popup = context.waitForEvent('page');
    await page.locator('[data-action=print]').click();
    const printed = await popup;
    await printed.waitForLoadState();
    const seen = await printed.evaluate(() => ({
      title: document.title,
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content'),
      scripts: document.scripts.length,
      handlers: [...document.querySelectorAll('*')].flatMap((el) =>
        [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name),
      ),
      header: [...document.querySelectorAll('.header tr')].map((tr) => tr.textContent),
      body: document.querySelector('.body')?.textContent,
      attachments: document.querySelector('.attachments')?.textContent,
    }));
    expect(seen.title).toBe('Print <me> & keep');
    expect(seen.policy).toContain("script-src 'none'");
    expect(seen.policy).toContain("default-src 'none'");
    expect(seen.scripts).toBe(0);
    expect(seen.handlers).toEqual([]);
    expect(seen.header[0]).toContain('From:');
    expect(seen.header.some((row) => row?.startsWith('Cc:') && row.includes('carl@example.com'))).toBe(true);
    expect(seen.header.at(-1)).toBe('Subject:Print <me> & keep');
    expect(seen.body).toContain('Printed body');
    expect(seen.attachments).toContain('1 attachment');
    expect(seen.attachments).toContain('one.txt');
    // The policy holds: a script put into the page later does not run either.
    const ran = await printed.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__ran = true';
      document.body.append(script);
      await new Promise((r) => setTimeout(r, 50));
      return (window as unknown as { __ran?: boolean }).__ran === true;
    });
    expect(ran).toBe(false);
    await printed.evaluate(() => {
      window.print = () => Object.assign(window, { __printed: true });
    });
    await printed.locator('#plenx-print-button').click();
    expect(await printed.evaluate(() => (window as unknown as { __printed?: boolean }).__printed)).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('pwned'))).toBeNull();
  });
});

describe('an attachment search', () => {
  it('shows the tiles of the types searched in the reading pane, and a tile opens its message', async () => {
    const { page } = await open();
    const panel = '[data-panel=search]';
    await page.click('[data-action=search]');
    await page.locator(panel).waitFor();
    await page.click(`${panel} [data-kind=attachment]`);
    await page.click(`${panel} [data-file-type=pdf]`);
    await page.click(`${panel} [data-action=start-search]`);
    const tiles = page.locator('[data-panel=attachment-tiles]');
    await tiles.waitFor();
    await expect
      .poll(() =>
        tiles.locator('[data-tile]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-tile'))),
      )
      .toEqual(['report.pdf']);
    expect(await tiles.locator('[data-role=tiles-count]').textContent()).toBe('1 file found');
    await tiles.locator('[data-tile="report.pdf"] [data-role=tile-name]').click();
    await expect
      .poll(() => page.locator('[data-role=viewer-subject]').textContent())
      .toContain('Quarterly files');
    expect(await tiles.count()).toBe(0);
    // A new search brings the tiles back.
    await page.click(`${panel} [data-action=start-search]`);
    await tiles.waitFor();
  });
});
