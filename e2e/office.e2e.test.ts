// Office editing in Chromium: the built interface against the test server with the office
// document server and WOPI bridge stand-ins. Documents are made from "Create New" as a user
// makes them, edited in the stand-in editor's frame and saved back into the storage.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Frame, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { launchChromium, openTab, requireBuiltInterface, until, type Tab } from './browser';

const USER = 'ola@example.com';
const PASSWORD = 'office e2e & <pw>';
const OTHER = 'kim@example.com';
const TEMPLATE_TEXT = 'stand-in documenttemplate_text.docx';
/** The settings' save time-out for these tests: the stand-in answers a save within milliseconds. */
const SAVE_TIMEOUT_MS = 1500;

let server: TestServer;
let browser: Browser;
let tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    office: true,
    accounts: [
      {
        userName: USER,
        password: PASSWORD,
        realName: 'Ola Nordmann',
        data: { prefs: { AccountName: USER } },
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                {
                  from: 'Kim <kim@example.com>',
                  to: USER,
                  subject: 'Meeting minutes',
                  date: new Date(Date.now() - 3_600_000),
                  text: 'See the attachment.',
                  attachments: [{ filename: 'Minutes.docx', content: 'minutes as sent' }],
                },
              ],
            },
          ],
        },
      },
      { userName: OTHER, password: PASSWORD, realName: 'Kim', data: { prefs: { AccountName: OTHER } } },
    ],
  });
  server.office!.enableFor(USER);
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  for (const tab of tabs) {
    expect(tab.errors).toEqual([]);
    // The password reaches the bridge only inside the registration request, never a log line.
    expect(tab.console.filter((line) => line.includes(PASSWORD))).toEqual([]);
    await tab.context.close();
  }
  tabs = [];
  Object.assign(server.office!.editor.faults, { neverAnswerSave: false, refuseSave: false });
  await seedFiles({});
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
});

async function storage(user = USER): Promise<Record<string, string>> {
  return (await (await fetch(`${server.url}/__control/files/${user}`)).json()) as Record<string, string>;
}

async function seedFiles(files: Record<string, string | null>, user = USER): Promise<void> {
  await fetch(`${server.url}/__control/files/${user}`, { method: 'PUT', body: JSON.stringify({ files }) });
}

const tempCopies = async () =>
  Object.keys(await storage()).filter(
    (path) => path.startsWith('/private/$CollaboraTemp/') && !path.endsWith('/'),
  );

async function signIn(user = USER): Promise<Tab> {
  const tab = await openTab(browser, 'en-US', { ignoreHTTPSErrors: true });
  tabs.push(tab);
  const settings = JSON.stringify({
    wopiSourceBase: server.office!.bridge.wopiSourceBase,
    saveTimeoutMs: SAVE_TIMEOUT_MS,
  });
  await tab.context.addInitScript((text) => {
    if (window === window.top) localStorage.setItem('plenx-office-settings', text);
  }, settings);
  const { page } = tab;
  await page.goto(server.url + '/');
  await page.fill('#login-username', user);
  await page.fill('#login-password', PASSWORD);
  await page.press('#login-password', 'Enter');
  await page.locator('[data-role=sidebar]').waitFor();
  return tab;
}

/** Whether "Create New" offers office documents; the registration runs while the frame starts. */
async function offersDocuments(page: Page): Promise<boolean> {
  await page.locator('[data-action=create-new]').click();
  const offered = await page.locator('[data-create=".docx"]').isVisible();
  await page.locator('[data-action=create-new]').click();
  return offered;
}

async function newDocument(page: Page, name: string): Promise<string> {
  await expect.poll(() => offersDocuments(page)).toBe(true);
  await page.locator('[data-action=create-new]').click();
  await page.locator('[data-create=".docx"]').click();
  await page.fill('[data-role=document-name]', name);
  await page.press('[data-role=document-name]', 'Enter');
  const modal = page.locator('.collabora-modal:visible').filter({ hasText: name + '.docx' });
  await modal.waitFor();
  const id = (await modal.getAttribute('data-office-editor'))!;
  await expect.poll(() => status(page, id)).toBe('Editing');
  await watchStatus(page, id);
  return id;
}

const status = (page: Page, id: string) => page.locator(`#collabora-status-${id}`).textContent();

/** Keeps every text the editor's status shows, so a short-lived one is not missed on a slow machine. */
async function watchStatus(page: Page, id: string): Promise<void> {
  await page.evaluate((editor) => {
    const log = ((window as unknown as { officeStatus?: Record<string, string[]> }).officeStatus ??= {});
    const element = document.getElementById('collabora-status-' + editor)!;
    log[editor] = [element.textContent ?? ''];
    new MutationObserver(() => log[editor]!.push(element.textContent ?? '')).observe(element, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  }, id);
}

const statusesSeen = (page: Page, id: string) =>
  page.evaluate(
    (editor) => (window as unknown as { officeStatus: Record<string, string[]> }).officeStatus[editor] ?? [],
    id,
  );
const modal = (page: Page, id: string) => page.locator(`#collabora-modal-${id}`);

/** The frame of an editor, through its element in the editor's modal. */
async function frameFor(page: Page, id: string): Promise<Frame> {
  const frame = await (await modal(page, id).locator('iframe').elementHandle())?.contentFrame();
  if (!frame) throw new Error('No editor frame for ' + id);
  return frame;
}

async function type(page: Page, id: string, text: string): Promise<void> {
  const frame = await frameFor(page, id);
  await frame.locator('#document').fill(text);
}

/** Clicks the editor's header, so the keys go to the window and not into the frame. */
async function focusHeader(page: Page, id: string): Promise<void> {
  await modal(page, id).locator('[data-role=office-file-name]').click();
}

describe('editing a document of the storage', () => {
  it('saves the edits over the document that was opened, with the button and with Control-S', async () => {
    const { page } = await signIn();
    const id = await newDocument(page, 'Report');
    expect((await storage())['/Report.docx']).toBe(TEMPLATE_TEXT);
    expect(await tempCopies()).toHaveLength(1);

    await type(page, id, 'Quarterly figures');
    await modal(page, id).locator('[data-action=office-save]').click();
    await expect.poll(() => statusesSeen(page, id)).toContain('Saved!');
    expect((await storage())['/Report.docx']).toBe('Quarterly figures');
    await expect.poll(() => status(page, id), { timeout: 5000 }).toBe('Editing');

    await type(page, id, 'Quarterly figures, revised');
    await focusHeader(page, id);
    await page.keyboard.press('Control+s');
    await expect.poll(async () => (await storage())['/Report.docx']).toBe('Quarterly figures, revised');

    await modal(page, id).locator('[data-action=office-close]').click();
    await modal(page, id).waitFor({ state: 'detached' });
    await expect.poll(tempCopies).toEqual([]);
  });

  it('saves as a new file in another folder and goes on editing that file', async () => {
    await seedFiles({ 'Archive/old.txt': 'x', 'Archive/2024/': null });
    const { page } = await signIn();
    const id = await newDocument(page, 'Draft');
    await type(page, id, 'second version');
    await modal(page, id).locator('[data-action=office-save-as]').click();

    const picker = page.locator('[data-dialog=office-file-picker]');
    await picker.waitFor();
    expect(await picker.locator('[data-role=office-file-name-input]').inputValue()).toBe('Draft.docx');
    await picker.locator('[data-folder="/Archive"]').click();
    // Subfolders load when a folder opens; files are not offered.
    await picker.locator('[data-folder="/Archive/2024"]').waitFor();
    expect(
      await picker
        .locator('[data-folder]')
        .evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-folder'))),
    ).toEqual(['/', '/Archive', '/Archive/2024', '/private']);
    await picker.locator('[data-role=office-file-name-input]').fill('Final');
    expect(await picker.locator('[data-role=office-save-to]').textContent()).toContain('/Archive/Final');
    await picker.locator('[data-role=office-file-name-input]').press('Enter');
    await picker.waitFor({ state: 'detached' });

    await expect.poll(() => statusesSeen(page, id)).toContain('Saved!');
    const files = await storage();
    expect(files['/Archive/Final.docx']).toBe('second version');
    expect(files['/Draft.docx']).toBe(TEMPLATE_TEXT);
    expect(await modal(page, id).locator('[data-role=office-file-name]').textContent()).toBe('Final.docx');
    // The editor now edits a copy of the new file: one temporary copy, the old one removed.
    await expect.poll(tempCopies).toHaveLength(1);
    expect((await tempCopies())[0]).toMatch(/_Final\.docx$/);

    await expect.poll(() => status(page, id)).toBe('Editing');
    await type(page, id, 'third version');
    await modal(page, id).locator('[data-action=office-save]').click();
    await expect.poll(async () => (await storage())['/Archive/Final.docx']).toBe('third version');
    expect((await storage())['/Draft.docx']).toBe(TEMPLATE_TEXT);
  });

  it.each([
    ['never confirms', 'neverAnswerSave' as const],
    ['answers it could not write', 'refuseSave' as const],
  ])('reports a save the editor %s as failed, copies nothing and keeps the edits', async (_, fault) => {
    const { page } = await signIn();
    const id = await newDocument(page, 'Stuck');
    await type(page, id, 'unsaved words');
    server.office!.editor.faults[fault] = true;
    await modal(page, id).locator('[data-action=office-save]').click();
    await expect.poll(() => status(page, id), { timeout: SAVE_TIMEOUT_MS + 3000 }).toBe('Save failed!');
    expect((await storage())['/Stuck.docx']).toBe(TEMPLATE_TEXT);
    expect(await (await frameFor(page, id)).locator('#document').inputValue()).toBe('unsaved words');
    expect(await modal(page, id).isVisible()).toBe(true);

    // Once the editor writes again, the same edits are saved.
    server.office!.editor.faults[fault] = false;
    await modal(page, id).locator('[data-action=office-save]').click();
    await expect.poll(async () => (await storage())['/Stuck.docx']).toBe('unsaved words');
  });
});

describe('an office attachment', () => {
  it('opens read-only with only Save to Files..., which stores it and makes it an editable document', async () => {
    const { page } = await signIn();
    await expect.poll(() => offersDocuments(page)).toBe(true);
    await page.locator('[data-panel=list]').waitFor();
    await page.locator('[data-role=email-row]', { hasText: 'Meeting minutes' }).click();
    const card = page.locator('[data-role=attachment-strip] [data-attachment="Minutes.docx"]');
    await card.hover();
    await card.locator('[data-action=office]').click();
    const opened = page.locator('.collabora-modal:visible');
    await opened.waitFor();
    const id = (await opened.getAttribute('data-office-editor'))!;
    await expect.poll(() => status(page, id)).toBe('Editing');
    await watchStatus(page, id);
    expect(await opened.locator('[data-action=office-save]').count()).toBe(0);
    expect((await opened.locator('[data-action=office-save-as]').textContent())?.trim()).toBe(
      'Save to Files...',
    );
    const document = (await frameFor(page, id)).locator('#document');
    expect(await document.inputValue()).toBe('minutes as sent');
    expect(await document.evaluate((area: HTMLTextAreaElement) => area.readOnly)).toBe(true);

    await opened.locator('[data-action=office-save-as]').click();
    const picker = page.locator('[data-dialog=office-file-picker]');
    expect(await picker.locator('[data-role=office-file-name-input]').inputValue()).toBe('Minutes.docx');
    await picker.locator('[data-action=office-picker-save]').click();
    await expect.poll(() => statusesSeen(page, id)).toContain('Saved!');
    expect((await storage())['/Minutes.docx']).toBe('minutes as sent');

    // Now a document of the storage: editable, and Save writes it back.
    await opened.locator('[data-action=office-save]').waitFor();
    await expect.poll(() => status(page, id)).toBe('Editing');
    await type(page, id, 'minutes with my notes');
    await opened.locator('[data-action=office-save]').click();
    await expect.poll(async () => (await storage())['/Minutes.docx']).toBe('minutes with my notes');
  });
});

describe('the PDF export through the bridge', () => {
  it('saves a message as a PDF that a reader opens, with the message text in it', async () => {
    const { page } = await signIn();
    await page.locator('[data-role=email-row]', { hasText: 'Meeting minutes' }).click();
    const download = page.waitForEvent('download');
    await page.locator('[data-action=save-pdf]').first().click();
    const file = (await (await download).path())!;
    expect(readFileSync(file).subarray(0, 5).toString()).toBe('%PDF-');
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
    expect(text).toContain('Meeting minutes');
    expect(text).toContain('See the attachment.');
  });
});

describe('closing', () => {
  it('closes at Escape without asking when nothing changed, and asks when something did', async () => {
    const { page } = await signIn();
    const clean = await newDocument(page, 'Clean');
    await focusHeader(page, clean);
    await page.keyboard.press('Escape');
    await modal(page, clean).waitFor({ state: 'detached' });

    const dirty = await newDocument(page, 'Dirty');
    await type(page, dirty, 'typed but not saved');
    await focusHeader(page, dirty);
    await page.keyboard.press('Escape');
    const confirm = modal(page, dirty).locator('[data-role=office-confirm-close]');
    await confirm.waitFor();
    // Escape again keeps editing; the question comes back at the next Escape.
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    expect(await modal(page, dirty).isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await confirm.locator('[data-action=office-discard]').click();
    await modal(page, dirty).waitFor({ state: 'detached' });
    expect((await storage())['/Dirty.docx']).toBe(TEMPLATE_TEXT);
    await expect.poll(tempCopies).toEqual([]);
  });

  it('with two editors open, Escape closes only the front-most one', async () => {
    const { page } = await signIn();
    const first = await newDocument(page, 'First');
    await modal(page, first).locator('[data-action=office-minimize]').click();
    const second = await newDocument(page, 'Second');
    await modal(page, second).locator('[data-action=office-minimize]').click();
    await page.locator(`[data-minimized-office="${first}"]`).click();
    // The open editor covers the bar; its tabs are still reached from the keyboard.
    await page.locator(`[data-minimized-office="${second}"]`).focus();
    await page.keyboard.press('Enter');
    // Both are open; the one restored last is in front.
    await focusHeader(page, second);
    await page.keyboard.press('Escape');
    await modal(page, second).waitFor({ state: 'detached' });
    expect(await modal(page, first).isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await modal(page, first).waitFor({ state: 'detached' });
  });
});

describe('the bar of minimised windows', () => {
  it('shows a minimised editor before a minimised composer, and its × removes the temporary copy', async () => {
    const { page } = await signIn();
    const id = await newDocument(page, 'Tabbed');
    await modal(page, id).locator('[data-action=office-minimize]').click();
    await page.locator('[data-action=create-new]').click();
    await page.locator('[data-create=mail]').click();
    const composer = page.locator('[data-composer]:visible');
    await composer.locator('[data-field=subject]').fill('Hello');
    await composer.locator('[data-action=minimize-composer]').click();

    const bar = page.locator('#minimized-tabs-bar');
    const restoreButtons = bar.locator('[data-minimized-tab] button:first-child');
    await expect
      .poll(() => restoreButtons.evaluateAll((nodes) => nodes.map((n) => n.getAttribute('title'))))
      .toEqual(['Tabbed.docx', 'New Message: Hello']);
    expect(await bar.locator('[data-minimized-office] svg text').textContent()).toContain('DOCX');
    expect(await tempCopies()).toHaveLength(1);

    await bar.locator('[data-minimized-tab=office] [data-action=close-tab]').click();
    await expect.poll(() => bar.locator('[data-minimized-tab]').count()).toBe(1);
    await expect.poll(tempCopies).toEqual([]);
    await modal(page, id).waitFor({ state: 'detached' });
    await bar.locator('[data-minimized-composer]').click();
    expect(await composer.locator('[data-field=subject]').inputValue()).toBe('Hello');
  });
});

describe('the office frame and the bridge', () => {
  it('signing out closes the editors, removes their copies and ends the registration', async () => {
    const tokensOf = () => [...server.office!.bridge.tokens.values()].filter((user) => user === USER).length;
    const before = tokensOf();
    const { page } = await signIn();
    const id = await newDocument(page, 'Leaving');
    expect(tokensOf()).toBe(before + 1);
    await modal(page, id).locator('[data-action=office-minimize]').click();
    expect(await tempCopies()).toHaveLength(1);
    await page.locator('[data-action=sign-out]').click();
    await page.locator('#login-username').waitFor();
    expect(await tempCopies()).toEqual([]);
    expect(tokensOf()).toBe(before);
    expect(await page.locator('.collabora-modal').count()).toBe(0);
    expect(await page.locator('#minimized-tabs-bar').isVisible()).toBe(false);
  });

  it('accepts the frame messages only from the office server, and sends it none elsewhere', async () => {
    const { page, console: lines } = await signIn();
    const id = await newDocument(page, 'Origins');
    const modified = JSON.stringify({ MessageId: 'Doc_ModifiedStatus', Values: { Modified: true } });

    // The page itself is no editor frame: its message is not counted.
    await page.evaluate((m) => window.postMessage(m, '*'), modified);
    await focusHeader(page, id);
    await page.keyboard.press('Escape');
    await modal(page, id).waitFor({ state: 'detached' });

    // The same message from the office server's frame counts: closing asks.
    const trusted = await newDocument(page, 'Origins2');
    await (await frameFor(page, trusted)).evaluate((m) => parent.postMessage(m, '*'), modified);
    await focusHeader(page, trusted);
    await page.keyboard.press('Escape');
    await modal(page, trusted).locator('[data-role=office-confirm-close]').waitFor();
    await modal(page, trusted).locator('[data-action=office-discard]').click();

    // The editor's frame showing another origin: its messages are ignored, and a save is not
    // sent to it, so it fails rather than copying a document nobody wrote.
    const other = await newDocument(page, 'Origins3');
    const otherFrame = await frameFor(page, other);
    const elsewhere = otherFrame.url().replace('https://127.0.0.1:', 'https://localhost:');
    await otherFrame.goto(elsewhere);
    await otherFrame.evaluate((m) => parent.postMessage(m, '*'), modified);
    await until('the ignored message to be logged', () =>
      lines.some((l) => l.includes('Ignored a message from https://localhost:')),
    );
    const saves = () =>
      server.office!.editor.web.requests.filter((r) => r.path === '/browser/dist/save').length;
    const before = saves();
    await modal(page, other).locator('[data-action=office-save]').click();
    await expect.poll(() => status(page, other), { timeout: SAVE_TIMEOUT_MS + 3000 }).toBe('Save failed!');
    expect(saves()).toBe(before);
    await focusHeader(page, other);
    await page.keyboard.press('Escape');
    await modal(page, other).waitFor({ state: 'detached' });
  });

  it.each([
    [
      'a plain http bridge address off this machine',
      () => 'http://office-bridge.example.com:8200',
      'must use https',
    ],
    ['a bridge that refuses', () => server.office!.bridge.url + '/elsewhere', 'HTTP 404'],
  ])('keeps office editing off after %s', async (_, bridgeUrl, reason) => {
    const account = server.store.getAccount(OTHER)!;
    (account.data as { prefs: Record<string, string> }).prefs = {
      AccountName: OTHER,
      CollaboraUrl: server.office!.editor.url,
      WopiBridgeUrl: bridgeUrl(),
    };
    const before = server.office!.bridge.web.requests.length;
    const { page, console: lines } = await signIn(OTHER);
    await until('the registration to fail', () =>
      lines.some(
        (l) => l.startsWith('[Collabora] [ERROR] Bridge registration failed:') && l.includes(reason),
      ),
    );
    expect(await offersDocuments(page)).toBe(false);
    if (reason === 'must use https') expect(server.office!.bridge.web.requests.length).toBe(before);
  });
});
