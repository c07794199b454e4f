// The secure-mail section in Chromium against the test server, as a user works it: setting up
// one-time-code sign-in (a short code cannot be confirmed; leaving the section undoes an
// unconfirmed set-up; removing it switches the demand off first), the recovery address, and
// the account's certificate generated, unlocked and exported. The page is harness/settings.ts.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startTestServer, totp, type TestServer } from '../test-server/src/index';
import { certificateOf, readPfx } from '../test-server/src/vocabularies/security';
import { launchChromium, openTab, until, type Tab } from './browser';
import { buildHarness, inPage as inHarness, openHarnessPage } from './harness';
import type { SettingsHarness } from './harness/settings';

const USER = 'sec@example.com';
const PASSWORD = 'sec e2e pass';

let server: TestServer;
let browser: Browser;
let tab: Tab;
let page: Page;

beforeAll(async () => {
  const dir = await buildHarness('settings');
  server = await startTestServer({ interfaceDir: dir, pollSecondMs: 50 });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const account = () => server.store.getAccount(USER)!;

function inPage<T, A = undefined>(fn: (h: SettingsHarness, arg: A) => T | Promise<T>, arg?: A): Promise<T> {
  return inHarness(page, fn, arg);
}

function show(section: '' | 'securemail' | 'accessrights'): Promise<void> {
  return inPage((h, s) => void (h.state.section = s), section);
}

beforeEach(async () => {
  server.store.removeAccount(USER);
  server.store.addAccount({ userName: USER, password: PASSWORD, recoveryEmail: 'old@private.example' });
  tab = await openTab(browser);
  page = tab.page;
  page.on('dialog', (dialog) => void dialog.accept());
  await openHarnessPage(page, server.url, 'settings');
  expect(await inPage((h, a) => h.signIn(a.user, a.password), { user: USER, password: PASSWORD })).toBeNull();
  await show('securemail');
});

afterEach(async () => {
  expect(tab.errors).toEqual([]);
  await tab.context.close();
});

const panel = () => page.locator('[data-panel="two-factor"]');

describe('one-time-code sign-in', () => {
  it('is confirmed with a six-digit code, demanded, then removed with the demand switched off first', async () => {
    await panel().locator('[data-action="totp-setup"]').click();
    const secret = (await panel().locator('[data-role="totp-secret"]').textContent())!.trim();
    expect(secret).toBe(account().totpSecret);
    const verify = panel().locator('[data-action="totp-verify"]');
    await panel().locator('[data-role="totp-code"]').fill(totp(secret).slice(0, 5));
    expect(await verify.isDisabled()).toBe(true);
    await panel().locator('[data-role="totp-code"]').fill(totp(secret));
    await panel().locator('[data-role="totp-code"]').press('Enter');
    await panel().getByText('Two-factor authentication is now active.').waitFor();

    await panel().locator('[data-role="totp-enforce"]').check();
    await until('the demand', () => account().secondFactor);
    await panel().getByText('Two-factor authentication is now required.').waitFor();

    await panel().locator('[data-action="totp-clear"]').click();
    await panel().getByText('Two-factor authentication has been removed.').waitFor();
    expect(account().secondFactor).toBe(false);
    expect(account().totpSecret).toBeUndefined();
  });

  it.each([
    { how: 'cancelled', leave: () => panel().locator('[data-action="totp-cancel"]').click() },
    { how: 'left by closing the section', leave: () => show('accessrights') },
  ])('a set-up $how keeps no secret', async ({ leave }) => {
    await panel().locator('[data-action="totp-setup"]').click();
    await panel().locator('[data-role="totp-secret"]').waitFor();
    expect(account().totpSecret).toBeDefined();
    await leave();
    await until('the secret removed', () => account().totpSecret === undefined);
  });
});

describe('recovery address', () => {
  it('asks for the password only while the address differs, and saves it', async () => {
    const field = panel().locator('[data-role="recovery"]');
    await page.waitForFunction(
      () =>
        (document.querySelector('[data-role="recovery"]') as HTMLInputElement | null)?.value ===
        'old@private.example',
    );
    const password = panel().locator('[data-role="recovery-password"]');
    await field.fill('new@private.example');
    await password.waitFor();
    await field.fill('old@private.example');
    await password.waitFor({ state: 'detached' });
    await field.fill('new@private.example');
    await password.fill(PASSWORD);
    await panel().locator('[data-action="recovery-save"]').click();
    await panel().getByText('Recovery address saved.').waitFor();
    expect(account().recoveryEmail).toBe('new@private.example');
    await password.waitFor({ state: 'detached' });
  });
});

describe('the certificate', () => {
  it('is generated and unlocked, and exported only with matching passwords', async () => {
    const cert = page.locator('[data-panel="certificate"]');
    await cert.locator('[data-role="generate-password"]').fill('store pw');
    await cert.locator('[data-role="generate-confirm"]').fill('store pw');
    await cert.locator('[data-action="generate"]').click();
    await cert.getByText('Unlocked: ready to sign and decrypt').waitFor();
    expect(certificateOf(account())?.unlocked).toBe(true);
    await cert.getByText(USER).first().waitFor();

    await cert.getByText('Advanced').click();
    const exportButton = cert.locator('[data-action="export"]');
    await cert.locator('[data-role="export-password"]').fill('export pw');
    await cert.locator('[data-role="export-confirm"]').fill('export pX');
    await cert.locator('[data-role="export-mismatch"]').waitFor();
    expect(await exportButton.isDisabled()).toBe(true);
    await cert.locator('[data-role="export-confirm"]').fill('export pw');
    const download = page.waitForEvent('download');
    await exportButton.click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('CertAndKey.pfx');
    // The page saved the file from memory: the address with the password is nowhere in it.
    expect(file.url()).toMatch(/^blob:/);
    const path = await file.path();
    const { readFileSync } = await import('node:fs');
    expect(readPfx(readFileSync(path), 'export pw')?.cert).toBe(certificateOf(account())!.cert);
    expect(tab.console.join('\n')).not.toContain('export pw');
    expect(tab.console.join('\n')).not.toContain('export%20pw');

    await cert.locator('[data-action="lock"]').click();
    await cert.locator('[data-role="unlock-password"]').waitFor();
    expect(certificateOf(account())?.unlocked).toBe(false);
  });
});
