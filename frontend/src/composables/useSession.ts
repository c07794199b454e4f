// How the signed-in frame answers a lost session: sign in again with the saved credentials
// when there are any, else tell the user and return to the sign-in view.

import { onMounted, onUnmounted, ref, type Ref } from 'vue';
import { useRouter } from 'vue-router';
import {
  checkSession,
  getSessionState,
  onSessionEvent,
  resetSession,
  type SessionEvent,
  type SessionState,
} from '../session';
import { getSavedCredentials, hasSavedCredentials } from '../services/desktopCredentials';
import { useAuthStore } from '../stores/auth';
import { getErrorMessage } from '../utils/errors';

/** How long the session-lost dialog shows before the sign-in view replaces the frame. */
export const SIGN_OUT_DELAY_MS = 2000;

/** The reason the session monitor gives when the user signed out on purpose. */
export const LOGOUT_REASON = 'logout';

export interface UseSession {
  sessionState: Ref<SessionState>;
  isActive: Ref<boolean>;
  showSessionLostDialog: Ref<boolean>;
  sessionLostReason: Ref<string>;
  verifySession: () => Promise<boolean>;
  dismissSessionLostDialog: () => void;
}

// Shared by every frame instance: the frame is created anew at every change of view, and one
// lost session must still give at most one automatic sign-in and one sign-out.
let handling = false;
let signOutTimer: ReturnType<typeof setTimeout> | undefined;

export function useSession(): UseSession {
  const auth = useAuthStore();
  const router = useRouter();

  const sessionState = ref<SessionState>(getSessionState());
  const isActive = ref(sessionState.value === 'active');
  const showSessionLostDialog = ref(false);
  const sessionLostReason = ref('');
  let unsubscribe: (() => void) | undefined;

  async function signOutAfterLoss(): Promise<void> {
    try {
      const signingOut = auth.logout().catch((failure: unknown) => {
        console.error('[useSession] Logout error:', getErrorMessage(failure));
      });
      resetSession();
      // A loss found by the keep-alive leaves the session in the store until sign-out has
      // dropped it, and the router sends a signed-in user away from the sign-in view.
      if (auth.isLoggedIn) await signingOut;
      await router.push('/login');
    } catch (failure) {
      console.error('[useSession] Logout error:', getErrorMessage(failure));
      // A fresh page on the sign-in route; the routes live in the address's fragment.
      location.hash = '#/login';
      location.reload();
    } finally {
      signOutTimer = undefined;
      handling = false;
    }
  }

  async function trySavedCredentials(): Promise<boolean> {
    try {
      if (!(await hasSavedCredentials())) return false;
      const saved = await getSavedCredentials();
      if (!saved) return false;
      console.log('[useSession] Attempting auto-relogin...');
      const accepted = await auth.login(saved.server, saved.username, saved.password);
      // An account that asks for a second factor is not signed in until someone types the
      // code, which only the sign-in view can ask for.
      if (accepted && auth.isLoggedIn) {
        console.log('[useSession] Auto-relogin successful');
        return true;
      }
      console.warn('[useSession] Auto-relogin failed, falling back to logout');
    } catch (failure) {
      console.error('[useSession] Auto-relogin error:', getErrorMessage(failure));
    }
    return false;
  }

  async function handleLoss(): Promise<void> {
    if (handling || signOutTimer !== undefined) {
      console.log('[useSession] Logout already in progress, skipping');
      return;
    }
    handling = true;
    if (await trySavedCredentials()) {
      showSessionLostDialog.value = false;
      handling = false;
      return;
    }
    signOutTimer = setTimeout(() => void signOutAfterLoss(), SIGN_OUT_DELAY_MS);
  }

  function onEvent(event: SessionEvent): void {
    sessionState.value = event.state;
    isActive.value = event.state === 'active';
    if (event.type !== 'sessionLost') return;
    // A deliberate sign-out ends the session too; signing the user straight back in would
    // undo it.
    if (event.reason === LOGOUT_REASON) return;
    console.warn('[useSession] Session lost:', event.reason);
    sessionLostReason.value = event.reason || 'Session expired';
    showSessionLostDialog.value = true;
    void handleLoss();
  }

  async function verifySession(): Promise<boolean> {
    const ok = await checkSession();
    isActive.value = ok;
    sessionState.value = getSessionState();
    return ok;
  }

  function dismissSessionLostDialog(): void {
    showSessionLostDialog.value = false;
  }

  onMounted(() => {
    unsubscribe = onSessionEvent(onEvent);
    sessionState.value = getSessionState();
    isActive.value = sessionState.value === 'active';
  });

  onUnmounted(() => {
    unsubscribe?.();
    unsubscribe = undefined;
  });

  return {
    sessionState,
    isActive,
    showSessionLostDialog,
    sessionLostReason,
    verifySession,
    dismissSessionLostDialog,
  };
}
