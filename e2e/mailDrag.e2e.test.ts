// Dragging in the mail view itself, in Chromium: messages selected in the list and dragged
// onto a mailbox of the tree move with one request; JSON from another page dropped onto a
// mailbox moves nothing.

import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { launchChromium, openTab, requireBuiltInterface, signInToMail, until, type Tab } from './browser';

const USER = 'mira';
const PASSWORD = 'drag "me"';

let server: TestServer;
let browser: Browser;
let tab: Tab;
let page: Page;

beforeAll(async () => {
  server = await startTestServer({ interfaceDir: requireBuiltInterface(), pollSecondMs: 50 });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  server.store.removeAccount(USER);
  server.store.addAccount({
    userName: USER,
    password: PASSWORD,
    mail: {
      mailboxes: [
        {
          path: 'INBOX',
          messages: Array.from({ length: 5 }, (_, i) => ({
            from: 'p@example.com',
            subject: `Note ${i}`,
            text: `note ${i}`,
            date: new Date(Date.UTC(2026, 0, 10 - i)),
            flags: ['Seen'],
          })),
        },
        { path: 'Archive' },
      ],
    },
  });
  tab = await openTab(browser);
  page = tab.page;
  await page.goto(server.url + '/');
  await signInToMail(page, USER, PASSWORD);
  await row('Note 0').waitFor();
  server.clearLog();
});

afterEach(async () => {
  expect(tab.errors).toEqual([]);
  await tab.context.close();
});

const row = (subject: string) => page.locator('[data-role=email-row]', { hasText: subject });
const subjects = (mailbox: string) => server.mail.messages(USER, mailbox).map((m) => m.subject);
const moves = () => server.requests('sync', 'messageMove');

it('moves the selected messages onto a mailbox with one request', async () => {
  await row('Note 1').click({ modifiers: ['Control'] });
  await row('Note 2').click({ modifiers: ['Control'] });
  await row('Note 4').click({ modifiers: ['Control'] });
  await row('Note 2').dragTo(page.locator('[data-mailbox="Archive"]'));
  await until('the messages to move', () => subjects('Archive').length === 3);
  expect(subjects('Archive').sort()).toEqual(['Note 1', 'Note 2', 'Note 4']);
  expect(subjects('INBOX').sort()).toEqual(['Note 0', 'Note 3']);
  expect(moves()).toHaveLength(1);
  expect(moves()[0]!.body.match(/<UID>/g)).toHaveLength(3);
});

it('moves nothing for JSON dropped from another page', async () => {
  const uids = server.mail.messages(USER, 'INBOX').map((m) => String(m.uid));
  const allowed = await page.evaluate(
    (forged) => {
      const transfer = new DataTransfer();
      transfer.setData('application/json', forged);
      const target = document.querySelector('[data-mailbox="Archive"]')!;
      const over = new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true });
      target.dispatchEvent(over);
      target.dispatchEvent(
        new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }),
      );
      return over.defaultPrevented;
    },
    JSON.stringify({ type: 'message', uid: uids[0], uids, sourceFolder: 'INBOX' }),
  );
  expect(allowed).toBe(false);
  await page.waitForTimeout(300);
  expect(moves()).toEqual([]);
  expect(subjects('Archive')).toEqual([]);
});
