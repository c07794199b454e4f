// Debian's Chromium, driven by Playwright, against the test server serving the built interface.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from 'vitest';
import {
  chromium,
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  type Page,
} from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const builtInterface = resolve(repoRoot, 'frontend/dist');

export function requireBuiltInterface(): string {
  if (!existsSync(resolve(builtInterface, 'index.html'))) {
    throw new Error('frontend/dist is missing: run make build first');
  }
  return builtInterface;
}

function chromiumOnPath(): string {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('Chromium is not installed (scripts/install-deps.sh installs it)');
}

export function launchChromium(): Promise<Browser> {
  // Debian's Chromium runs its sandbox only for an unprivileged user.
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}

export interface Tab {
  context: BrowserContext;
  page: Page;
  /** Uncaught page errors; a test ends by checking there were none. */
  errors: string[];
  /** Console lines of the page. */
  console: string[];
}

/** A new tab with its own storage, as a fresh browser profile would have. */
export async function openTab(
  browser: Browser,
  locale = 'en-US',
  options: BrowserContextOptions = {},
): Promise<Tab> {
  const context = await browser.newContext({ locale, viewport: { width: 1400, height: 900 }, ...options });
  const page = await context.newPage();
  const tab: Tab = { context, page, errors: [], console: [] };
  page.on('pageerror', (error) => tab.errors.push(error.message));
  page.on('console', (line) => tab.console.push(line.text()));
  return tab;
}

/** Ends a test's tabs: each must have run without an uncaught page error; the list is emptied. */
export async function closeCheckedTabs(tabs: Tab[]): Promise<void> {
  for (const tab of tabs.splice(0)) {
    expect(tab.errors).toEqual([]);
    await tab.context.close();
  }
}

/** Signs in on the sign-in view and waits for the mail view's list. */
export async function signInToMail(page: Page, userName: string, password: string): Promise<void> {
  await page.locator('#login-username').waitFor();
  await page.fill('#login-username', userName);
  await page.fill('#login-password', password);
  await page.press('#login-password', 'Enter');
  await page.locator('[data-panel=list]').waitFor();
}

/** Polls a condition on the test's side while the page works. */
export async function until(what: string, condition: () => boolean, timeoutMs = 15000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * Records, for `breaches`, every message text beginning with "pwned" that reaches the page's
 * window: what a hostile message body posts when any of its script runs.
 */
export async function watchBreaches(tab: Tab): Promise<void> {
  await tab.context.addInitScript(() => {
    const host = window as unknown as { __breaches: string[] };
    host.__breaches = [];
    window.addEventListener('message', (event) => {
      if (typeof event.data === 'string' && event.data.startsWith('pwned')) host.__breaches.push(event.data);
    });
  });
}

/** The texts `watchBreaches` recorded on the page. */
export function breaches(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __breaches: string[] }).__breaches);
}
