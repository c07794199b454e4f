// The full-screen viewer and the attached-message viewer in Chromium against the test server:
// stepping through the folder by keys and stopping at its ends, closing by Escape and by
// answering, one read of each message however many readers open it; an attached message's
// inline images loaded through the outer message, its script kept out, its compact date read.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Frame, Locator, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { ATTACHED_DEMO, attachedMessageDemos } from '../test-server/src/mail/demoAttached';
import { mailOf } from '../test-server/src/mail/model';
import type { Account } from '../test-server/src/store';
import {
  closeCheckedTabs,
  launchChromium,
  openTab,
  requireBuiltInterface,
  signInToMail,
  watchBreaches,
  breaches,
  type Tab,
} from './browser';

const PASSWORD = 'viewers e2e pass';
const HOUR = 3_600_000;
const now = Date.now();
const at = (i: number) => new Date(now - (i + 1) * HOUR);

const READING = ['Alpha', 'Bravo', 'Charlie', 'Delta'];

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'vera',
        password: PASSWORD,
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: READING.map((name, i) => ({
                from: { name: `${name} Sender`, address: `${name.toLowerCase()}@example.com` },
                to: 'vera@example.com',
                subject: `${name} report`,
                text: `${name} in plain words`,
                html:
                  `<p>${name} in rich words</p>` +
                  `<script>parent.postMessage('pwned-full-${i}','*')</script>`,
                date: at(i),
              })),
            },
            {
              path: 'Drafts',
              messages: [
                {
                  from: 'vera@example.com',
                  to: 'echo@example.com',
                  subject: 'Echo plan',
                  text: 'Half written',
                  flags: ['Draft', 'Seen'],
                  date: at(0),
                },
              ],
            },
          ],
        },
      },
      {
        userName: 'olga',
        password: PASSWORD,
        mail: { mailboxes: [{ path: 'INBOX', messages: attachedMessageDemos(now) }] },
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

async function open(userName: string): Promise<Tab> {
  const tab = await openTab(browser);
  tabs.push(tab);
  await watchBreaches(tab);
  await tab.page.goto(server.url + '/');
  await signInToMail(tab.page, userName, PASSWORD);
  return tab;
}

const row = (page: Page, subject: string) => page.locator('[data-role=email-row]', { hasText: subject });

async function frameOf(frame: Locator): Promise<Frame> {
  const handle = await frame.elementHandle();
  const content = await handle?.contentFrame();
  if (!content) throw new Error('the message frame has no document');
  return content;
}

const frameText = async (frame: Locator) =>
  (await frameOf(frame)).evaluate(() => document.body?.textContent ?? '');

describe('the full-screen viewer', () => {
  it('steps through the folder in stored order, stops at both ends and closes by Escape', async () => {
    const { page } = await open('vera');
    const n = READING.length;
    await row(page, 'Alpha report').click();
    await expect.poll(() => page.locator('[data-role=viewer-subject]').textContent()).toContain('Alpha');
    const reads = () => server.requests('sync', 'folderRead').length;
    await page.locator('[data-action=full-screen]').click();
    const viewer = page.locator('[data-role=full-screen-viewer]');
    const position = viewer.locator('[data-role=full-screen-position]');
    const subject = viewer.locator('[data-role=full-screen-subject]');
    const frame = viewer.locator('[data-role=email-frame]');
    await expect.poll(() => position.textContent()).toBe(`1 / ${n}`);

    // At the first message there is nothing before it.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    expect(await position.textContent()).toBe(`1 / ${n}`);
    expect(await viewer.locator('[data-action=previous-email]').isDisabled()).toBe(true);

    const before = reads();
    for (let i = 1; i < n; i++) {
      await page.keyboard.press(i % 2 ? 'ArrowRight' : 'ArrowDown');
      await expect.poll(() => position.textContent()).toBe(`${i + 1} / ${n}`);
      await expect.poll(() => subject.textContent()).toContain(READING[i]);
      // The reading pane beneath opens the same message, and the body is the sanitised one.
      await expect.poll(() => page.locator('[data-role=viewer-subject]').textContent()).toContain(READING[i]);
      await expect.poll(() => frameText(frame)).toContain(`${READING[i]} in rich words`);
    }
    // Each message newly opened was read once, though the pane beneath opened it too.
    expect(reads() - before).toBe(n - 1);

    // At the last message there is nothing after it.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    expect(await position.textContent()).toBe(`${n} / ${n}`);
    expect(await viewer.locator('[data-action=next-email]').isDisabled()).toBe(true);

    // Going back asks for nothing: those messages are loaded.
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => position.textContent()).toBe(`${n - 1} / ${n}`);
    expect(reads() - before).toBe(n - 1);

    // The body sits in the sandboxed frame with the viewer's padding; the text body is a click away.
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(await (await frameOf(frame)).evaluate(() => getComputedStyle(document.body).padding)).toBe(
      '16px 24px',
    );
    await viewer.locator('[data-action=full-screen-toggle-html]').click();
    await expect.poll(() => frameText(frame)).toContain(`${READING[n - 2]} in plain words`);

    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    // The keyboard is back on the button that opened the viewer.
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.action)).toBe(
      'full-screen',
    );
    expect(await breaches(page)).toEqual([]);
  });

  it('lists the attachments beside the message; their menu takes Escape before the viewer', async () => {
    const { page } = await open('olga');
    await row(page, ATTACHED_DEMO.imagesOuter).click();
    await page.locator('[data-action=full-screen]').click();
    const viewer = page.locator('[data-role=full-screen-viewer]');
    const part = viewer.locator('[data-role=full-screen-attachments] [data-attachment]');
    await expect.poll(() => part.count()).toBe(1);
    expect(await part.textContent()).toContain(`${ATTACHED_DEMO.imagesInner}.eml`);
    await part.click({ button: 'right' });
    const menu = page.locator('[data-attachment-menu]');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await viewer.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  it.each([
    {
      name: 'a reply',
      folder: 'INBOX',
      subject: 'Charlie report',
      action: 'reply',
      composed: 'Re: Charlie report',
    },
    {
      name: 'a draft edited',
      folder: 'Drafts',
      subject: 'Echo plan',
      action: 'edit-draft',
      composed: 'Echo plan',
    },
  ])('closes for $name and opens the composer', async ({ folder, subject, action, composed }) => {
    const { page } = await open('vera');
    await page.locator(`[data-mailbox="${folder}"]`).click();
    await row(page, subject).click();
    await page.locator('[data-action=full-screen]').click();
    const viewer = page.locator('[data-role=full-screen-viewer]');
    await viewer.locator(`[data-action=${action}]`).click();
    await viewer.waitFor({ state: 'detached' });
    const composer = page.locator('[data-composer]');
    await composer.waitFor();
    expect(await composer.locator('[data-field=subject]').inputValue()).toBe(composed);
  });
});

describe('the attached-message viewer', () => {
  const outerUid = (subject: string) =>
    String(
      mailOf(server.store.getAccount('olga') as Account)
        .mailboxes.get('INBOX')!
        .messages.find((m) => m.raw.includes(`Subject: ${subject}`))!.uid,
    );

  async function openAttached(page: Page, outer: string, inner: string): Promise<Locator> {
    await row(page, outer).click();
    const card = page.locator('[data-role=attachment-strip] [data-attachment]', { hasText: `${inner}.eml` });
    await card.click();
    const viewer = page.locator('[data-role=eml-viewer]');
    await viewer.waitFor();
    expect(await viewer.locator('[data-role=eml-title]').textContent()).toContain(inner);
    return viewer;
  }

  it('shows the inline images through the outer message and runs none of its script', async () => {
    const { page } = await open('olga');
    const viewer = await openAttached(page, ATTACHED_DEMO.imagesOuter, ATTACHED_DEMO.imagesInner);
    const uid = outerUid(ATTACHED_DEMO.imagesOuter);
    const frame = await frameOf(viewer.locator('[data-role=email-frame]'));
    await expect
      .poll(() => frame.evaluate(() => document.body?.textContent ?? ''))
      .toContain('Quarterly chart');
    // Both reference forms point at the part under the outer folder and UID, and the image loads.
    for (const [form, file] of [
      ['plain', 'chart.png'],
      ['brackets', 'logo.png'],
    ] as const) {
      const image = await frame.evaluate((form) => {
        const img = document.querySelector<HTMLImageElement>(`img[data-image=${form}]`);
        return img && { src: img.getAttribute('src') ?? '', complete: img.complete, width: img.naturalWidth };
      }, form);
      expect(image?.src).toMatch(
        new RegExp(`/MIME/INBOX-MM-1/${uid}-2\\.[\\d.]+-B/${file.replace('.', '\\.')}$`),
      );
      await expect
        .poll(() =>
          frame.evaluate((form) => {
            const img = document.querySelector<HTMLImageElement>(`img[data-image=${form}]`)!;
            return img.complete && img.naturalWidth > 0;
          }, form),
        )
        .toBe(true);
    }
    const unsafe = await frame.evaluate(() => ({
      // The frame's own click script is the only one; the message's never arrives.
      scripts: [...document.scripts].filter((el) => (el.textContent ?? '').includes('pwned')).length,
      handlers: [...document.body.querySelectorAll('*')].flatMap((el) =>
        [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name),
      ),
      scriptLink: document.querySelector('a[data-link=script]')?.getAttribute('href') ?? null,
    }));
    expect(unsafe).toEqual({ scripts: 0, handlers: [], scriptLink: null });
    await frame.locator('a[data-link=script]').click();
    expect(await breaches(page)).toEqual([]);

    // Its own attachment downloads as a part of the outer message.
    const side = viewer.locator('[data-role=eml-side]');
    expect(await side.textContent()).toContain('Charts Team');
    const part = side.locator('[data-role=eml-attachment]', { hasText: 'figures.txt' });
    const [download] = await Promise.all([page.waitForEvent('download'), part.click()]);
    expect(download.suggestedFilename()).toBe('figures.txt');
    expect(download.url()).toMatch(new RegExp(`/MIME/INBOX-MM-1/${uid}-2\\.[\\d.]+-B/figures\\.txt$`));

    // Escape first closes the attachment menu, then the viewer.
    await part.click({ button: 'right' });
    const menu = page.locator('[data-attachment-menu]');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await viewer.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  it('answers the attached message itself and closes', async () => {
    const { page } = await open('olga');
    const viewer = await openAttached(page, ATTACHED_DEMO.imagesOuter, ATTACHED_DEMO.imagesInner);
    await viewer.locator('[data-action=reply]').click();
    await viewer.waitFor({ state: 'detached' });
    const composer = page.locator('[data-composer]');
    await composer.waitFor();
    expect(await composer.locator('[data-field=subject]').inputValue()).toBe(
      `Re: ${ATTACHED_DEMO.imagesInner}`,
    );
    expect(await composer.locator('[data-field=to]').textContent()).toContain('Charts Team');
  });

  it('reads a compact protocol date in local time', async () => {
    const { page } = await open('olga');
    const viewer = await openAttached(page, ATTACHED_DEMO.compactDateOuter, ATTACHED_DEMO.compactDateInner);
    const date = await viewer.locator('[data-role=eml-date]').textContent();
    expect(date).toContain('January 18, 2026');
    expect(date).toContain('08:15 PM');
    expect(await frameText(viewer.locator('[data-role=email-frame]'))).toContain('invoice 2026-001');
  });
});
