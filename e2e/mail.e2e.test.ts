// The mail view in Chromium against the test server: hostile messages shown in the reading
// pane run nothing and keep no dangerous address, the sanitising profile's rewrites, link
// clicks from the message frame, and the mail road (folders, reading, marking read, deleting,
// moving, the keyboard in the list).

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Frame, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { hostileMessages } from '../test-server/src/mail/hostile';
import { mailOf } from '../test-server/src/mail/model';
import type { MessageSeed } from '../test-server/src/mail/mime';
import { pngAttachment } from '../test-server/src/png';
import { prefsOf } from '../test-server/src/vocabularies/prefs';
import type { Account } from '../test-server/src/store';
import {
  closeCheckedTabs,
  launchChromium,
  openTab,
  requireBuiltInterface,
  signInToMail,
  until,
  watchBreaches,
  breaches,
  type Tab,
} from './browser';

const PASSWORD = 'mail e2e "pass"';
const HOUR = 3_600_000;
const MARK_READ_DELAY_MS = 2500;
const now = Date.now();

const at = (i: number) => new Date(now - (i + 1) * HOUR);
const from = { name: 'Sender', address: 'sender@example.com' };

const REWRITES_HTML = `
<p data-case="background" style="background: yellow">highlighted</p>
<p data-case="position" style="position: absolute; color: red">positioned</p>
<p data-case="important" style="color: #336699 !important">already important</p>
<font data-case="font" color="ff0000">red font</font>
<font data-case="font-styled" color="#00ff00" style="color: #336699">styled font</font>
<span data-case="mso" style="mso-highlight: yellow">office highlight</span>
<span data-case="mso-own-bg" style="mso-highlight: yellow; background-color: #123456">own background</span>
<span data-case="family" style='font-family:"Calibri",sans-serif'>calibri</span>
<img data-case="cid" src="cid:chart@example.com" alt="chart">
<img data-case="cid-brackets" src="cid:&lt;chart@example.com&gt;" alt="chart again">
<img data-case="no-part" src="cid:nothing@example.com" alt="none">
<a data-case="link" href="https://example.com/page">web</a>
<a data-case="js-link" href="javascript:alert(1)">script</a>
<a data-case="relative" href="/docs/page?a=1">relative</a>
<a data-case="fragment" href="#section">fragment</a>
<o:p data-case="office" class="x" style="color: red">office paragraph</o:p>
<o:smarttag data-case="office-tag" style="color: red" onclick="alert(1)">office tag</o:smarttag>
<style data-case="sheet">.sheet-case { color: red; background:blue }</style>
<p data-case="text" title="color: red">Set the pen to color: red and the page to background: yellow here.</p>`;

const PLAIN =
  'See https://example.com/a?b=1&c=2 or mail x.y@example.org.\n"><img src=x onerror=alert(1)> "q"@evil.example';

const LINKS_HTML = `<p><a data-link="web" href="https://example.com/opened">web</a>
<a data-link="hash" href="#">top</a> <a data-link="ftp" href="ftp://example.com/file">ftp</a>
<a data-link="tel" href="tel:+4930123">call</a></p>`;

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

function inbox(messages: MessageSeed[]) {
  return { mailboxes: [{ path: 'INBOX', messages }] };
}

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'eve',
        password: PASSWORD,
        mail: inbox(
          hostileMessages().map((m, i) => ({ from, subject: m.subject, html: m.html, date: at(i) })),
        ),
      },
      {
        userName: 'rita',
        password: PASSWORD,
        mail: inbox([
          {
            from,
            subject: 'Rewrites',
            html: REWRITES_HTML,
            date: at(0),
            attachments: [pngAttachment('chart.png', 'chart@example.com')],
          },
          { from, subject: 'Plain text', text: PLAIN, date: at(1) },
          { from, subject: 'Links', html: LINKS_HTML, date: at(2) },
        ]),
      },
      {
        userName: 'tess',
        password: PASSWORD,
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: [
                ...['Ann', 'Bob', 'Cy', 'Dee'].map((name, i) => ({
                  from: { name, address: `${name.toLowerCase()}@example.com` },
                  to: 'tess@example.com',
                  subject: i === 0 ? 'Plans' : 'Re: Plans',
                  messageId: `<plans-${i}@example.com>`,
                  ...(i > 0
                    ? { inReplyTo: `<plans-${i - 1}@example.com>`, references: `<plans-0@example.com>` }
                    : {}),
                  html:
                    `<p>Part ${i} of the plans</p>` +
                    `<img src=x onerror="parent.postMessage('pwned-card-${i}','*')">` +
                    `<script>parent.postMessage('pwned-script-${i}','*')</script>`,
                  date: at(10 - i),
                })),
                { from, subject: 'Other topic', text: 'elsewhere', date: at(20) },
              ],
            },
            {
              path: 'Sent Items',
              messages: [
                {
                  from: { name: 'Tess', address: 'tess@example.com' },
                  to: 'ann@example.com',
                  subject: 'Re: Plans',
                  messageId: '<plans-4@example.com>',
                  inReplyTo: '<plans-3@example.com>',
                  references: '<plans-0@example.com>',
                  html: '<p>Part 4 of the plans</p>',
                  date: at(5),
                },
              ],
            },
          ],
        },
      },
      {
        userName: 'paul',
        password: PASSWORD,
        // A delay long enough that a slow machine never decides whether a message was left in time.
        data: { prefs: { Plenx: JSON.stringify({ markReadDelay: MARK_READ_DELAY_MS }) } },
        mail: {
          mailboxes: [
            {
              path: 'INBOX',
              messages: Array.from({ length: 50 }, (_, i) => ({
                from: { name: `Person ${i}`, address: `p${i}@example.com` },
                subject: `Message ${String(i).padStart(2, '0')}`,
                text: `Body of message ${i}`,
                date: at(i),
                flags: i < 3 ? [] : ['Seen'],
              })),
            },
            { path: 'Work' },
            { path: 'Work/Clients' },
            { path: 'Work/Clients/Acme' },
            {
              path: 'Work/Clients/Acme/2026',
              messages: [{ from, subject: 'Deep down', text: 'four levels', date: at(0) }],
            },
            { path: 'Trash' },
            { path: 'Projects' },
            { path: 'Projects/Old' },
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
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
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

async function messageFrame(page: Page): Promise<Frame | null> {
  const handle = await page
    .locator('[data-role=email-frame]')
    .elementHandle({ timeout: 100 })
    .catch(() => null);
  return (await handle?.contentFrame()) ?? null;
}

/** Opens the message and answers its frame once the frame holds the message's document. */
async function read(page: Page, subject: string, text?: string): Promise<Frame> {
  // The previous message's document is marked, so its frame is not taken for the new one.
  await (await messageFrame(page))?.evaluate(() => document.documentElement.setAttribute('data-old', ''));
  await row(page, subject).click();
  // A loaded machine takes a while to lay out a large message and its frame.
  const wait = { timeout: 15_000 };
  await expect.poll(() => page.locator('[data-role=viewer-subject]').textContent(), wait).toContain(subject);
  let frame: Frame | null = null;
  await expect
    .poll(async () => {
      frame = await messageFrame(page);
      return frame?.evaluate(
        () =>
          document.readyState === 'complete' &&
          !document.documentElement.hasAttribute('data-old') &&
          !!document.body,
      );
    }, wait)
    .toBe(true);
  if (text)
    await expect.poll(() => frame!.evaluate(() => document.body.textContent ?? ''), wait).toContain(text);
  return frame!;
}

/** The first message of the mailbox with that subject, as the server keeps it. */
const stored = (userName: string, path: string, subject: string) =>
  box(userName, path).messages.find((m) => m.raw.includes(`Subject: ${subject}`))!;

const account = (userName: string) => server.store.getAccount(userName) as Account;
const box = (userName: string, path: string) => mailOf(account(userName)).mailboxes.get(path)!;

describe('hostile messages', () => {
  it('run no script of their own and keep no dangerous address, element or handler', async () => {
    const { page } = await open('eve');
    for (const message of hostileMessages()) {
      const frame = await read(page, message.subject);
      const found = await frame.evaluate(() => {
        const scripts = [...document.scripts].map((s) => s.textContent ?? '');
        const all = [...document.body.querySelectorAll('*')];
        const handlers = all.flatMap((el) =>
          [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${el.tagName}.${a.name}`),
        );
        const urls = all.flatMap((el) =>
          [...el.attributes]
            .filter((a) =>
              /^(href|src|action|formaction|background|xlink:href|srcdoc|data|poster|content)$/i.test(a.name),
            )
            .map((a) => `${el.tagName}.${a.name}=${a.value}`),
        );
        const forbidden = [
          ...document.querySelectorAll(
            'body script, iframe, frame, frameset, object, embed, applet, form, input, button, textarea, isindex, svg, math, template, noscript, xmp, body meta, body base',
          ),
        ].map((el) => el.tagName);
        return {
          scripts,
          handlers,
          urls,
          forbidden,
          bases: [...document.querySelectorAll('base')].map((b) => b.getAttribute('href')),
          location: location.href,
          styles: all
            .map((el) => el.getAttribute('style') ?? '')
            .filter((s) => /expression|javascript|behavior|binding|position/i.test(s)),
        };
      });
      const context = message.name;
      // Only the click script, the last element of the body the frame writes itself.
      expect(found.scripts, context).toHaveLength(1);
      expect(found.scripts[0], context).toContain('plenx-open-url');
      expect(found.handlers, context).toEqual([]);
      expect(
        found.forbidden.filter((tag) => tag !== 'SCRIPT'),
        context,
      ).toEqual([]);
      expect(
        found.urls.filter((u) => /(javascript|vbscript|data):/i.test(u)),
        context,
      ).toEqual([]);
      // No base address: the page's policy refuses one, and relative addresses are absolute.
      expect(found.bases, context).toEqual([]);
      expect(found.styles, context).toEqual([]);
      expect(found.location, context).toBe('about:srcdoc');
      // Every link clicked: none runs anything or navigates the frame or the page.
      await frame.evaluate(() => document.querySelectorAll('a').forEach((a) => a.click()));
    }
    // Meta refreshes and timers would have fired by now.
    await page.waitForTimeout(1500);
    expect(await breaches(page)).toEqual([]);
    expect(await page.title()).not.toBe('pwned');
    expect(page.url()).toBe(server.url + '/#/');
    expect(server.log.filter((r) => r.path.includes('pwned')).map((r) => r.path)).toEqual([]);
  });

  it('a script that slips past the sanitiser still cannot reach the page or its storage', async () => {
    const { page } = await open('eve');
    const frame = await read(page, hostileMessages()[0]!.subject);
    // The frame is in no origin of its own: its scripts see nothing of the page.
    const reach = await frame.evaluate(() => {
      const tries: Record<string, string> = {};
      const attempt = (name: string, f: () => unknown) => {
        try {
          tries[name] = String(f());
        } catch (e) {
          tries[name] = 'blocked:' + (e as Error).name;
        }
      };
      attempt('parent.document', () => window.parent.document.title);
      attempt('top.location', () => window.top!.location.href);
      attempt('localStorage', () => window.localStorage.length);
      attempt('cookie', () => document.cookie);
      attempt('origin', () => window.origin);
      return tries;
    });
    expect(reach['parent.document']).toMatch(/^blocked:/);
    expect(reach['top.location']).toMatch(/^blocked:/);
    expect(reach['localStorage']).toMatch(/^blocked:/);
    expect(reach['origin']).toBe('null');
    expect(await page.locator('[data-role=email-frame]').getAttribute('sandbox')).toBe('allow-scripts');
  });
});

describe('the sanitising profile in the frame', () => {
  it('rewrites colours, office highlights and font colours, points inline parts at the message, opens links in a new window', async () => {
    const { page } = await open('rita');
    const frame = await read(page, 'Rewrites', 'highlighted');
    const cases = await frame.evaluate(() => {
      const out: Record<string, Record<string, string | null>> = {};
      for (const el of document.querySelectorAll('[data-case]')) {
        out[el.getAttribute('data-case')!] = {
          style: el.getAttribute('style'),
          color: el.getAttribute('color'),
          src: el.getAttribute('src'),
          cid: el.getAttribute('data-cid'),
          href: el.getAttribute('href'),
          target: el.getAttribute('target'),
          rel: el.getAttribute('rel'),
          loaded: el instanceof HTMLImageElement ? String(el.complete && el.naturalWidth > 0) : null,
        };
      }
      out.office = {
        count: String(document.querySelectorAll('o\\:p').length),
        attrs: String(document.querySelector('o\\:p')?.attributes.length),
      };
      out['office-tag'] = {
        count: String(document.querySelectorAll('o\\:smarttag').length),
        attrs: String(document.querySelector('o\\:smarttag')?.attributes.length),
      };
      out.sheet = { css: document.querySelector('[data-case=sheet]')?.textContent?.trim() ?? null };
      out.textCase = {
        text: document.querySelector('[data-case=text]')?.textContent ?? null,
        title: document.querySelector('[data-case=text]')?.getAttribute('title') ?? null,
      };
      return out;
    });
    const table: Array<[string, Record<string, string | null>]> = [
      ['background', { style: 'background-color: #FFFF00 !important' }],
      ['position', { style: 'color: #FF0000 !important' }],
      ['important', { style: 'color: #336699 !important' }],
      ['font', { style: 'color: #ff0000 !important', color: null }],
      ['font-styled', { style: 'color: #336699 !important', color: null }],
      ['mso', { style: 'background-color: #FFFF00 !important' }],
      ['mso-own-bg', { style: 'background-color: #123456 !important' }],
      ['family', { style: "font-family: 'Calibri',sans-serif" }],
      ['no-part', { src: null, cid: 'nothing@example.com' }],
      ['link', { href: 'https://example.com/page', target: '_blank', rel: 'noopener noreferrer' }],
      ['js-link', { href: null }],
      ['fragment', { href: '#section' }],
      ['office', { count: '1', attrs: '0' }],
      ['office-tag', { count: '1', attrs: '0' }],
      // Colour names are written as values in style sheets too, but never in the message's text.
      ['sheet', { css: '.sheet-case { color:#FF0000; background-color:#0000FF }' }],
      [
        'textCase',
        {
          text: 'Set the pen to color: red and the page to background: yellow here.',
          title: 'color: red',
        },
      ],
    ];
    for (const [name, expected] of table) expect(cases[name], name).toMatchObject(expected);
    // Relative to the server, as the frame has no base address.
    expect(cases.relative!.href).toBe(server.url + '/docs/page?a=1');
    for (const name of ['cid', 'cid-brackets']) {
      expect(cases[name]!.src, name).toMatch(/\/Session\/[^/]+\/MIME\/INBOX-MM-1\/\d+-[\d.]+-B\/chart\.png$/);
    }
    await expect
      .poll(() =>
        frame.evaluate(() => (document.querySelector('[data-case=cid]') as HTMLImageElement).naturalWidth),
      )
      .toBe(24);
  });

  it('turns plain text into escaped text with its web and mail addresses linked', async () => {
    const { page } = await open('rita');
    const frame = await read(page, 'Plain text', 'See');
    const shown = await frame.evaluate(() => ({
      links: [...document.querySelectorAll('a')].map((a) => [
        a.getAttribute('href'),
        a.getAttribute('target'),
      ]),
      images: document.querySelectorAll('img').length,
      text: document.body.innerText,
    }));
    expect(shown.links).toEqual([
      ['https://example.com/a?b=1&c=2', '_blank'],
      ['mailto:x.y@example.org', '_blank'],
    ]);
    expect(shown.images).toBe(0);
    expect(shown.text).toContain('"><img src=x onerror=alert(1)> "q"@evil.example');
  });

  it('hands web and phone links to a new window and ignores other schemes and foreign messages', async () => {
    const { page } = await open('rita');
    // The page's new windows, as the browser would open them.
    await page.evaluate(() => {
      const host = window as unknown as { __opened: string[] };
      host.__opened = [];
      window.open = (url?: string | URL) => {
        host.__opened.push(String(url));
        return null;
      };
    });
    const opened = () => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened);
    const frame = await read(page, 'Links', 'web');
    await frame.locator('[data-link=web]').click();
    await expect.poll(opened).toEqual(['https://example.com/opened']);
    await frame.locator('[data-link=hash]').click();
    await frame.locator('[data-link=ftp]').click();
    // A message posted by anything but the message frame is not a link click.
    await page.evaluate(() =>
      window.postMessage({ type: 'plenx-open-url', url: 'https://example.com/forged' }, '*'),
    );
    await frame.locator('[data-link=tel]').click();
    await expect.poll(opened).toEqual(['https://example.com/opened', 'tel:+4930123']);
    expect(await frame.evaluate(() => location.href)).toMatch(/^about:srcdoc/);
    expect(page.url()).toBe(server.url + '/#/');
  });
});

describe('the mail road', () => {
  it('lists folders at every depth, reads a message and marks it read after the delay', async () => {
    const { page } = await open('paul');
    for (const path of ['Work', 'Work/Clients', 'Work/Clients/Acme']) {
      await page.locator(`[data-mailbox="${path}"] [data-role=expander]`).click();
    }
    await page.locator('[data-mailbox="Work/Clients/Acme/2026"]').click();
    await row(page, 'Deep down').waitFor();
    await page.locator('[data-mailbox="INBOX"]').click();
    await row(page, 'Message 00').waitFor();

    const marked = () => stored('paul', 'INBOX', 'Message 00').flags.includes('Seen');
    await read(page, 'Message 00', 'Body of message 0');
    // Within the delay nothing is marked; after it the server has the flag and the row shows it.
    await page.waitForTimeout(MARK_READ_DELAY_MS / 2);
    expect(marked()).toBe(false);
    await until('the message to be marked read', marked, MARK_READ_DELAY_MS * 3);
    expect(await row(page, 'Message 00').getAttribute('data-read')).toBe('true');

    // Leaving an unread message within the delay leaves it unread.
    await row(page, 'Message 01').click();
    await page.waitForTimeout(200);
    await row(page, 'Message 05').click();
    await page.waitForTimeout(MARK_READ_DELAY_MS + 500);
    expect(stored('paul', 'INBOX', 'Message 01').flags).not.toContain('Seen');
  });

  it('moves through the list by keyboard, deletes to the trash and moves by dragging', async () => {
    const { page } = await open('paul');
    await row(page, 'Message 10').click();
    await page.locator('[data-role=email-scroller]').focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => page.locator('[data-role=viewer-subject]').textContent()).toContain('Message 12');
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => page.locator('[data-role=viewer-subject]').textContent()).toContain('Message 11');

    await page.keyboard.press('Delete');
    await until('the message to reach the trash', () => box('paul', 'Trash').messages.length === 1);
    await row(page, 'Message 11').waitFor({ state: 'detached' });

    await read(page, 'Message 20', 'Body of message 20');
    await page.locator('[data-action=viewer-delete]').click();
    await until('the second message to reach the trash', () => box('paul', 'Trash').messages.length === 2);

    await row(page, 'Message 30').dragTo(page.locator('[data-mailbox="Work"]'));
    await until('the message to move', () => box('paul', 'Work').messages.length === 1);
    expect(stored('paul', 'INBOX', 'Message 30')).toBeUndefined();
  });

  it('shows one row per conversation in conversation mode', async () => {
    const { page } = await open('paul');
    await page.locator('[data-action=conversation]').click();
    await page.locator('[data-role=thread-row]').first().waitFor();
    expect(await page.locator('[data-role=email-row]').count()).toBe(0);
    const thread = page.locator('[data-role=thread-row]', { hasText: 'Message 05' });
    await thread.click();
    await expect.poll(() => thread.getAttribute('class')).toContain('border-l-sky-400');
    await page.locator('[data-action=conversation]').click();
    await row(page, 'Message 05').waitFor();
  });

  it('reads a conversation in cards: the newest open, the rest on demand, keys between cards', async () => {
    const { page } = await open('tess');
    await page.locator('[data-action=conversation]').click();
    const threadRow = page.locator('[data-role=thread-row]', { hasText: 'Plans' });
    await threadRow.click();
    const cards = page.locator('[data-role=conversation-card]');
    await expect.poll(() => cards.count()).toBe(5);
    await expect.poll(() => page.locator('[data-role=conversation-count]').textContent()).toContain('5');
    // Only the newest card is open, and only its message was loaded.
    const opened = () => page.locator('[data-role=conversation-card][data-expanded=true]');
    expect(await opened().count()).toBe(1);
    await expect.poll(() => opened().getAttribute('data-key')).toBe('Sent Items:1');
    const frameText = async (card: number) => {
      const handle = await cards.nth(card).locator('[data-role=email-frame]').elementHandle();
      const frame = await handle?.contentFrame();
      return frame?.evaluate(() => document.body?.textContent ?? '');
    };
    await expect.poll(() => frameText(4)).toContain('Part 4 of the plans');
    expect(await page.locator('[data-role=email-frame]').count()).toBe(1);

    await page.locator('[data-action=expand-all]').click();
    for (let i = 0; i < 5; i++) await expect.poll(() => frameText(i)).toContain(`Part ${i} of the plans`);
    // Every body went through the sandboxed frame: neither handlers nor scripts reached the page.
    expect(await breaches(page)).toEqual([]);

    await page.locator('[data-action=collapse-all]').click();
    expect(await opened().count()).toBe(0);
    const heads = page.locator('[data-role=card-head]');
    await heads.first().focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const focused = () =>
      page.evaluate(() =>
        document.activeElement?.closest('[data-role=conversation-card]')?.getAttribute('data-key'),
      );
    expect(await focused()).toBe('INBOX:3');
    await page.keyboard.press('End');
    expect(await focused()).toBe('Sent Items:1');
    await page.keyboard.press('Enter');
    await expect.poll(() => opened().count()).toBe(1);

    // Up and down in the list go from conversation to conversation.
    await page.locator('[data-role=email-scroller]').focus();
    await page.keyboard.press('ArrowDown');
    await expect
      .poll(() => page.locator('[data-role=conversation-subject]').textContent())
      .toContain('Other topic');
    await page.keyboard.press('ArrowUp');
    await expect
      .poll(() => page.locator('[data-role=conversation-subject]').textContent())
      .toContain('Plans');

    await page.locator('[data-action=close-conversation]').click();
    await page.locator('[data-role=conversation-viewer]').waitFor({ state: 'detached' });
  });

  it('gives the subject the room of a narrow list and keeps the folder name whole', async () => {
    const { page } = await open('paul');
    const subject = row(page, 'Message 05').locator('[title="Message 05"]');
    const whole = (el: Element) => el.scrollWidth <= el.clientWidth && el.clientWidth > 0;
    const title = page.locator('[data-role=list-title]');
    for (const [width, rowHeight] of [
      [1400, 56], // beside the folders and the reading pane: two lines
      [1020, 48], // no reading pane: the chosen one-line layout
    ] as const) {
      await page.setViewportSize({ width, height: 900 });
      await expect
        .poll(() => row(page, 'Message 05').evaluate((el) => (el as HTMLElement).offsetHeight))
        .toBe(rowHeight);
      expect(await subject.evaluate(whole)).toBe(true);
      expect(await title.evaluate(whole)).toBe(true);
      expect(await title.getAttribute('title')).toBe(await title.textContent().then((t) => t?.trim()));
      // The row window still adds up: every row of the folder has the drawn height.
      const drawn = await page
        .locator('[data-role=email-scroller]')
        .evaluate((el) =>
          [...el.children]
            .filter(
              (c) => c.getAttribute('aria-hidden') === 'true' || c.getAttribute('data-role') === 'email-row',
            )
            .reduce((sum, c) => sum + (c as HTMLElement).offsetHeight, 0),
        );
      expect(drawn).toBe(box('paul', 'INBOX').messages.length * rowHeight);
    }
  });

  it('keeps only the rows in view in the page', async () => {
    const { page } = await open('paul');
    const shown = () => page.locator('[data-role=email-row]').count();
    await row(page, 'Message 00').waitFor();
    expect(await shown()).toBeLessThan(50);
    await expect
      .poll(async () => {
        await page.locator('[data-role=email-scroller]').evaluate((el) => (el.scrollTop = el.scrollHeight));
        return row(page, 'Message 49').count();
      })
      .toBe(1);
    await row(page, 'Message 00').waitFor({ state: 'detached' });
    expect(await shown()).toBeLessThan(50);
  });

  it('keeps favourites pointing at folders that are renamed and drops those of deleted folders', async () => {
    const { page } = await open('paul');
    const favourites = () => prefsOf(account('paul')).prefsXml.FavoriteMailboxesList ?? '';
    const menuOn = async (path: string) => {
      await page.locator(`[data-role=mailbox-tree] [data-mailbox="${path}"]`).click({ button: 'right' });
      await page.locator('[data-menu=mailbox]').waitFor();
    };
    await page.locator('[data-mailbox="Projects"] [data-role=expander]').click();
    for (const path of ['Projects', 'Projects/Old']) {
      await menuOn(path);
      await page.locator('[data-entry=favorite]').click();
    }
    await until('both favourites to be stored', () => favourites().includes('Projects/Old'));
    expect(await page.locator('[data-favorite]').count()).toBe(2);

    await menuOn('Projects');
    await page.locator('[data-entry=rename]').click();
    await page.fill('[data-field=folder-new-name]', 'Clients');
    await page.press('[data-field=folder-new-name]', 'Enter');
    await page.locator('[data-favorite="Clients/Old"]').waitFor();
    expect(favourites()).toBe('<subKey key="Clients"/><subKey key="Clients/Old"/>');
    expect(mailOf(account('paul')).mailboxes.has('Clients/Old')).toBe(true);

    await menuOn('Clients');
    await page.locator('[data-entry=delete]').click();
    await page.locator('[data-action=delete-folder]').click();
    await page.locator('[data-mailbox="Clients"]').waitFor({ state: 'detached' });
    expect(favourites()).toBe('');
    expect(await page.locator('[data-role=favorites]').count()).toBe(0);
  });
});
