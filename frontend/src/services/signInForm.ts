// What the sign-in form needs to know of its host and of earlier sign-ins: which host the page
// runs in, what the form starts with in desktop mode, and the address that switches the
// desktop host's page between http and https.

import { DESKTOP_LOCAL_HOST, isDesktopMode, isSorviApp } from '../session';
import { getPasswordMode, getSavedCredentials, getSavedServerAndUser } from './desktopCredentials';

export interface SignInHost {
  /** Any desktop host (the shell, or the Windows host's local page). */
  desktop: boolean;
  /** The desktop shell itself, whose own scheme reaches http and https servers alike. */
  inShell: boolean;
}

export function signInHost(): SignInHost {
  return { desktop: isDesktopMode(), inShell: isSorviApp() };
}

export interface FormPrefill {
  server: string;
  userName: string;
  password?: string;
}

function sameServer(a: string, b: string): boolean {
  const strip = (s: string) => s.trim().replace(/\/+$/, '');
  return strip(a) === strip(b);
}

/**
 * Desktop mode: what the form starts with, from the page address's fragment (a switch between
 * http and https hands server and user over that way) or else from the last sign-in. A saved
 * password is filled only for the server and user it was saved with: an address that names
 * another server must never receive it.
 */
export async function desktopPrefill(fragment?: {
  server: string;
  user?: string;
}): Promise<FormPrefill | undefined> {
  if (!isDesktopMode()) return undefined;
  let prefill: FormPrefill;
  if (fragment) {
    prefill = { server: fragment.server, userName: fragment.user ?? '' };
  } else {
    const saved = getSavedServerAndUser();
    if (!saved) return undefined;
    prefill = { server: saved.server, userName: saved.username };
  }
  if (getPasswordMode() === 'persistent') {
    const saved = await getSavedCredentials();
    if (saved && sameServer(saved.server, prefill.server) && saved.username === prefill.userName) {
      prefill.password = saved.password;
    }
  }
  return prefill;
}

/** The desktop host's local page over the other scheme, carrying server and user across. */
export function protocolSwitchUrl(scheme: 'http' | 'https', server: string, userName: string): string {
  return (
    `${scheme}://${DESKTOP_LOCAL_HOST}/#/login?server=` +
    encodeURIComponent(server) +
    '&user=' +
    encodeURIComponent(userName)
  );
}
