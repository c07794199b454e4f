// Commands for developers in the web view's console.

import { getLocale, persistLocale, setLocale } from '../i18n';
import { errorText, getTELVOClient, type TELVOReply } from '../session';
import { clearAllCacheData } from './cacheDb';

export const SYNC_CLIENT_ID_KEY = 'plenx-sync-clientID';

function storedClientId(): string {
  try {
    return localStorage.getItem(SYNC_CLIENT_ID_KEY) || 'test-client';
  } catch {
    return 'test-client';
  }
}

/**
 * One "mailboxSync" of a mailbox, for looking at what the server reports. The mailbox is
 * opened for it and closed again afterwards.
 */
export async function testMailboxSync(mailbox = 'INBOX', syncID = '0'): Promise<TELVOReply> {
  const client = getTELVOClient();
  const folder = client.createFolderHandle(mailbox);
  await client.request('folderOpen', { mailbox, folder });
  try {
    const reply = await client.request('mailboxSync', {
      folder,
      syncID,
      clientID: storedClientId(),
      limit: '50',
    });
    console.log('[testMailboxSync]', reply);
    return reply;
  } finally {
    try {
      await client.request('folderClose', { folder });
    } catch (failure) {
      console.warn('[testMailboxSync] folderClose failed:', errorText(failure));
    }
  }
}

export async function clearCache(): Promise<void> {
  await clearAllCacheData();
  console.log('Cache cleared. Reload the page.');
}

/** Switches the language and remembers it; a code without a table changes nothing. */
export function setLanguage(code: string): void {
  setLocale(code);
  if (getLocale() === code) persistLocale(code);
}

/** The selected message's sender and recipients; there is none until the mail view exists. */
export function debugEmail(): unknown {
  console.log('[debugEmail] No message selected');
  return undefined;
}

export const consoleCommands = { testMailboxSync, clearCache, setLanguage, debugEmail };

export function installConsoleCommands(
  target: Record<string, unknown> = globalThis as unknown as Record<string, unknown>,
): void {
  Object.assign(target, consoleCommands);
  console.log('[Main] Console commands: ' + Object.keys(consoleCommands).join(', '));
}
