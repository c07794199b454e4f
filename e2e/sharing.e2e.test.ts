// Sharing in Chromium against the test server: the owner shares a folder from the mailbox
// tree's menu with another account, which then finds it and subscribes to it.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { startTestServer, type TestServer } from '../test-server/src/index';
import { mailOf } from '../test-server/src/mail/model';
import { launchChromium, openTab, requireBuiltInterface, signInToMail, until, type Tab } from './browser';

const PASSWORD = 'share e2e pass';
const ANN = 'ann@example.com';
const BOB = 'bob@example.com';

let server: TestServer;
let browser: Browser;
const tabs: Tab[] = [];

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: ANN,
        password: PASSWORD,
        data: { prefs: { AccountName: ANN } },
        mail: { mailboxes: [{ path: 'INBOX' }, { path: 'Projects' }, { path: 'Private' }] },
      },
      { userName: BOB, password: PASSWORD, mail: { mailboxes: [{ path: 'INBOX' }] } },
    ],
  });
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  for (const tab of tabs) await tab.context.close();
  await browser?.close();
  await server?.close();
});

async function signedIn(user: string): Promise<Tab> {
  const tab = await openTab(browser);
  tabs.push(tab);
  await tab.page.goto(server.url + '/');
  await signInToMail(tab.page, user, PASSWORD);
  return tab;
}

describe('sharing a folder with another account', () => {
  it('the owner shares it from the folder menu, the other account subscribes to it', async () => {
    const owner = await signedIn(ANN);
    const page = owner.page;
    await page.locator('[data-mailbox="Projects"]').click({ button: 'right' });
    await page.locator('[data-entry="share"]').click();
    const dialog = page.locator('[data-role="share-dialog"]');
    await dialog.waitFor();
    await dialog.getByText('Not shared with anyone yet').waitFor();
    const address = dialog.locator('[data-role="email-autocomplete"] input');
    await address.fill(BOB);
    await address.press('Enter');
    await dialog.locator(`[data-pattern="${BOB}"]`).waitFor();
    const acl = () => mailOf(server.store.getAccount(ANN)!).mailboxes.get('Projects')!.acl;
    expect(Object.keys(acl())).toEqual([BOB]);
    // The notification reached the other account's inbox.
    await until('the notification', () => server.mail.messages(BOB, 'INBOX').length === 1);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    const other = await signedIn(BOB);
    await other.page.locator('[data-action="subscribe-shared"]').click();
    const subscribe = other.page.locator('[data-role="subscribe-dialog"]');
    await subscribe.waitFor();
    await subscribe.locator('[data-role="owner"]').fill(ANN);
    await subscribe.locator('[data-role="owner"]').press('Enter');
    const row = subscribe.locator(`[data-role="results"] [data-path="~${ANN}/Projects"]`);
    await row.waitFor();
    // Only what was shared is offered.
    expect(await subscribe.locator(`[data-path="~${ANN}/Private"]`).count()).toBe(0);
    await row.locator('[data-action="subscribe"]').click();
    await row.getByText('Subscribed').waitFor();
    expect(mailOf(server.store.getAccount(BOB)!).subscriptions).toEqual([`~${ANN}/Projects`]);
    await subscribe.locator(`[data-role="subscriptions"] [data-path="~${ANN}/Projects"]`).waitFor();
    await other.page.locator('[data-action="close"]').click();
    await subscribe.waitFor({ state: 'detached' });

    expect([...owner.errors, ...other.errors]).toEqual([]);
  }, 60_000);
});
