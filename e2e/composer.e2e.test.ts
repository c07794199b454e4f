// Composer windows, the message editor and the recipient fields in Chromium: the built
// interface against the test server, opened from "Create New" as a user opens them.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { contactMessages } from '../test-server/src/contacts/demo';
import { closeCheckedTabs, launchChromium, openTab, requireBuiltInterface, type Tab } from './browser';

const PASSWORD = 'composer e2e & <pw>';
const USER = 'mira@example.com';

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: USER,
        password: PASSWORD,
        realName: 'Mira Lindqvist',
        data: {
          prefs: { AccountName: USER },
          recentAddresses: ['kai.recent@example.com'],
        },
        mail: {
          mailboxes: [
            { path: 'INBOX' },
            {
              path: 'Contacts',
              mailboxClass: 'IPF.Contact',
              messages: contactMessages([
                { name: 'Ada Lovelace', emails: ['ada@example.com'] },
                { name: 'Adam Berg', emails: ['adam@example.com'] },
              ]),
            },
          ],
        },
      },
    ],
  });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await closeCheckedTabs(tabs);
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
});

async function openComposer(): Promise<Page> {
  const tab = await openTab(browser);
  tabs.push(tab);
  const { page } = tab;
  await page.goto(server.url + '/');
  await page.fill('#login-username', USER);
  await page.fill('#login-password', PASSWORD);
  await page.press('#login-password', 'Enter');
  await page.locator('[data-role=sidebar]').waitFor();
  await newMail(page);
  return page;
}

async function newMail(page: Page): Promise<void> {
  await page.locator('[data-action=create-new]').click();
  await page.locator('[data-create=mail]').click();
  await composer(page).locator('[data-role=editor-content]').last().waitFor();
}

/** The composer window on screen; minimised ones stay in the page, hidden. */
const composer = (page: Page) => page.locator('[data-composer]:visible');
const editor = (page: Page) => composer(page).locator('[data-role=editor-content]');
const field = (page: Page, name: string) => composer(page).locator(`[data-field=${name}]`);
const chips = (page: Page, name: string) =>
  field(page, name)
    .locator('[data-chip]')
    .evaluateAll((nodes) => nodes.map((n) => [n.getAttribute('data-chip'), n.getAttribute('data-source')]));

/** Pastes into the focused element as the system clipboard would. */
async function paste(page: Page, data: Record<string, string>): Promise<void> {
  await page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [type, value] of Object.entries(entries)) transfer.setData(type, value);
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }),
    );
  }, data);
}

describe('the message editor', () => {
  it('types, formats, takes a pasted table and image, and undoes', async () => {
    const page = await openComposer();
    await editor(page).click();
    await page.keyboard.type('Hello ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('bold');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' world');
    expect(await editor(page).innerHTML()).toContain('<p>Hello <strong>bold</strong> world</p>');
    await expect
      .poll(() => composer(page).locator('[data-role=editor-counts]').textContent())
      .toBe('3 words | 16 characters');

    await page.keyboard.press('Enter');
    await paste(page, {
      'text/html':
        '<table><tr><td style="background-color: #ffeeaa">A1</td><td>B1</td></tr><tr><td>A2</td><td>B2</td></tr></table>' +
        '<p style="margin-left: 40px; position: fixed">Indented</p>' +
        '<p><img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==" width="40" height="20"></p>',
      'text/plain': 'A1 B1',
    });
    const html = await editor(page).innerHTML();
    expect(html).toMatch(/<td[^>]*data-background-color="(#ffeeaa|rgb\(255, 238, 170\))"[^>]*>/);
    expect(await editor(page).locator('td').count()).toBe(4);
    expect(await editor(page).locator('table').getAttribute('class')).toBe('email-table');
    // The paragraph's style went through the same filter as message display.
    const indented = editor(page).locator('p', { hasText: 'Indented' });
    expect(await indented.getAttribute('style')).toMatch(/^margin-left: 40px;?$/);
    const image = editor(page).locator('[data-image-view] img');
    expect(await image.getAttribute('width')).toBe('40');
    expect(await image.getAttribute('src')).toMatch(/^data:image\/png;base64,/);

    // The window holds what was typed: a minimised window comes back with it after a change of view.
    await composer(page).locator('[data-action=minimize-composer]').click();
    await page.locator('[data-nav="/contacts"]').click();
    await page.locator('[data-minimized-composer]').click();
    expect(await editor(page).locator('strong').textContent()).toBe('bold');
    expect(await editor(page).locator('td').count()).toBe(4);

    await editor(page).locator('p', { hasText: 'Hello' }).click();
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    expect(await editor(page).locator('p').first().textContent()).toBe('Hello bold world!');
    await page.keyboard.press('Control+z');
    expect(await editor(page).locator('p').first().textContent()).toBe('Hello bold world');
  });

  it('sets sizes, indents and table widths from the toolbar', async () => {
    const page = await openComposer();
    await editor(page).click();
    await page.keyboard.type('Sized text');
    await page.keyboard.press('Shift+Home');
    await composer(page).locator('[data-tool=text-color]').click();
    await composer(page).locator('[data-color="#ff0000"]').click();
    await composer(page).locator('[data-tool=font-size]').selectOption('14pt');
    let span = editor(page).locator('span[style]');
    expect(await span.getAttribute('style')).toMatch(/font-size: 14pt/);
    await composer(page).locator('[data-tool=font-size]').selectOption('');
    span = editor(page).locator('span[style]');
    expect(await span.getAttribute('style')).toMatch(/^color: (#ff0000|rgb\(255, 0, 0\));?$/);

    for (let i = 0; i < 3; i++) await composer(page).locator('[data-tool=indent]').click();
    expect(await editor(page).locator('p').first().getAttribute('style')).toMatch(/margin-left: 120px/);
    for (let i = 0; i < 4; i++) await composer(page).locator('[data-tool=outdent]').click();
    expect(await editor(page).locator('p').first().getAttribute('style')).toBeNull();

    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await composer(page).locator('[data-tool=insert-table]').click();
    await composer(page).locator('[data-cell="2x2"]').click();
    await composer(page).locator('[data-role=table-toolbar]').waitFor();
    const widthField = composer(page).locator('[data-field=table-width]');
    await widthField.fill('600');
    await widthField.press('Enter');
    const cols = () =>
      editor(page)
        .locator('colgroup col')
        .evaluateAll((nodes) => nodes.map((n) => (n as HTMLElement).style.width));
    // A loaded machine may take a moment to lay the table out again.
    await expect.poll(cols, { timeout: 10_000 }).toEqual(['300px', '300px']);
    await widthField.fill('0');
    await widthField.press('Enter');
    await expect.poll(cols, { timeout: 10_000 }).toEqual(['', '']);
  });
});

describe('the recipient fields', () => {
  it('suggests addresses, splits a pasted list, and moves a dragged chip from To to Cc', async () => {
    const page = await openComposer();
    const to = field(page, 'to').locator('[data-role=address-text]');
    await to.click();
    await page.keyboard.type('ada');
    const suggestions = field(page, 'to').locator('[data-role=suggestions] [data-suggestion]');
    await expect.poll(() => suggestions.count()).toBe(2);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await chips(page, 'to')).toEqual([['Adam Berg <adam@example.com>', 'contact']]);

    await page.keyboard.type('kai.recent@example.com,');
    await page.keyboard.type('nobody@example.org');
    await page.keyboard.press('Enter');
    // The same address in other letters only clears the text box.
    await page.keyboard.type('NOBODY@example.org');
    await page.keyboard.press('Enter');
    expect(await to.inputValue()).toBe('');
    expect(await chips(page, 'to')).toEqual([
      ['Adam Berg <adam@example.com>', 'contact'],
      ['kai.recent@example.com', 'recent'],
      ['nobody@example.org', 'manual'],
    ]);

    await composer(page).locator('[data-action=show-cc]').click();
    await field(page, 'cc').locator('[data-role=address-text]').click();
    await paste(page, { 'text/plain': 'ada@example.com\n"Doe, Jo" <jo@example.com>, lee@example.com' });
    expect(await chips(page, 'cc')).toEqual([
      ['ada@example.com', 'contact'],
      ['"Doe, Jo" <jo@example.com>', 'manual'],
      ['lee@example.com', 'manual'],
    ]);
    await paste(page, { 'text/plain': 'single@example.com' });
    expect(await chips(page, 'cc')).toHaveLength(3);

    await field(page, 'to')
      .locator('[data-chip="nobody@example.org"]')
      .dragTo(field(page, 'cc').locator('[data-role=address-text]'));
    expect((await chips(page, 'to')).map(([t]) => t)).toEqual([
      'Adam Berg <adam@example.com>',
      'kai.recent@example.com',
    ]);
    expect((await chips(page, 'cc')).map(([t]) => t)).toContain('nobody@example.org');

    await composer(page).locator('[data-action=address-book-to]').click();
    await page.locator('[data-dialog=address-book] [data-entry="ada@example.com"]').click();
    await page.locator('[data-dialog=address-book] [data-action=add-selected]').click();
    expect((await chips(page, 'to')).map(([t]) => t)).toContain('Ada Lovelace <ada@example.com>');
  });

  it('takes the address as typed when Enter comes before the suggestions for it', async () => {
    const page = await openComposer();
    const to = field(page, 'to').locator('[data-role=address-text]');
    await to.click();
    await page.keyboard.type('ad');
    const suggestions = field(page, 'to').locator('[data-role=suggestions] [data-suggestion]');
    await expect.poll(() => suggestions.count()).toBe(2);
    // The suggestions still on screen were found for "ad"; the next search has not run yet.
    await page.keyboard.type('ele@example.org');
    await page.keyboard.press('Enter');
    expect(await chips(page, 'to')).toEqual([['adele@example.org', 'manual']]);
  });

  it('keeps two composer windows apart', async () => {
    const page = await openComposer();
    await field(page, 'subject').fill('First');
    await composer(page).locator('[data-action=minimize-composer]').click();
    await newMail(page);
    await field(page, 'subject').fill('Second');
    await composer(page).locator('[data-action=minimize-composer]').click();
    const tabsText = await page.locator('[data-minimized-composer]').allTextContents();
    expect(tabsText.map((t) => t.trim())).toEqual(['✉New Message: First', '✉New Message: Second']);
    await page.locator('[data-minimized-composer]').first().click();
    expect(await field(page, 'subject').inputValue()).toBe('First');
  });
});

describe('the composer layout', () => {
  it('hides and shows the formatting toolbar, and moves its buttons to the To field in full screen', async () => {
    const page = await openComposer();
    const toolbar = composer(page).locator('[data-role=editor-toolbar]');
    const toggle = composer(page).locator('[data-action=toggle-formatting]');
    await editor(page).click();
    await page.keyboard.type('Kept');
    expect(await toggle.textContent()).toContain('Hide formatting');
    await toggle.click();
    await toolbar.waitFor({ state: 'detached' });
    expect(await toggle.textContent()).toContain('Show formatting');
    expect(await editor(page).textContent()).toBe('Kept');
    await toggle.click();
    await toolbar.waitFor();

    await composer(page).locator('[data-action=full-screen-composer]').click();
    // The header is gone; the title stands in front of the To field, the buttons at its end.
    await composer(page).locator('[data-action=minimize-composer]').waitFor({ state: 'detached' });
    const toRow = composer(page).locator('[data-recipient-row=to]');
    expect(await toRow.locator('[data-role=composer-title]').textContent()).toContain('New Message');
    const exit = field(page, 'to').locator('[data-action=full-screen-composer]');
    expect(await exit.getAttribute('title')).toBe('Exit full screen');
    await exit.click();
    await composer(page).locator('[data-action=minimize-composer]').waitFor();
    expect(await editor(page).textContent()).toBe('Kept');

    await composer(page).locator('[data-action=full-screen-composer]').click();
    await field(page, 'to').locator('[data-action=close-composer]').click();
    await page.locator('[data-composer]').waitFor({ state: 'detached' });
  });
});
