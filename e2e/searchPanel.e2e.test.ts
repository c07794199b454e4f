// The search panel in Chromium against the test server, over each of its three targets: the
// server's search task, the local index (sql.js over the downloaded database) and the engine's
// cache of message summaries. Which targets a user has decides what the panel opens on; each
// criterion kind runs at least once, and what reached the server is read from its tasks.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import type { MailboxSeed, MessageSeed } from '../test-server/src/index';
import { indexDataOf } from '../test-server/src/search/indexTasks';
import { searchDataOf } from '../test-server/src/search/tasks';
import {
  closeCheckedTabs,
  launchChromium,
  openTab,
  requireBuiltInterface,
  signInToMail,
  type Tab,
} from './browser';

const PASSWORD = 'search panel pw';
const SERVER_ONLY = 'lina';
const WITH_INDEX = 'mira';
const WITH_CACHE = 'otto';
const CACHE_ON = JSON.stringify({ enabled: true, folders: ['INBOX'] });

const day = (month: number, date: number) => new Date(2026, month - 1, date, 10, 0);
const ole = { name: 'Ole', address: 'ole@example.com' };
const ida = { name: 'Ida', address: 'ida@example.com' };
const kim = { name: 'Kim', address: 'kim@example.com' };

// INBOX: 1 budget with a PDF, 2 ferry with a spreadsheet named budget, 3 notes with a text
// attachment about the harbour, 4 lunch without attachment.
const INBOX: MessageSeed[] = [
  {
    from: ole,
    subject: 'Quarterly budget',
    date: day(1, 5),
    flags: ['$Label2', 'Seen'],
    attachments: [{ filename: 'report.pdf', content: 'binary' }],
  },
  {
    from: ida,
    cc: kim,
    subject: 'Ferry times',
    text: 'um acht',
    date: day(1, 20),
    flags: ['Seen'],
    attachments: [{ filename: 'budget.xlsx', content: 'cells' }],
  },
  {
    from: kim,
    subject: 'Notes',
    date: day(2, 10),
    flags: ['Flagged'],
    attachments: [{ filename: 'minutes.txt', content: 'the harbour revenue grew' }],
  },
  { from: ole, subject: 'Lunch', date: day(2, 15), flags: ['Seen'] },
];
const PROJECTS: MessageSeed[] = [{ from: ida, subject: 'Budget plan', date: day(1, 7), flags: ['Seen'] }];

function mailboxes(extra: MailboxSeed[] = []): MailboxSeed[] {
  return [{ path: 'INBOX', messages: INBOX }, { path: 'Projects', messages: PROJECTS }, ...extra];
}

const HARBOUR_FOLDERS = ['Alpha', 'Bravo', 'Charlie', 'Delta'];

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      { userName: SERVER_ONLY, password: PASSWORD, mail: { mailboxes: mailboxes() } },
      { userName: WITH_INDEX, password: PASSWORD, mail: { mailboxes: mailboxes() } },
      {
        userName: WITH_CACHE,
        password: PASSWORD,
        data: { prefs: { CacheSettings: CACHE_ON } },
        mail: {
          mailboxes: mailboxes([
            ...HARBOUR_FOLDERS.map((path) => ({
              path,
              messages: [{ from: ole, subject: `Harbour ${path}`, date: day(1, 12) }],
            })),
          ]),
        },
      },
    ],
  });
  // Without a usable index database these users have no local index.
  for (const user of [SERVER_ONLY, WITH_CACHE])
    indexDataOf(server.store.getAccount(user)!).switches.mailDbBytes = new Uint8Array(64);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await closeCheckedTabs(tabs);
  server.faults.clear();
});

async function signIn(user: string): Promise<Page> {
  const tab = await openTab(browser);
  tabs.push(tab);
  await tab.page.goto(server.url + '/');
  await signInToMail(tab.page, user, PASSWORD);
  await tab.page.locator('[data-role=email-row]').first().waitFor();
  return tab.page;
}

const panel = '[data-panel=search]';

async function openPanel(page: Page): Promise<void> {
  if ((await page.locator(panel).count()) === 0) await page.click('[data-action=search]');
  await page.locator(panel).waitFor();
}

/** Empties the criteria the panel keeps from the search before. */
async function clearCriteria(page: Page): Promise<void> {
  const clear = page.locator(`${panel} [data-action=clear-search]`);
  if ((await clear.count()) > 0) await clear.click();
}

async function chooseKind(page: Page, kind: string): Promise<void> {
  await page.click(`${panel} [data-kind=${kind}]`);
}

async function startSearch(page: Page): Promise<void> {
  await page.click(`${panel} [data-action=start-search]`);
}

/** "mailbox:uid" of a message by its subject. */
function key(user: string, mailbox: string, subject: string): string {
  const message = server.mail.messages(user, mailbox).find((m) => m.subject === subject);
  if (!message) throw new Error(`no message ${subject} in ${mailbox}`);
  return `${mailbox}:${message.uid}`;
}

const shownRows = (page: Page) =>
  page.$$eval('[data-panel=list] [data-role=email-row]', (rows) =>
    rows.map((r) => `${(r as HTMLElement).dataset.folder}:${(r as HTMLElement).dataset.uid}`).sort(),
  );

async function expectRows(page: Page, expected: string[]): Promise<void> {
  await expect.poll(() => shownRows(page), { timeout: 15000 }).toEqual([...expected].sort());
  await expect.poll(() => page.textContent('[data-role=list-title]')).toBe('Search Results');
}

/** The queries of the user's search tasks, oldest first, with whether each was killed. */
function searchTasks(user: string) {
  return [...searchDataOf(server.store.getAccount(user)!).tasks.values()]
    .filter((t) => t.command.command === undefined)
    .map((t) => ({ query: t.command.query as Record<string, unknown>, killed: t.killed }));
}

const lastQuery = (user: string) => searchTasks(user).slice(-1)[0]?.query;

describe('with only the server', () => {
  it('opens on the criteria, needs two letters, and searches a field on the server', async () => {
    const page = await signIn(SERVER_ONLY);
    await openPanel(page);
    expect(await page.locator(`${panel} [data-role=target-chooser]`).count()).toBe(0);
    expect(await page.locator(`${panel} [data-role=search-target]`).count()).toBe(0);
    expect(await page.locator(`${panel} [data-field=text]`).isVisible()).toBe(true);

    await page.fill(`${panel} [data-field=text]`, 'b');
    expect(await page.isDisabled(`${panel} [data-action=start-search]`)).toBe(true);
    await page.press(`${panel} [data-field=text]`, 'Enter');
    await page.waitForTimeout(300);
    expect(searchTasks(SERVER_ONLY)).toEqual([]);

    await page.fill(`${panel} [data-field=text]`, 'bu');
    await page.selectOption(`${panel} [data-field=text-field]`, 'Subject');
    // Closing the panel with the list's button keeps what was typed.
    await page.click('[data-action=search]');
    await page.locator(panel).waitFor({ state: 'detached' });
    await openPanel(page);
    expect(await page.inputValue(`${panel} [data-field=text]`)).toBe('bu');
    expect(await page.inputValue(`${panel} [data-field=text-field]`)).toBe('Subject');
    await page.press(`${panel} [data-field=text]`, 'Enter');
    await expectRows(page, [
      key(SERVER_ONLY, 'INBOX', 'Quarterly budget'),
      key(SERVER_ONLY, 'Projects', 'Budget plan'),
    ]);
    const query = lastQuery(SERVER_ONLY)!;
    expect(query).toMatchObject({ filter: 'bu', filterField: 'Subject' });
    expect(query.mailbox).toEqual(expect.arrayContaining(['INBOX', 'Projects']));
    // A search that finished loading closes the panel.
    await page.locator(panel).waitFor({ state: 'detached' });
  });

  it('searches a label, flags and days on the server', async () => {
    const page = await signIn(SERVER_ONLY);
    const cases: Array<{ kind: string; fill: () => Promise<void>; sent: object; rows: string[] }> = [
      {
        kind: 'label',
        fill: () => page.click(`${panel} [data-label="$Label2"]`),
        sent: { filter: '$Label2', filterField: 'FLAGS' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Quarterly budget')],
      },
      {
        kind: 'flags',
        fill: async () => {
          await page.check(`${panel} [data-field=unread]`);
          await page.check(`${panel} [data-field=flagged]`);
        },
        sent: { filter: '!Seen,Flagged', filterField: 'FLAGS' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Notes')],
      },
      {
        kind: 'date',
        fill: async () => {
          await page.fill(`${panel} [data-field=date-from]`, '2026-01-01');
          await page.fill(`${panel} [data-field=date-to]`, '2026-01-07');
        },
        sent: { filter: '#T01-01-2026_00:00:00~#T07-01-2026_23:59:59', filterField: 'Date' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Quarterly budget'), key(SERVER_ONLY, 'Projects', 'Budget plan')],
      },
    ];
    for (const c of cases) {
      await openPanel(page);
      await chooseKind(page, c.kind);
      await c.fill();
      if (c.kind === 'label')
        expect(await page.textContent(`${panel} [data-role=chosen-label]`)).toContain('Searching for: Work');
      await startSearch(page);
      await expectRows(page, c.rows);
      expect(lastQuery(SERVER_ONLY)).toMatchObject(c.sent);
    }
  });

  it('searches attachments on the server: content, then types over the file name, then the sender', async () => {
    const page = await signIn(SERVER_ONLY);
    const cases: Array<{ fill: Record<string, string>; types?: string[]; sent: object; rows: string[] }> = [
      {
        fill: { 'attachment-content': 'harbour' },
        sent: { filter: 'harbour', filterField: 'AttachmentContent' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Notes')],
      },
      {
        fill: { 'attachment-name': 'budget' },
        types: ['pdf'],
        sent: { filter: 'pdf', filterField: 'Attachment' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Quarterly budget')],
      },
      {
        fill: { 'attachment-sender': 'ida' },
        sent: { filter: '$HasAttachment', filterField: 'FLAGS', fromFilter: 'ida' },
        rows: [key(SERVER_ONLY, 'INBOX', 'Ferry times')],
      },
    ];
    for (const c of cases) {
      await openPanel(page);
      await clearCriteria(page);
      await chooseKind(page, 'attachment');
      for (const type of c.types ?? []) await page.click(`${panel} [data-file-type=${type}]`);
      for (const [field, value] of Object.entries(c.fill))
        await page.fill(`${panel} [data-field=${field}]`, value);
      await startSearch(page);
      await expectRows(page, c.rows);
      expect(lastQuery(SERVER_ONLY)).toMatchObject(c.sent);
    }
  });

  it('drops attachment hits outside the days and ends the server search with them', async () => {
    const page = await signIn(SERVER_ONLY);
    await openPanel(page);
    await chooseKind(page, 'attachment');
    await page.fill(`${panel} [data-field=attachment-date-from]`, '2026-01-01');
    await page.fill(`${panel} [data-field=attachment-date-to]`, '2026-01-31');
    await startSearch(page);
    // The server answers all three messages with attachments; the one of February goes.
    await expectRows(page, [
      key(SERVER_ONLY, 'INBOX', 'Quarterly budget'),
      key(SERVER_ONLY, 'INBOX', 'Ferry times'),
    ]);
    expect(lastQuery(SERVER_ONLY)).toMatchObject({ filter: '$HasAttachment', filterField: 'FLAGS' });
    await expect.poll(() => searchTasks(SERVER_ONLY).slice(-1)[0]?.killed).toBe(true);
  });
});

describe('with the local index', () => {
  async function signInWithIndex(): Promise<Page> {
    const page = await signIn(WITH_INDEX);
    const tab = tabs[tabs.length - 1]!;
    await expect
      .poll(() => tab.console.some((line) => line.includes('[MailView] Local index ready: true')), {
        timeout: 15000,
      })
      .toBe(true);
    return page;
  }

  it('opens on the local index and answers text, label, flags and attachments without the server', async () => {
    const page = await signInWithIndex();
    await openPanel(page);
    expect(await page.getAttribute(`${panel} [data-role=search-target]`, 'data-target')).toBe('localIndex');
    const cases: Array<{ kind: string; fill: () => Promise<void>; rows: string[] }> = [
      {
        kind: 'text',
        fill: () => page.fill(`${panel} [data-field=text]`, 'ferry'),
        rows: [key(WITH_INDEX, 'INBOX', 'Ferry times')],
      },
      {
        kind: 'label',
        fill: () => page.click(`${panel} [data-label="$Label2"]`),
        rows: [key(WITH_INDEX, 'INBOX', 'Quarterly budget')],
      },
      {
        kind: 'flags',
        fill: () => page.check(`${panel} [data-field=flagged]`),
        rows: [key(WITH_INDEX, 'INBOX', 'Notes')],
      },
      {
        // The file name wins over the chosen types: the spreadsheet named budget, not the PDF.
        kind: 'attachment',
        fill: async () => {
          await page.click(`${panel} [data-file-type=pdf]`);
          await page.fill(`${panel} [data-field=attachment-name]`, 'budget');
        },
        rows: [key(WITH_INDEX, 'INBOX', 'Ferry times')],
      },
      {
        kind: 'attachment',
        fill: async () => {
          await page.fill(`${panel} [data-field=attachment-name]`, '');
          await page.fill(`${panel} [data-field=attachment-content]`, 'harbour');
        },
        rows: [key(WITH_INDEX, 'INBOX', 'Notes')],
      },
    ];
    for (const c of cases) {
      await chooseKind(page, c.kind);
      await c.fill();
      await startSearch(page);
      await expectRows(page, c.rows);
    }
    expect(searchTasks(WITH_INDEX)).toEqual([]);

    // Changing the target offers the index and the server, not the cache this user lacks.
    await page.click(`${panel} [data-action=change-target]`);
    const offered = await page.$$eval(`${panel} [data-role=target-chooser] [data-target]`, (cards) =>
      cards.map((c) => (c as HTMLElement).dataset.target),
    );
    expect(offered).toEqual(['localIndex', 'server']);
  });

  it('runs a date search on the server', async () => {
    const page = await signInWithIndex();
    await openPanel(page);
    await chooseKind(page, 'date');
    await page.fill(`${panel} [data-field=date-from]`, '2026-02-01');
    await page.fill(`${panel} [data-field=date-to]`, '2026-02-28');
    await startSearch(page);
    await expectRows(page, [key(WITH_INDEX, 'INBOX', 'Notes'), key(WITH_INDEX, 'INBOX', 'Lunch')]);
    expect(lastQuery(WITH_INDEX)).toMatchObject({
      filter: '#T01-02-2026_00:00:00~#T28-02-2026_23:59:59',
      filterField: 'Date',
    });
  });
});

describe('with the cache', () => {
  it('offers a choice, then synchronises four folders in groups of three and one before searching', async () => {
    const page = await signIn(WITH_CACHE);
    await openPanel(page);
    const offered = await page.$$eval(`${panel} [data-role=target-chooser] [data-target]`, (cards) =>
      cards.map((c) => (c as HTMLElement).dataset.target),
    );
    expect(offered).toEqual(['cache', 'server']);
    await page.click(`${panel} [data-target=cache]`);
    expect(await page.isDisabled(`${panel} [data-kind=attachment]`)).toBe(true);
    const fields = await page.$$eval(`${panel} [data-field=text-field] option`, (o) =>
      o.map((x) => (x as HTMLOptionElement).value),
    );
    expect(fields).not.toContain('Body');

    await page.uncheck(`${panel} [data-field=all-mailboxes]`);
    await page.fill(`${panel} [data-field=folder-filter]`, 'a');
    for (const folder of HARBOUR_FOLDERS) await page.check(`${panel} [data-folder="${folder}"]`);
    expect(await page.textContent(`${panel} [data-role=checked-count]`)).toContain('4 selected');

    server.faults.add({ on: 'sync', request: 'mailboxSync', delayMs: 700 });
    const syncsBefore = server.requests('sync', 'mailboxSync').length;
    await page.fill(`${panel} [data-field=text]`, 'harbour');
    await startSearch(page);
    const progressOf = () =>
      page.evaluate(() => {
        const bar = document.querySelector('[data-panel=search] [data-role=sync-progress]');
        const status = document.querySelector('[data-panel=search] [data-role=search-status]');
        return bar
          ? `${bar.getAttribute('aria-valuenow')}/${bar.getAttribute('aria-valuemax')} ${status?.textContent?.trim()}`
          : '';
      });
    await expect.poll(progressOf, { interval: 20 }).toBe('0/4 Syncing: Alpha, Bravo, Charlie (0 / 4)');
    await expect.poll(progressOf, { interval: 20 }).toBe('3/4 Syncing: Delta (3 / 4)');
    // Only the four chosen folders, though the INBOX holds a harbour message too.
    await expectRows(
      page,
      HARBOUR_FOLDERS.map((f) => key(WITH_CACHE, f, `Harbour ${f}`)),
    );
    expect(server.requests('sync', 'mailboxSync').length - syncsBefore).toBeGreaterThanOrEqual(4);
    expect(searchTasks(WITH_CACHE)).toEqual([]);

    // Synchronised once in this session: a second search goes straight to the cache.
    const syncsAfter = server.requests('sync', 'mailboxSync').length;
    await page.fill(`${panel} [data-field=text]`, 'Harbour Delta');
    await startSearch(page);
    await expectRows(page, [key(WITH_CACHE, 'Delta', 'Harbour Delta')]);
    expect(server.requests('sync', 'mailboxSync').length).toBe(syncsAfter);
  });

  it('searches a field, a label, flags and days in the cache', async () => {
    const page = await signIn(WITH_CACHE);
    await openPanel(page);
    await page.click(`${panel} [data-target=cache]`);
    await page.uncheck(`${panel} [data-field=all-mailboxes]`);
    await page.check(`${panel} [data-folder="INBOX"]`);
    const cases: Array<{ kind: string; fill: () => Promise<void>; rows: string[] }> = [
      {
        // "kim" is the sender of one message and in the copy of another: the field decides.
        kind: 'text',
        fill: async () => {
          await page.selectOption(`${panel} [data-field=text-field]`, 'Cc');
          await page.fill(`${panel} [data-field=text]`, 'kim');
        },
        rows: [key(WITH_CACHE, 'INBOX', 'Ferry times')],
      },
      {
        kind: 'label',
        fill: () => page.click(`${panel} [data-label="$Label2"]`),
        rows: [key(WITH_CACHE, 'INBOX', 'Quarterly budget')],
      },
      {
        kind: 'flags',
        fill: () => page.check(`${panel} [data-field=unread]`),
        rows: [key(WITH_CACHE, 'INBOX', 'Notes')],
      },
      {
        kind: 'date',
        fill: async () => {
          await page.fill(`${panel} [data-field=date-from]`, '2026-01-20');
          await page.fill(`${panel} [data-field=date-to]`, '2026-02-10');
        },
        rows: [key(WITH_CACHE, 'INBOX', 'Ferry times'), key(WITH_CACHE, 'INBOX', 'Notes')],
      },
    ];
    for (const c of cases) {
      await chooseKind(page, c.kind);
      await c.fill();
      await startSearch(page);
      await expectRows(page, c.rows);
    }
    expect(searchTasks(WITH_CACHE)).toEqual([]);

    // Clear ends the search: the folder is back in the list.
    await page.click(`${panel} [data-action=clear-search]`);
    await expect.poll(() => page.textContent('[data-role=list-title]')).not.toBe('Search Results');
  });
});
