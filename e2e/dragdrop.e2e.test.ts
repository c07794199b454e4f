// Dragging messages onto folders in Chromium, with the real mouse: the selected messages move
// in one request; drag data this page did not start — JSON from another page, files from the
// desktop, a drag whose end the page never saw — moves nothing. Beside it the file-type icon
// and the attachment menu, as a user sees and works them. The page is harness/dragdrop.ts.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type AccountSeed, type TestServer } from '../test-server/src/index';
import { launchChromium, openTab, type Tab } from './browser';
import { buildHarness, inPage as inHarness, openHarnessPage } from './harness';
import type { DragDropHarness } from './harness/dragdrop';
import type { DragDropState } from './harness/dragdropState';

const USER = 'dora@example.com';
const PASSWORD = 'drag & drop';

const seed = (): AccountSeed => ({
  userName: USER,
  password: PASSWORD,
  mail: {
    mailboxes: [
      {
        path: 'INBOX',
        messages: ['Eins', 'Zwei', 'Drei', 'Vier'].map((subject) => ({
          from: 'a@example.com',
          subject,
          text: subject,
        })),
      },
      { path: 'Archive' },
    ],
  },
});

let server: TestServer;
let browser: Browser;
let tab: Tab;
let page: Page;

beforeAll(async () => {
  const dir = await buildHarness('dragdrop');
  server = await startTestServer({ interfaceDir: dir, pollSecondMs: 50 });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  server.store.removeAccount(USER);
  server.store.addAccount(seed());
  tab = await openTab(browser);
  page = tab.page;
  await openHarnessPage(page, server.url, 'dragdrop');
  expect(await inPage((h, a) => h.signIn(a.user, a.password), { user: USER, password: PASSWORD })).toBeNull();
  const uids = server.mail.messages(USER, 'INBOX').map((m) => String(m.uid));
  await setState({
    rows: uids.map((uid, i) => ({ uid, subject: `Message ${i + 1}` })),
    folders: ['INBOX', 'Archive'],
  });
  server.clearLog();
});

afterEach(async () => {
  expect(tab.errors).toEqual([]);
  await tab.context.close();
});

function inPage<T, A = undefined>(fn: (h: DragDropHarness, arg: A) => T | Promise<T>, arg?: A): Promise<T> {
  return inHarness(page, fn, arg);
}

function setState(values: Partial<DragDropState>): Promise<void> {
  return inPage((h, v) => void Object.assign(h.state, v), values);
}

const inbox = () => server.mail.messages(USER, 'INBOX').map((m) => m.subject);
const archive = () => server.mail.messages(USER, 'Archive').map((m) => m.subject);
/** The names of the session requests, in the order the server received them. */
const requestNames = () => server.requests('sync').flatMap((r) => r.elements.map((e) => e.name));

/** Waits until the page has seen the move end, well or badly. */
const settled = () =>
  page.waitForFunction(() => {
    const s = (window as unknown as { harness: DragDropHarness }).harness.state;
    return s.moved.length + s.errors.length > 0;
  });

describe('dragging messages onto a folder', () => {
  it('moves all selected messages with one request, opening and closing the source folder around it', async () => {
    const uids = server.mail.messages(USER, 'INBOX').map((m) => String(m.uid));
    await setState({ selected: [uids[0]!, uids[2]!, uids[3]!] });
    await page.dragAndDrop(`[data-uid="${uids[2]}"]`, '[data-folder="Archive"]');
    await settled();
    expect(archive().sort()).toEqual(['Drei', 'Eins', 'Vier']);
    expect(inbox()).toEqual(['Zwei']);
    expect(requestNames().filter((n) => n.startsWith('folder') || n.startsWith('message'))).toEqual([
      'folderOpen',
      'messageMove',
      'folderClose',
    ]);
    const move = server.requests('sync', 'messageMove')[0]!.body;
    expect(move.match(/<UID>(\d+)<\/UID>/g)).toEqual(
      [uids[0], uids[2], uids[3]].map((u) => `<UID>${u}</UID>`),
    );
    expect(await inPage((h) => h.state.moved)).toEqual([
      { uids: [uids[0], uids[2], uids[3]], target: 'Archive' },
    ]);
    expect(await page.evaluate(() => document.body.className)).not.toContain('dragging-message');
  });

  it('moves one message with the open folder’s handle alone, and not onto its own folder', async () => {
    const handle = await inPage((h) => h.mailService.getFolderHandle('INBOX'));
    await setState({ handle });
    server.clearLog();
    const uid = String(server.mail.messages(USER, 'INBOX')[1]!.uid);
    await page.dragAndDrop(`[data-uid="${uid}"]`, '[data-folder="INBOX"]');
    await page.dragAndDrop(`[data-uid="${uid}"]`, '[data-folder="Archive"]');
    await settled();
    expect(archive()).toEqual(['Zwei']);
    expect(requestNames()).toEqual(['messageMove']);
    expect(server.requests('sync', 'messageMove')[0]!.elements[0]!.attributes).toContainEqual([
      'folder',
      handle,
    ]);
  });

  it('shows a folder that takes the drag and leaves the one it came from unmarked', async () => {
    const uid = String(server.mail.messages(USER, 'INBOX')[0]!.uid);
    await page.hover(`[data-uid="${uid}"]`);
    await page.mouse.down();
    const archiveBox = (await page.locator('[data-folder="Archive"]').boundingBox())!;
    const inboxBox = (await page.locator('[data-folder="INBOX"]').boundingBox())!;
    await page.mouse.move(archiveBox.x + 10, archiveBox.y + 10, { steps: 5 });
    await page.mouse.move(archiveBox.x + 12, archiveBox.y + 12, { steps: 2 });
    await expect
      .poll(() => page.locator('[data-folder="Archive"]').getAttribute('class'))
      .toContain('drag-over');
    expect(await page.evaluate(() => document.body.classList.contains('dragging-message'))).toBe(true);
    await page.mouse.move(inboxBox.x + 10, inboxBox.y + 10, { steps: 5 });
    await page.mouse.move(inboxBox.x + 12, inboxBox.y + 12, { steps: 2 });
    expect(await page.locator('[data-folder="INBOX"]').getAttribute('class')).not.toContain('drag-over');
    await page.mouse.up();
  });
});

describe('drag data the page did not start', () => {
  /** Drags foreign data over a folder and drops it; answers whether the folder allowed the drop. */
  function foreignDrop(folder: string, data: Record<string, string>, files = false): Promise<boolean> {
    return page.evaluate(
      ({ folder, data, files }) => {
        const transfer = new DataTransfer();
        for (const [type, value] of Object.entries(data)) transfer.setData(type, value);
        if (files) transfer.items.add(new File(['x'], 'desktop.txt', { type: 'text/plain' }));
        const el = document.querySelector(`[data-folder="${folder}"]`)!;
        const over = new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true });
        el.dispatchEvent(over);
        el.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        return over.defaultPrevented;
      },
      { folder, data, files },
    );
  }

  const forged = () => {
    const uids = server.mail.messages(USER, 'INBOX').map((m) => String(m.uid));
    return JSON.stringify({ type: 'message', uid: uids[0], uids, sourceFolder: 'INBOX' });
  };

  it('refuses JSON from another page shaped like a dragged message', async () => {
    expect(await foreignDrop('Archive', { 'application/json': forged() })).toBe(false);
    await page.waitForTimeout(200);
    expect(archive()).toEqual([]);
    expect(requestNames()).toEqual([]);
  });

  it('refuses a forged drop while a drag of the page is left over, its end never seen', async () => {
    const uid = String(server.mail.messages(USER, 'INBOX')[0]!.uid);
    // The row starts a drag and leaves the page before "dragend" reaches the document.
    await page.evaluate((uid) => {
      const row = document.querySelector(`[data-uid="${uid}"]`)!;
      row.dispatchEvent(new DragEvent('dragstart', { dataTransfer: new DataTransfer(), bubbles: true }));
      row.remove();
    }, uid);
    expect(await foreignDrop('Archive', { 'application/json': forged() })).toBe(false);
    expect(await foreignDrop('Archive', {}, true)).toBe(false);
    await page.waitForTimeout(200);
    expect(archive()).toEqual([]);
    expect(requestNames()).toEqual([]);
  });

  it('refuses files from the desktop after a drag of the page ended', async () => {
    const uid = String(server.mail.messages(USER, 'INBOX')[0]!.uid);
    await page.dragAndDrop(`[data-uid="${uid}"]`, '[data-folder="Archive"]');
    await settled();
    server.clearLog();
    expect(await foreignDrop('Archive', {}, true)).toBe(false);
    expect(await foreignDrop('INBOX', { 'application/json': forged() })).toBe(false);
    await page.waitForTimeout(200);
    expect(requestNames()).toEqual([]);
    expect(inbox()).toHaveLength(3);
  });
});

describe('file-type icons and the attachment menu', () => {
  it('draws a page with the upper-cased extension in its colours, and folders as folders', async () => {
    await setState({
      icons: [
        { filename: 'Report.PDF' },
        {
          filename: 'scan',
          mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
        },
        { filename: 'archive.tar.gz', size: 48 },
        { filename: 'data.jsonl' },
        { filename: 'Documents/' },
      ],
    });
    const icons = await page.evaluate(() =>
      [...document.querySelectorAll('[data-icon]')].map((el) => {
        const svg = el.querySelector('svg')!;
        return {
          label: svg.querySelector('text')?.textContent ?? null,
          fills: [...svg.querySelectorAll('path, rect')].map((p) => p.getAttribute('fill')),
          size: svg.getAttribute('width'),
          title: svg.querySelector('title')?.textContent,
        };
      }),
    );
    expect(icons).toEqual([
      { label: 'PDF', fills: ['#FF6B6B', '#E05252', '#CC4444'], size: '24', title: 'Report.PDF' },
      { label: 'DOCX', fills: ['#4A90D9', '#3B7CC0', '#2D68A8'], size: '24', title: 'scan' },
      { label: 'GZ', fills: ['#A1887F', '#8D6E63', '#795548'], size: '48', title: 'archive.tar.gz' },
      { label: 'JSON', fills: ['#9E9E9E', '#8E8E8E', '#7E7E7E'], size: '24', title: 'data.jsonl' },
      { label: null, fills: ['#FFA000', '#FFE082', '#FFF8E1'], size: '24', title: 'Documents/' },
    ]);
  });

  it('offers the entries that apply, stays inside the window and closes on Escape or a click outside', async () => {
    const size = page.viewportSize()!;
    await setState({
      menu: { show: true, x: size.width - 5, y: size.height - 5, total: 3, clipboard: true },
    });
    const menu = page.locator('[data-attachment-menu]');
    await expect
      .poll(() => menu.locator('[role="menuitem"]').allInnerTexts())
      .toEqual(['Copy as Attachment', 'Add to Clipboard', 'Copy All Attachments (3)']);
    const box = (await menu.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(size.width - 4);
    expect(box.y + box.height).toBeLessThanOrEqual(size.height - 4);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await inPage((h) => h.state.menuEvents)).toEqual(['addOne', 'close']);

    await setState({ menu: { show: true, x: 20, y: 20, total: 1, clipboard: false }, menuEvents: [] });
    expect(await menu.locator('[role="menuitem"]').allInnerTexts()).toEqual(['Copy as Attachment']);
    await page.keyboard.press('Escape');
    await setState({ menu: { show: true, x: 20, y: 20, total: 2, clipboard: false } });
    await page.mouse.click(size.width - 20, size.height - 20);
    expect(await inPage((h) => h.state.menuEvents)).toEqual(['close', 'close']);
    expect(await menu.count()).toBe(0);
  });
});
