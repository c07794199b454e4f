// The signed-in session for the whole interface, and the order of steps around sign-in,
// second factor, resume and sign-out that the protocol client alone does not know about.

import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { applyServerLocale } from '../i18n';
import {
  createTELVOClient,
  getTELVOClient,
  isDesktopMode,
  redact,
  resetSession,
  RESUME_USERNAME_KEY,
  SERVER_STORAGE_KEY,
  startSessionMonitor,
  storageGet,
  storageRemove,
  storageSet,
  type TELVOClient,
  type TELVOSession,
} from '../session';
import {
  clearCacheEncryption,
  initCacheEncryption,
  openCacheDb,
  setCacheUsername,
} from '../services/cacheDb';
import { getCacheSettings, loadCacheSettings } from '../services/cacheSettings';
import {
  clearSessionPassword,
  getSavedServerAndUser,
  storeCredentials,
} from '../services/desktopCredentials';
import { initDesktopCache, shutdownDesktopCache } from '../services/desktopCache';
import { closeStaleSessionHandles } from '../services/mailService';
import { setOfficeCredentials, unregisterOfficeBridge } from '../services/officeEditor';
import { abandonTotpSetup } from '../services/accountSecurity';
import { readPrefs, type Preferences } from '../services/prefs';
import { registerCleanup, runCleanups } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';

// The session monitor's reset belongs to sign-out like every other module's.
registerCleanup('session', resetSession);

export type X2AuthStep = 'select' | 'code' | 'totp-setup';

export const TOTP_NOT_INITIALIZED = 'TOTP is not initialized yet';

interface HostConfig {
  PLENX_CONFIG?: { serverUrl?: unknown };
}

/**
 * The server the form starts with: the deployment's configuration, else the last one signed
 * in to, else the page's own origin when the page came over the web. A page served by the
 * desktop shell's own scheme has no server origin, and the field starts empty.
 */
export function getInitialServerUrl(): string {
  const configured =
    typeof window === 'undefined' ? undefined : (window as unknown as HostConfig).PLENX_CONFIG?.serverUrl;
  if (typeof configured === 'string' && configured !== '') return configured;
  const stored = storageGet(SERVER_STORAGE_KEY);
  if (stored) return stored;
  if (typeof location === 'undefined') return '';
  return /^https?:$/.test(location.protocol) ? location.origin : '';
}

function currentClient(): TELVOClient | undefined {
  try {
    return getTELVOClient();
  } catch {
    return undefined;
  }
}

export const useAuthStore = defineStore('auth', () => {
  const session = shallowRef<TELVOSession | null>(null);
  const serverUrl = ref(getInitialServerUrl());
  const loading = ref(false);
  const error = ref<string | null>(null);
  const x2authRequired = ref(false);
  const x2authStep = ref<X2AuthStep | null>(null);
  const x2authError = ref<string | null>(null);
  const x2authTotpQr = ref<string | null>(null);
  // The user chose to keep the password permanently, and the credential store refused it (or
  // its unlock prompt was cancelled): the next start will ask for it again.
  const passwordNotSaved = ref(false);

  // Kept here and nowhere else, and never part of the store's visible state.
  let client: TELVOClient | undefined;
  let pendingUserName = '';
  let pendingPassword = '';
  let totpSecret: string | undefined;
  let completing = false;
  let signIns = 0;
  // The server and user name as signed in with, which the kept password belongs to.
  let signedInAs: { server: string; user: string } | undefined;

  const isLoggedIn = computed(() => session.value !== null && !x2authRequired.value);
  const userName = computed(() => session.value?.userName ?? '');
  const realName = computed(() => session.value?.realName || userName.value);

  function newClient(server: string): TELVOClient {
    client = createTELVOClient({
      baseUrl: server,
      onDisconnect: () => {
        session.value = null;
      },
      onAsyncMessage: (element) => {
        console.log('[TELVO Async]', element._tagName, element);
      },
    });
    return client;
  }

  /** Remembers the sign-in; tells the user when the password could not be kept as asked. */
  function rememberSignIn(server: string, user: string, password: string): void {
    signedInAs = { server, user };
    passwordNotSaved.value = false;
    const attempt = ++signIns;
    void storeCredentials(server, user, password).then((kept) => {
      // A sign-out or a newer sign-in in the meantime has its own outcome.
      if (!kept && attempt === signIns && session.value !== null) passwordNotSaved.value = true;
    });
  }

  /**
   * The account's password was changed: whatever was kept for signing in again without asking
   * (the credential store, this run's password, the office bridge) takes the new one.
   */
  function passwordChanged(password: string): void {
    if (session.value === null) return;
    // A resumed session was not signed in here: the saved sign-in is its, when it names it.
    const saved = getSavedServerAndUser();
    const as =
      signedInAs ??
      (saved &&
      saved.server === serverUrl.value &&
      saved.username.toLowerCase() === userName.value.toLowerCase()
        ? { server: saved.server, user: saved.username }
        : undefined);
    if (!as) return;
    setOfficeCredentials(as.user, password);
    rememberSignIn(as.server, as.user, password);
  }

  function dismissPasswordNotSaved(): void {
    passwordNotSaved.value = false;
  }

  function clearSecondFactor(): void {
    x2authRequired.value = false;
    x2authStep.value = null;
    x2authError.value = null;
    x2authTotpQr.value = null;
    totpSecret = undefined;
    pendingUserName = '';
    pendingPassword = '';
    completing = false;
  }

  async function initCaches(user: string, password: string | undefined, failureLog: string): Promise<void> {
    try {
      if (isDesktopMode()) setCacheUsername(user);
      else if (password !== undefined) initCacheEncryption(user, password);
      else setCacheUsername(user);
      if (isDesktopMode() && !(await initDesktopCache(user))) {
        console.warn('[auth] Desktop cache initialization failed, will use IndexedDB');
      }
      if (getCacheSettings().enabled) await openCacheDb();
    } catch (failure) {
      console.error(failureLog, getErrorMessage(failure));
    }
  }

  /** Language, skin, cache settings and the session monitor, from freshly read preferences. */
  async function applyPrefs(active: TELVOClient, prefs: Preferences): Promise<void> {
    if (prefs.Language) applyServerLocale(prefs.Language);
    if (prefs.SkinName) await active.setSkinFromPrefs(prefs.SkinName);
    loadCacheSettings(prefs.CacheSettings);
  }

  /**
   * Closes a session that was opened but could not be made ready, so that no half-signed-in
   * state stays behind: no open server session, no long poll, no monitor, no cached data.
   */
  async function abandonSession(active: TELVOClient | undefined): Promise<void> {
    try {
      await unregisterOfficeBridge();
    } catch {
      // Nothing was registered yet in most cases.
    }
    try {
      await active?.logout();
    } catch {
      // The server forgets an unused session by itself.
    }
    session.value = null;
    clearSecondFactor();
    await runCleanups();
  }

  async function login(server: string, user: string, password: string): Promise<boolean> {
    loading.value = true;
    error.value = null;
    let active: TELVOClient | undefined;
    try {
      const previous = currentClient();
      if (previous) {
        try {
          await previous.logout();
        } catch {
          // A previous session that cannot be closed is no reason not to sign in.
        }
      }
      session.value = null;
      clearSecondFactor();

      active = newClient(server);
      const signedIn = await active.login(user, password);
      session.value = signedIn;

      if (signedIn.x2authRequired) {
        x2authRequired.value = true;
        x2authStep.value = 'select';
        x2authError.value = null;
        serverUrl.value = server;
        storageSet(SERVER_STORAGE_KEY, server);
        pendingUserName = user;
        pendingPassword = password;
        return true;
      }

      setOfficeCredentials(user, password);
      const prefs = await readPrefs();
      await applyPrefs(active, prefs);
      startSessionMonitor();
      await initCaches(user, password, '[auth] Cache initialization error:');

      serverUrl.value = server;
      storageSet(SERVER_STORAGE_KEY, server);
      rememberSignIn(server, user, password);
      return true;
    } catch (failure) {
      const message = redact(getErrorMessage(failure, 'Login failed'), [password]);
      // The server may have opened the session before a later step failed (also inside the
      // client's own preparation of it): close it rather than leave it half ready.
      if (active && (session.value !== null || active.isConnected())) await abandonSession(active);
      error.value = message;
      return false;
    } finally {
      loading.value = false;
    }
  }

  /** After the server accepted the second factor: the rest of the sign-in. */
  async function finishSecondFactor(active: TELVOClient): Promise<void> {
    const user = pendingUserName;
    const password = pendingPassword;
    try {
      await active.completeLogin();
      setOfficeCredentials(user, password);
      const prefs = await readPrefs();
      await applyPrefs(active, prefs);
      startSessionMonitor();
    } catch (failure) {
      // The code was accepted, so this session is open; it must not stay open half ready.
      const message = redact(getErrorMessage(failure, 'Login failed'), [password]);
      await abandonSession(active);
      error.value = message;
      return;
    }
    await initCaches(user, password, '[auth] Cache init error (post-x2auth):');
    rememberSignIn(serverUrl.value, user, password);
    clearSecondFactor();
    // The client's own session object changed in place; hand the views a fresh reference.
    session.value = active.session ? { ...active.session } : session.value;
  }

  async function startTotpSetup(active: TELVOClient): Promise<void> {
    x2authError.value = null;
    try {
      const generated = await active.totpGenerateSecret();
      totpSecret = generated.secret;
      x2authTotpQr.value = generated.qrBase64 ? 'data:image/png;base64,' + generated.qrBase64 : null;
      x2authStep.value = 'totp-setup';
    } catch (failure) {
      x2authError.value = getErrorMessage(failure, '') || 'Failed to generate TOTP secret';
    }
  }

  async function x2AuthStart(method: string, index?: number | string): Promise<void> {
    x2authError.value = null;
    const active = client;
    if (!active) return;
    try {
      const answer = await active.x2AuthStart(method, index);
      if (answer.user || answer.background) x2authStep.value = 'code';
    } catch (failure) {
      const text = getErrorMessage(failure);
      if (text === TOTP_NOT_INITIALIZED) {
        console.log('[auth] TOTP not initialized, starting setup');
        await startTotpSetup(active);
      } else {
        x2authError.value = text;
      }
    }
  }

  async function x2AuthVerify(code: string): Promise<void> {
    if (completing) {
      console.log('[auth] x2auth already completing, ignoring duplicate');
      return;
    }
    const active = client;
    if (!active) return;
    completing = true;
    x2authError.value = null;
    try {
      await active.x2AuthComplete(code);
    } catch (failure) {
      completing = false;
      x2authError.value = getErrorMessage(failure, '') || 'Invalid verification code';
      return;
    }
    await finishSecondFactor(active);
  }

  async function x2AuthTotpInit(code: string): Promise<void> {
    // The same guard as for a code: a second activation must not complete the sign-in twice.
    if (completing) {
      console.log('[auth] x2auth already completing, ignoring duplicate');
      return;
    }
    const active = client;
    if (!active || totpSecret === undefined) return;
    completing = true;
    x2authError.value = null;
    try {
      await active.totpSetSecret(totpSecret, code);
    } catch (failure) {
      completing = false;
      x2authError.value = getErrorMessage(failure, '') || 'Invalid TOTP code';
      return;
    }
    console.log('[auth] TOTP secret set, completing x2auth');
    await finishSecondFactor(active);
  }

  async function x2AuthCancel(): Promise<void> {
    clearSecondFactor();
    try {
      await client?.logout();
    } catch {
      // Abandoned anyway.
    }
    session.value = null;
  }

  async function tryResumeSession(): Promise<boolean> {
    if (!storageGet(RESUME_USERNAME_KEY)) return false;
    const server = storageGet(SERVER_STORAGE_KEY) || getInitialServerUrl();
    loading.value = true;
    error.value = null;
    let active: TELVOClient | undefined;
    try {
      active = newClient(server);
      const resumed = await active.resumeSession();
      if (!resumed) return false;
      session.value = resumed;
      const prefs = await readPrefs();
      if (prefs.Language) applyServerLocale(prefs.Language);
      if (prefs.SkinName) await active.setSkinFromPrefs(prefs.SkinName);
      try {
        await closeStaleSessionHandles([
          'INBOX',
          prefs.DraftsBox || 'Drafts',
          prefs.SentBox || 'Sent Items',
          prefs.TrashBox || 'Trash',
          prefs.JunkBox || 'Junk',
        ]);
      } catch (failure) {
        console.warn('[auth] closeStaleSessionHandles error (non-fatal):', getErrorMessage(failure));
      }
      loadCacheSettings(prefs.CacheSettings);
      startSessionMonitor();
      await initCaches(resumed.userName, undefined, '[auth] Cache initialization error (resumed):');
      serverUrl.value = server;
      return true;
    } catch (failure) {
      console.error('[auth] Session resume failed:', getErrorMessage(failure, 'Resume failed'));
      // A resumed session whose preferences cannot be read is not signed in either.
      if (session.value !== null) await abandonSession(active);
      return false;
    } finally {
      loading.value = false;
    }
  }

  async function logout(): Promise<void> {
    signedInAs = undefined;
    // A one-time-code set-up left open must not outlive the session that began it.
    await abandonTotpSetup();
    try {
      await unregisterOfficeBridge();
    } catch (failure) {
      console.warn('[auth] Office bridge unregister failed:', getErrorMessage(failure));
    }
    try {
      await (client ?? currentClient())?.logout();
    } catch {
      // Signing out goes on whatever the server says.
    }
    session.value = null;
    clearSecondFactor();
    passwordNotSaved.value = false;
    signIns++;
    clearSessionPassword();
    try {
      if (isDesktopMode()) await shutdownDesktopCache();
      else clearCacheEncryption();
    } catch (failure) {
      console.error('[auth] Cache shutdown error:', getErrorMessage(failure));
    }
    await runCleanups();
    if (!isDesktopMode()) storageRemove(SERVER_STORAGE_KEY);
  }

  return {
    session,
    serverUrl,
    loading,
    error,
    x2authRequired,
    x2authStep,
    x2authError,
    x2authTotpQr,
    passwordNotSaved,
    isLoggedIn,
    userName,
    realName,
    login,
    logout,
    tryResumeSession,
    x2AuthStart,
    x2AuthVerify,
    x2AuthTotpInit,
    x2AuthCancel,
    dismissPasswordNotSaved,
    passwordChanged,
  };
});

export type AuthStore = ReturnType<typeof useAuthStore>;
