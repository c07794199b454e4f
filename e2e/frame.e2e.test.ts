// The signed-in frame in the browser: the built interface served by the test server at its
// own origin (web mode), Debian's Chromium, and the real server session.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { mailOf } from '../test-server/src/mail/model';
import type { Account } from '../test-server/src/store';
import { closeCheckedTabs, launchChromium, openTab, requireBuiltInterface, type Tab } from './browser';

const PASSWORD = 'frame e2e & <secret>';
const STANDARD = ['Calendar', 'Contacts', 'Drafts', 'INBOX', 'Notes', 'Sent Items', 'Tasks', 'Trash'];

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      { userName: 'mira', password: PASSWORD, realName: 'Mira Lindqvist' },
      { userName: 'jonas', password: PASSWORD, realName: 'Jonas Weber' },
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

/**
 * A new tab on the sign-in view. A desktop tab is recognised as the desktop client, which
 * keeps the password for the run and uses the desktop layout record.
 */
async function open(options: { desktop?: boolean } = {}): Promise<Tab> {
  const tab = await openTab(browser);
  tabs.push(tab);
  await tab.context.addInitScript(
    ({ desktop }) => {
      const host = window as unknown as Record<string, unknown>;
      if (desktop) host.PLENX_DESKTOP = true;
      // Remembers whether the session-lost dialog was ever on screen, however briefly.
      new MutationObserver(() => {
        if (document.querySelector('[data-dialog=session-lost]')) host.__sawSessionLost = true;
      }).observe(document, { childList: true, subtree: true });
    },
    { desktop: options.desktop ?? false },
  );
  await tab.page.goto(server.url + '/');
  await tab.page.locator('#login-username').waitFor();
  return tab;
}

async function signIn(tab: Tab, userName: string): Promise<void> {
  await tab.page.fill('#login-username', userName);
  await tab.page.fill('#login-password', PASSWORD);
  await tab.page.press('#login-password', 'Enter');
  await tab.page.locator('[data-role=sidebar]').waitFor();
}

async function signOut(tab: Tab): Promise<void> {
  await tab.page.locator('[data-action=sign-out]').click();
  await tab.page.locator('[data-panel=form]').waitFor();
}

const sidebarState = (tab: Tab) => tab.page.locator('[data-role=sidebar]').getAttribute('data-state');
const account = (userName: string) => server.store.getAccount(userName) as Account;

/** Polls a condition on the server side while the page works. */
async function eventually(what: string, condition: () => boolean, timeoutMs = 15000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('the signed-in frame', () => {
  it('shows the sidebar with the modules, the presence and "Create New"; the standard mailboxes exist', async () => {
    expect([...mailOf(account('mira')).mailboxes.keys()]).toEqual(['INBOX']);
    const tab = await open();
    await signIn(tab, 'mira');
    const { page } = tab;

    expect(await page.locator('[data-role=module-nav] [data-nav]').allTextContents()).toEqual(
      ['Mail', 'Chat', 'Calendar', 'Contacts', 'Files', 'Notes', 'Tasks'].map((t) =>
        expect.stringContaining(t),
      ),
    );
    expect(await page.locator('[data-nav="/"]').getAttribute('aria-current')).toBe('page');
    expect(await page.locator('[data-role=signed-in-user]').textContent()).toBe('Mira Lindqvist');
    await expect.poll(() => page.locator('[data-role=presence-name]').textContent()).toBe('Online');

    await page.locator('[data-action=create-new]').click();
    await page.locator('[data-menu=create-new] [data-create=mail]').waitFor();
    await page.locator('[data-create=mail]').click();
    await page.locator('[data-composer]').waitFor();
    await page.locator('[data-action=close-composer]').click();
    await page.locator('[data-composer]').waitFor({ state: 'detached' });

    await page.locator('[data-action=presence]').click();
    await page.locator('[data-presence-value=on-phone]').click();
    await expect.poll(() => page.locator('[data-role=presence-name]').textContent()).toBe('On the Phone');

    await page.locator('[data-mailbox="Sent Items"]').waitFor();
    expect([...mailOf(account('mira')).mailboxes.keys()].sort()).toEqual(STANDARD.slice().sort());

    await page.locator('[data-nav="/contacts"]').click();
    await expect.poll(() => page.locator('[data-role=view-title]').textContent()).toBe('Contacts');
    expect(await page.locator('[data-nav="/contacts"]').getAttribute('aria-current')).toBe('page');
  });

  it('the "Create New" and presence menus close on Escape and on a click outside, not on their button', async () => {
    const tab = await open();
    await signIn(tab, 'mira');
    const { page } = tab;
    const menus = [
      { button: '[data-action=create-new]', menu: '[data-menu=create-new]' },
      { button: '[data-action=presence]', menu: '[data-menu=presence]' },
    ];
    for (const { button, menu } of menus) {
      const shown = page.locator(menu);
      await page.locator(button).click();
      await shown.waitFor();
      await page.keyboard.press('Escape');
      await shown.waitFor({ state: 'detached' });
      expect(await page.locator(button).getAttribute('aria-expanded')).toBe('false');

      await page.locator(button).click();
      await shown.waitFor();
      // Outside: the view's content; another menu's button counts as outside too.
      await page.locator('[data-role=content]').click({ position: { x: 400, y: 300 } });
      await shown.waitFor({ state: 'detached' });

      await page.locator(button).click();
      await shown.waitFor();
      const other = menus.find((m) => m.button !== button)!;
      await page.locator(other.button).click();
      await page.locator(other.menu).waitFor();
      await shown.waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await page.locator(other.menu).waitFor({ state: 'detached' });

      // Its own button closes it again rather than closing and reopening it.
      await page.locator(button).click();
      await shown.waitFor();
      await page.locator(button).click();
      await shown.waitFor({ state: 'detached' });
    }
  });

  it('a collapsed sidebar stays collapsed after signing out and in again, also in a new browser', async () => {
    const tab = await open();
    await signIn(tab, 'jonas');
    expect(await sidebarState(tab)).toBe('expanded');
    await tab.page.locator('[data-action=toggle-sidebar]').click();
    expect(await sidebarState(tab)).toBe('collapsed');
    await signOut(tab);
    const data = account('jonas').data as { prefs?: Record<string, string> };
    expect(JSON.parse(data.prefs?.Plenx ?? '{}')).toMatchObject({ sidebarCollapsed: true });

    await signIn(tab, 'jonas');
    expect(await sidebarState(tab)).toBe('collapsed');

    const elsewhere = await open();
    await signIn(elsewhere, 'jonas');
    await expect.poll(() => sidebarState(elsewhere)).toBe('collapsed');
    await elsewhere.page.locator('[data-action=toggle-sidebar]').click();
    await signOut(elsewhere);
    expect(JSON.parse(data.prefs?.Plenx ?? '{}')).toMatchObject({ sidebarCollapsed: false });
  });

  it('signs in again by itself when the server drops the session', async () => {
    const tab = await open({ desktop: true });
    await signIn(tab, 'mira');
    await tab.page.locator('[data-nav="/calendar"]').click();
    await expect.poll(() => tab.page.locator('[data-role=view-title]').textContent()).toBe('Calendar');
    const [first] = server.store.sessionsOf('mira');
    const signIns = server.requests('login').length;

    const answer = await fetch(server.url + '/__control/expire', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ userName: 'mira', mode: 404 }),
    });
    expect(answer.status).toBe(200);

    await eventually('a new session', () =>
      server.store.sessionsOf('mira').some((s) => s.urlID !== first!.urlID),
    );
    await tab.page.locator('[data-dialog=session-lost]').waitFor({ state: 'detached' });
    expect(server.requests('login')).toHaveLength(signIns + 1);
    expect(server.store.sessionsOf('mira')).toHaveLength(1);
    expect(tab.page.url()).toBe(server.url + '/#/calendar');
    expect(await tab.page.locator('[data-role=signed-in-user]').textContent()).toBe('Mira Lindqvist');
  });

  it('without saved credentials a dropped session tells the user and returns to the sign-in view', async () => {
    const tab = await open();
    await signIn(tab, 'mira');
    server.store.endSession(server.store.sessionsOf('mira')[0]!.urlID, 404);
    await tab.page.getByRole('heading', { name: 'Session Expired' }).waitFor();
    await tab.page.locator('[data-panel=form]').waitFor();
    expect(tab.page.url()).toContain('#/login');
  });

  it('a sign-out stays signed out, even where the password is kept', async () => {
    const tab = await open({ desktop: true });
    await signIn(tab, 'mira');
    const signIns = server.requests('login').length;
    await signOut(tab);

    // The sign-in form is filled from the saved server and user, and nothing signs in.
    expect(await tab.page.inputValue('#login-username')).toBe('mira');
    expect(
      await tab.page.evaluate(() => (window as unknown as Record<string, unknown>).__sawSessionLost),
    ).toBeUndefined();
    expect(server.requests('login')).toHaveLength(signIns);
    expect(server.store.sessionsOf('mira')).toHaveLength(0);
    expect(tab.page.url()).toContain('#/login');
  });
});
