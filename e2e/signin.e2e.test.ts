// The sign-in road in the browser, as a person uses it: the built interface served by the test
// server at its own origin (web mode), Debian's Chromium, and the real server session.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { startTestServer, totp, type TestServer } from '../test-server/src/index';
import { launchChromium, openTab, requireBuiltInterface, type Tab } from './browser';

const PASSWORD = 'correct horse & battery';

let server: TestServer;
let browser: Browser;
let tab: Tab;

beforeAll(async () => {
  server = await startTestServer({
    interfaceDir: requireBuiltInterface(),
    pollSecondMs: 50,
    accounts: [
      {
        userName: 'ann',
        password: PASSWORD,
        realName: 'Ann Example',
        recoveryEmail: 'ann@private.example',
        data: { prefs: { RealName: 'Ann Example' } },
      },
      {
        userName: 'otto',
        password: PASSWORD,
        realName: 'Otto Code',
        secondFactor: true,
        totpSecret: 'JBSWY3DPEHPK3PXP',
      },
      { userName: 'neu', password: PASSWORD, realName: 'Neu Setup', secondFactor: true },
      { userName: 'kurt', password: PASSWORD, data: { prefs: { Language: 'de' } } },
    ],
  });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  expect(tab.errors).toEqual([]);
  await tab.context.close();
  // Every test starts with no open sessions on the server.
  for (const session of [...server.store.sessions.values()]) server.store.endSession(session.urlID);
});

async function open(path = '/'): Promise<Tab> {
  tab = await openTab(browser);
  await tab.page.goto(server.url + path);
  await tab.page.locator('#login-username').waitFor();
  return tab;
}

async function submitSignIn(userName: string, password: string): Promise<void> {
  const { page } = tab;
  await page.fill('#login-username', userName);
  await page.fill('#login-password', password);
  await page.press('#login-password', 'Enter');
}

async function signedIn(name: string): Promise<void> {
  await tab.page.locator('[data-panel=signed-in]').waitFor();
  expect(await tab.page.locator('[data-role=signed-in-user]').textContent()).toBe(name);
}

const sessionsOf = (user: string) => server.store.sessionsOf(user).length;

describe('sign-in in the browser', () => {
  it('signs in to the server the page came from', async () => {
    await open();
    expect(await tab.page.inputValue('#login-server')).toBe(server.url);
    expect(tab.page.url()).toBe(server.url + '/#/login?redirect=/');
    await submitSignIn('ann', PASSWORD);
    await signedIn('Ann Example');
    expect(tab.page.url()).toBe(server.url + '/#/');
    expect(sessionsOf('ann')).toBe(1);
    const session = server.store.sessionsOf('ann')[0]!;
    expect(session.options.reportMailboxChanges).toBe('yes');
  });

  it("runs under the page's policy, which refuses inline scripts and nothing the app loads", async () => {
    await open();
    const refusals = () => tab.console.filter((line) => line.includes('Content Security Policy'));
    expect(refusals()).toEqual([]);
    const seen = await tab.page.evaluate(async () => {
      const host = window as unknown as Record<string, unknown>;
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      host.inlineRan = false;
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.body.appendChild(inline);
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { inline: host.inlineRan, grid: typeof host.FullCalendar, violations };
    });
    expect(seen).toEqual({ inline: false, grid: 'object', violations: ['script-src-elem'] });
  });

  it("shows the server's error for a wrong password, and never the password", async () => {
    await open();
    const wrong = 'wrong & secret';
    await submitSignIn('ann', wrong);
    const error = tab.page.locator('[data-role=login-error]');
    await error.waitFor();
    expect(await error.textContent()).toContain('Invalid user name or password');
    expect(tab.page.url()).not.toContain('secret');
    expect(await tab.page.locator('body').textContent()).not.toContain(wrong);
    expect(tab.console.join('\n')).not.toContain(encodeURIComponent(wrong));
    expect(tab.console.join('\n')).not.toContain(wrong);
    expect(sessionsOf('ann')).toBe(0);
  });

  it('asks for the one-time code of an account that demands it', async () => {
    await open();
    await submitSignIn('otto', PASSWORD);
    const panel = tab.page.locator('[data-panel=second-factor]');
    await panel.waitFor();
    await panel.getByRole('button', { name: 'Use authenticator app' }).click();
    await tab.page.locator('#x2auth-code').waitFor();
    // Until the code is confirmed the signed-in routes stay closed.
    expect(tab.page.url()).toContain('#/login');
    await tab.page.fill('#x2auth-code', server.currentCode('otto'));
    await tab.page.press('#x2auth-code', 'Enter');
    await signedIn('Otto Code');
    expect(server.store.sessionsOf('otto')[0]!.confirmed).toBe(true);
  });

  it('sets up a first one-time-code secret from the QR step', async () => {
    await open();
    await submitSignIn('neu', PASSWORD);
    await tab.page.getByRole('button', { name: 'Use authenticator app' }).click();
    const qr = tab.page.getByAltText('TOTP QR Code');
    await qr.waitFor();
    expect(await qr.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    // What a person's authenticator app would read from the code.
    const secret = server.store.sessionsOf('neu')[0]!.pendingSecret!;
    await tab.page.fill('#x2auth-code', totp(secret));
    await tab.page.getByRole('button', { name: 'Activate' }).click();
    await signedIn('Neu Setup');
    expect(server.store.getAccount('neu')!.totpSecret).toBe(secret);
  });

  it('sends a password reset link, and shows the refusal for an account without one', async () => {
    await open();
    await tab.page.fill('#login-username', 'ann');
    await tab.page.getByRole('button', { name: 'Forgot your password?' }).click();
    const panel = tab.page.locator('[data-panel=recovery]');
    await panel.waitFor();
    expect(await tab.page.inputValue('#recovery-username')).toBe('ann');
    await panel.getByRole('button', { name: 'Send Reset Link' }).click();
    await panel.getByRole('status').waitFor();
    expect(await panel.getByRole('status').textContent()).toContain(
      'A link to reset your password has been sent',
    );
    expect(await panel.getByRole('button', { name: 'Send Reset Link' }).count()).toBe(0);
    expect(server.store.recoveries.at(-1)).toEqual({
      userName: 'ann',
      domain: '127.0.0.1',
      sentTo: 'ann@private.example',
    });

    await panel.getByRole('button', { name: 'Back to sign-in' }).click();
    await tab.page.getByRole('button', { name: 'Forgot your password?' }).click();
    await tab.page.fill('#recovery-username', 'otto');
    await tab.page.press('#recovery-username', 'Enter');
    const alert = tab.page.locator('[data-panel=recovery] [role=alert]');
    await alert.waitFor();
    expect(await alert.textContent()).toContain('Password recovery is not available for this account');
  });

  it('resumes the session after a reload, without signing in again', async () => {
    await open();
    await submitSignIn('ann', PASSWORD);
    await signedIn('Ann Example');
    const logins = server.requests('login').length;
    await tab.page.reload();
    await signedIn('ann');
    expect(server.requests('login')).toHaveLength(logins);
    expect(sessionsOf('ann')).toBe(1);
  });

  it('signs out back to the form and closes the server session', async () => {
    await open();
    await submitSignIn('ann', PASSWORD);
    await signedIn('Ann Example');
    await tab.page.getByRole('button', { name: 'Sign Out' }).click();
    await tab.page.locator('[data-panel=form]').waitFor();
    expect(tab.page.url()).toContain('#/login');
    expect(sessionsOf('ann')).toBe(0);
    // A reload after signing out has nothing to resume.
    await tab.page.reload();
    await tab.page.locator('[data-panel=form]').waitFor();
    expect(await tab.page.evaluate(() => localStorage.getItem('telvo_server'))).toBeNull();
  });

  it('opens the refused address after sign-in, in the language of the account', async () => {
    await open('/#/files');
    expect(tab.page.url()).toBe(server.url + '/#/login?redirect=/files');
    await submitSignIn('kurt', PASSWORD);
    await tab.page.locator('[data-panel=signed-in]').waitFor();
    expect(tab.page.url()).toBe(server.url + '/#/files');
    expect(await tab.page.locator('h1').textContent()).toBe('Dateien');
    expect(await tab.page.getByRole('button', { name: 'Abmelden' }).count()).toBe(1);
  });
});
