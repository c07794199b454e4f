// The last sign-in's server and user name, and the password as the user chose to keep it:
// not at all, in memory for this run, or also in the platform credential store. The password
// never goes into the web view's storage.
//
// A kept password belongs to one server and one user: the credential-store entry carries both
// (the shell looks it up with them), the in-memory password remembers them, and the saved
// server and user name are replaced only once the password for them is kept. So a password is
// never offered to a server or user it was not given for.

import { errorText } from '../session/errors';
import { isDesktopMode, isSorviApp, sorviInvoke } from '../session/platform';
import { storageGet } from '../session/storage';

export type PasswordMode = 'none' | 'session' | 'persistent';

export interface SavedServerAndUser {
  server: string;
  username: string;
}

export interface SavedCredentials extends SavedServerAndUser {
  password: string;
}

export const PASSWORD_MODE_KEY = 'plenx-pw-mode';
export const CREDENTIALS_KEY = 'plenx-desktop-credentials';
/** Account of the credential-store entry; the shell fixes the service ("plenx-desktop"). */
export const PASSWORD_ENTRY = 'plenx-password';

const MODES: readonly PasswordMode[] = ['none', 'session', 'persistent'];

let memoryPassword: SavedCredentials | undefined;

// Credential-store calls run one after the other in the order they were asked for: a delete
// and a store issued back to back must not reach the store the other way round, which would
// lose (or resurrect) a saved password. Callers still never wait for them.
let keychainQueue: Promise<unknown> = Promise.resolve();

function keychain<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const run = keychainQueue.then(() => sorviInvoke<T>(cmd, args));
  keychainQueue = run.catch(() => undefined);
  return run;
}

/** Resolves when every credential-store call asked for so far has ended. */
export function credentialStoreSettled(): Promise<void> {
  return keychainQueue.then(() => undefined);
}

/** Removes the stored passwords of every server and user. */
function deleteStoredPassword(): Promise<void> {
  if (!isSorviApp()) return Promise.resolve();
  return keychain<unknown>('delete_credential', { key: PASSWORD_ENTRY }).then(
    () => undefined,
    (failure: unknown) => {
      console.warn('[Desktop] Failed to delete stored password:', errorText(failure));
    },
  );
}

export function getPasswordMode(): PasswordMode {
  if (!isDesktopMode()) return 'none';
  const stored = storageGet(PASSWORD_MODE_KEY);
  return MODES.includes(stored as PasswordMode) ? (stored as PasswordMode) : 'session';
}

export function setPasswordMode(mode: PasswordMode): void {
  try {
    localStorage.setItem(PASSWORD_MODE_KEY, mode);
  } catch (failure) {
    console.warn('[Desktop] Failed to store password mode:', errorText(failure));
  }
  if (mode !== 'persistent') void deleteStoredPassword();
  // Persistent mode reads the password back from the credential store when it is needed.
  if (mode !== 'session') memoryPassword = undefined;
  console.log('[Desktop] Password mode set to:', mode);
}

function writeServerAndUser(server: string, username: string): void {
  localStorage.setItem(CREDENTIALS_KEY, JSON.stringify({ server, username }));
}

/**
 * Remembers a successful sign-in. Resolves when the credential store has the password (or
 * has failed to take it), with false when persistent mode could not keep the password beyond
 * this run; sign-in does not wait for that.
 */
export async function storeCredentials(server: string, username: string, password: string): Promise<boolean> {
  if (!isDesktopMode()) return true;
  try {
    const mode = getPasswordMode();
    if (mode === 'session') {
      writeServerAndUser(server, username);
      memoryPassword = { server, username, password };
      const deleted = deleteStoredPassword();
      console.log('[Desktop] Credentials stored (session mode)');
      await deleted;
    } else if (mode === 'persistent') {
      // Kept for this run whatever the credential store does, as in session mode.
      memoryPassword = { server, username, password };
      if (!isSorviApp()) {
        writeServerAndUser(server, username);
        console.warn('[Desktop] No credential store here; the password is kept for this session only');
        return false;
      }
      try {
        await keychain<unknown>('store_credential', {
          key: PASSWORD_ENTRY,
          value: password,
          server,
          username,
        });
      } catch (failure) {
        // The saved server and user keep naming the last sign-in whose password was stored.
        console.warn('[Desktop] Failed to store password in the credential store:', errorText(failure));
        return false;
      }
      writeServerAndUser(server, username);
      console.log('[Desktop] Credentials stored (persistent mode)');
    } else {
      writeServerAndUser(server, username);
      memoryPassword = undefined;
      const deleted = deleteStoredPassword();
      console.log('[Desktop] Credentials stored (no password)');
      await deleted;
    }
  } catch (failure) {
    console.error('[Desktop] Failed to store credentials:', errorText(failure));
  }
  return true;
}

function readServerAndUser(): SavedServerAndUser | undefined {
  const text = storageGet(CREDENTIALS_KEY);
  if (!text) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object') return undefined;
    const { server, username } = value as Record<string, unknown>;
    if (typeof server !== 'string' || typeof username !== 'string') return undefined;
    return { server, username };
  } catch {
    return undefined;
  }
}

export function getSavedServerAndUser(): SavedServerAndUser | undefined {
  if (!isDesktopMode()) return undefined;
  return readServerAndUser();
}

/**
 * The sign-in to repeat without asking: this run's last sign-in with its password, or, in
 * persistent mode after a restart, the saved server and user with the password the credential
 * store holds for exactly them.
 */
export async function getSavedCredentials(): Promise<SavedCredentials | undefined> {
  if (!isDesktopMode()) return undefined;
  try {
    const mode = getPasswordMode();
    if (mode === 'none') return undefined;
    if (memoryPassword) return { ...memoryPassword };
    const saved = readServerAndUser();
    if (!saved || mode !== 'persistent' || !isSorviApp()) return undefined;
    const stored = await keychain<unknown>('get_credential', {
      key: PASSWORD_ENTRY,
      server: saved.server,
      username: saved.username,
    });
    if (typeof stored !== 'string' || stored === '') return undefined;
    memoryPassword = { ...saved, password: stored };
    return { ...memoryPassword };
  } catch (failure) {
    console.error('[Desktop] Failed to get credentials:', errorText(failure));
    return undefined;
  }
}

/** Whether a lost session can be signed in again without asking. */
export async function hasSavedCredentials(): Promise<boolean> {
  return isDesktopMode() && (await getSavedCredentials()) !== undefined;
}

/** Sign-out: only persistent mode keeps a password, and only in the credential store. */
export function clearSessionPassword(): void {
  memoryPassword = undefined;
  const persistent = getPasswordMode() === 'persistent';
  if (!persistent) void deleteStoredPassword();
  console.log('[Desktop] Session password cleared (persistent: ' + (persistent ? 'kept)' : 'removed)'));
}
