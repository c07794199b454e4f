// The composer in Chromium against the test server: a message written, given a file from
// disk and one from the file storage, and sent; the recipient's copy read back as their mail
// program reads it. A failed upload keeps the composer open with everything in it.

import { execFileSync } from 'node:child_process';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import {
  closeCheckedTabs,
  launchChromium,
  openTab,
  repoRoot,
  requireBuiltInterface,
  signInToMail,
  until,
  type Tab,
} from './browser';

const PASSWORD = 'compose e2e pass';
const ALICE = 'alice@example.com';
const BOB = 'bob@example.com';
const TEAM = 'team@example.com';
const READER = `${repoRoot}/frontend/tests/sending/readMessage.py`;

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: ALICE,
        password: PASSWORD,
        data: {
          prefs: {
            SentBox: 'Sent',
            DraftsBox: 'Drafts',
            AccountName: ALICE,
            RealName: 'Alice Adams',
            AutoSavePeriod: '0',
            PlenxSendAsGrantors: JSON.stringify([
              { email: TEAM, realName: 'Team Mailbox', sentBox: 'Sent Items' },
            ]),
          },
          filesSeed: { '/Documents/plan.txt': { content: 'the plan', mimeType: 'text/plain' } },
        },
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                {
                  from: { name: 'Zoë Martin', address: 'zoe@example.org' },
                  to: ALICE,
                  subject: 'Minutes',
                  text: 'What we agreed on.',
                  attachments: [{ filename: 'agenda.txt', content: 'the agenda' }],
                },
              ],
            },
            { path: 'Sent' },
            { path: 'Drafts' },
          ],
        },
      },
      { userName: BOB, password: PASSWORD, mail: { mailboxes: [{ path: 'INBOX' }] } },
      {
        userName: TEAM,
        password: PASSWORD,
        realName: 'Team Mailbox',
        // The team lets Alice send in its name and put the copies into its Sent Items.
        data: { sendAs: [ALICE] },
        mail: { mailboxes: [{ path: 'INBOX' }, { path: 'Sent Items', acl: { [ALICE]: 'lrsi' } }] },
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
});

async function openComposer(): Promise<Page> {
  const tab = await openTab(browser);
  tabs.push(tab);
  const { page } = tab;
  await page.goto(server.url);
  await signInToMail(page, ALICE, PASSWORD);
  await page.click('[data-action=create-new]');
  await page.click('[data-create=mail]');
  await page.locator('[data-composer] [data-role=editor-content]').waitFor();
  return page;
}

async function write(page: Page, subject: string): Promise<void> {
  const to = page.locator('[data-composer] [data-field=to] [data-role=address-text]');
  await to.fill(BOB);
  await to.press('Enter');
  await page.fill('[data-composer] [data-field=subject]', subject);
  await page.click('[data-composer] [data-role=editor-content]');
  await page.keyboard.type('Hello Bob, the plan is attached.');
}

async function attachFromDisk(page: Page, name: string, content: string): Promise<void> {
  await page.setInputFiles('[data-composer] [data-role=file-input]', {
    name,
    mimeType: 'text/csv',
    buffer: Buffer.from(content),
  });
  await page.locator(`[data-role=attachment-chip][data-name="${name}"]`).waitFor();
}

function inbox(user: string) {
  return server.mail.messages(user, 'INBOX');
}

interface ReadMessage {
  headers: Record<string, string>;
  tree: { parts?: Array<{ type: string; filename?: string; text?: string; subject?: string }> };
}

/** A message as the recipient's mail program reads it. */
function readBack(raw: string): ReadMessage {
  return JSON.parse(execFileSync('python3', [READER], { input: raw }).toString()) as ReadMessage;
}

const fromChoice = (page: Page) => page.locator('[data-composer] [data-field=from]');

describe('the composer', () => {
  it('writes, attaches from disk and from the file storage, and sends', async () => {
    const page = await openComposer();
    await write(page, 'The plan');
    await attachFromDisk(page, 'numbers.csv', 'a,b\n1,2\n');
    await page.click('[data-action=attach-menu]');
    await page.click('[data-action=attach-from-storage]');
    await page.click('[data-role=file-storage-picker] [data-entry=Documents]');
    await page.click('[data-role=file-storage-picker] [data-entry="plan.txt"]');
    await page.click('[data-action=attach-selected-files]');
    await page.locator('[data-role=attachment-chip][data-name="plan.txt"]').waitFor();
    await page.click('[data-action=send]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });

    await until('the message to arrive', () => inbox(BOB).length === 1);
    const read = readBack(inbox(BOB)[0]!.raw);
    expect(read.headers.subject).toBe('The plan');
    const attached = (read.tree.parts ?? []).slice(1);
    expect(attached.map((p) => [p.filename, p.text])).toEqual([
      ['numbers.csv', 'a,b\n1,2\n'],
      ['plan.txt', 'the plan'],
    ]);
  });

  it('opens an attached message in the attached-message viewer and a storage file as text, then sends both', async () => {
    const page = await openComposer();
    await write(page, 'With the minutes');
    await page.click('[data-action=attach-menu]');
    await page.click('[data-action=attach-from-email]');
    await page.locator('[data-role=picker-message]', { hasText: 'Minutes' }).locator('input').check();
    await page.click('[data-action=attach-selected-emails]');
    const message = page.locator('[data-role=attachment-chip][data-name="Minutes.eml"]');
    await message.hover();
    await message.locator('[data-action=attachment-open]').click();
    const viewer = page.locator('[data-role=eml-viewer]');
    expect(await viewer.locator('[data-role=eml-title]').textContent()).toContain('Minutes');
    expect(await viewer.locator('[data-role=eml-from]').textContent()).toContain('zoe@example.org');
    expect(await viewer.textContent()).toContain('agenda.txt');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    await page.click('[data-action=attach-menu]');
    await page.click('[data-action=attach-from-storage]');
    await page.click('[data-role=file-storage-picker] [data-entry=Documents]');
    await page.click('[data-role=file-storage-picker] [data-entry="plan.txt"]');
    await page.click('[data-action=attach-selected-files]');
    const file = page.locator('[data-role=attachment-chip][data-name="plan.txt"]');
    await file.hover();
    const [shown] = await Promise.all([
      page.context().waitForEvent('page'),
      file.locator('[data-action=attachment-open]').click(),
    ]);
    await shown.waitForLoadState();
    expect(await shown.evaluate(() => document.body.textContent)).toBe('the plan');
    await shown.close();

    await page.click('[data-action=send]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });
    await until('the message to arrive', () => inbox(BOB).some((m) => m.subject === 'With the minutes'));
    const read = readBack(inbox(BOB).find((m) => m.subject === 'With the minutes')!.raw);
    expect((read.tree.parts ?? []).slice(1).map((p) => [p.type, p.subject ?? p.filename])).toEqual([
      ['message/rfc822', 'Minutes'],
      ['text/plain', 'plan.txt'],
    ]);
  });

  it('opens a local HTML or SVG file as text, so nothing in it runs with the application', async () => {
    const page = await openComposer();
    const files = [
      ['page.html', 'text/html', '<script>window.opener && (window.opener.__ran = 1)</script><p>x</p>'],
      ['logo.svg', 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>'],
    ] as const;
    for (const [name, mimeType, content] of files) {
      await page.setInputFiles('[data-composer] [data-role=file-input]', {
        name,
        mimeType,
        buffer: Buffer.from(content),
      });
      const chip = page.locator(`[data-role=attachment-chip][data-name="${name}"]`);
      await chip.hover();
      const [shown] = await Promise.all([
        page.context().waitForEvent('page'),
        chip.locator('[data-action=attachment-open]').click(),
      ]);
      await shown.waitForLoadState();
      expect(await shown.evaluate(() => document.contentType)).toBe('text/plain');
      expect(await shown.evaluate(() => document.body.textContent)).toBe(content);
      await shown.close();
    }
    expect(await page.evaluate(() => (window as { __ran?: number }).__ran)).toBeUndefined();
  });

  it('sends to an address still being typed when Send is clicked', async () => {
    const page = await openComposer();
    await page.fill('[data-composer] [data-field=to] [data-role=address-text]', BOB);
    await page.fill('[data-composer] [data-field=subject]', 'Typed, not entered');
    await page.click('[data-action=send]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });
    await until('the message to arrive', () => inbox(BOB).some((m) => m.subject === 'Typed, not entered'));
  });

  it('keeps the composer open and names the file when its upload fails', async () => {
    const page = await openComposer();
    await write(page, 'Will fail');
    await attachFromDisk(page, 'contract.csv', 'x');
    server.faults.add({ on: 'other', status: 500, times: 1 });
    await page.click('[data-action=send]');
    const notice = page.locator('[data-role=send-notice]');
    await notice.waitFor();
    expect(await notice.textContent()).toContain('contract.csv');
    expect(await page.locator('[data-composer] [data-field=subject]').inputValue()).toBe('Will fail');
    expect(await page.locator('[data-role=attachment-chip]').count()).toBe(1);
    expect(inbox(BOB).filter((m) => m.subject === 'Will fail')).toHaveLength(0);

    // Once the server takes the file again, the same composer sends all of it.
    await page.click('[data-action=send]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });
    await until('the message to arrive', () => inbox(BOB).some((m) => m.subject === 'Will fail'));
  });
});

describe('the sender choice', () => {
  it('sends as the chosen identity: the recipient sees it as From, the account as Sender', async () => {
    const page = await openComposer();
    expect(await fromChoice(page).locator('option').allTextContents()).toEqual([
      `Alice Adams <${ALICE}>`,
      `Team Mailbox <${TEAM}>`,
    ]);
    expect(await fromChoice(page).inputValue()).toBe('');
    await write(page, 'From the team');
    await fromChoice(page).selectOption(TEAM);
    await page.click('[data-action=send]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });

    await until('the message to arrive', () => inbox(BOB).some((m) => m.subject === 'From the team'));
    const read = readBack(inbox(BOB).find((m) => m.subject === 'From the team')!.raw);
    expect(read.headers.from).toBe(`Team Mailbox <${TEAM}>`);
    expect(read.headers.sender).toBe(`Alice Adams <${ALICE}>`);
    // The copy went to the identity's Sent mailbox, not the user's own.
    expect(server.mail.messages(TEAM, 'Sent Items').map((m) => m.subject)).toEqual(['From the team']);
    expect(server.mail.messages(ALICE, 'Sent').map((m) => m.subject)).not.toContain('From the team');
  });

  it('keeps the identity with a saved draft, and the draft reopens with it', async () => {
    const page = await openComposer();
    await write(page, 'Team draft');
    await fromChoice(page).selectOption(TEAM);
    await page.click('[data-action=save-draft]');
    await until('the draft to be stored', () =>
      server.mail.messages(ALICE, 'Drafts').some((m) => m.subject === 'Team draft'),
    );
    const stored = readBack(
      server.mail.messages(ALICE, 'Drafts').find((m) => m.subject === 'Team draft')!.raw,
    );
    expect(stored.headers.from).toBe(`Team Mailbox <${TEAM}>`);
    await page.click('[data-composer] [data-action=close-composer]');
    await page.locator('[data-composer]').waitFor({ state: 'detached' });

    await page.click('[data-mailbox="Drafts"]');
    await page.locator('[data-role=email-row]', { hasText: 'Team draft' }).click();
    await page.click('[data-action=edit-draft]');
    await page.locator('[data-composer] [data-role=editor-content]').waitFor();
    expect(await fromChoice(page).inputValue()).toBe(TEAM);
    expect(await page.locator('[data-composer] [data-field=subject]').inputValue()).toBe('Team draft');

    // Switched back to the user's own address, the next save stores that. The composer compares
    // with what it held a moment after opening, so the switch waits for that moment to pass.
    await page.waitForTimeout(500);
    await fromChoice(page).selectOption({ index: 0 });
    await page.click('[data-action=save-draft]');
    await until('the draft to be replaced', () => {
      const drafts = server.mail.messages(ALICE, 'Drafts').filter((m) => m.subject === 'Team draft');
      return drafts.length === 1 && readBack(drafts[0]!.raw).headers.from.includes(ALICE);
    });
  });
});
