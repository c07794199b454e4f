// The sign-in view's work outside its template: what fills the form, the hand-over from the
// server's sign-up page, and password recovery.

import { DESKTOP_LOCAL_HOST, isDesktopMode } from '../../session/platform';
import {
  getPasswordMode,
  getSavedCredentials,
  getSavedServerAndUser,
} from '../../services/desktopCredentials';

export const SIGNUP_USER_KEY = 'plenx-signup-user';
export const SIGNUP_PASS_KEY = 'plenx-signup-pass';

export interface SignupCredentials {
  userName: string;
  password: string;
}

/**
 * The account the server's sign-up page just made, handed over in per-tab storage. Both
 * entries are removed the moment they are read, whether or not both were there, so the
 * password spends no longer in storage than it takes to read it.
 */
export function takeSignupCredentials(
  storage: Storage | undefined = sessionStorageOrNone(),
): SignupCredentials | undefined {
  if (!storage) return undefined;
  let userName: string | null = null;
  let password: string | null = null;
  try {
    userName = storage.getItem(SIGNUP_USER_KEY);
    password = storage.getItem(SIGNUP_PASS_KEY);
  } finally {
    try {
      storage.removeItem(SIGNUP_USER_KEY);
      storage.removeItem(SIGNUP_PASS_KEY);
    } catch {
      // Storage that cannot be written could not have been filled either.
    }
  }
  return userName && password ? { userName, password } : undefined;
}

function sessionStorageOrNone(): Storage | undefined {
  try {
    return typeof sessionStorage === 'undefined' ? undefined : sessionStorage;
  } catch {
    return undefined;
  }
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

function trimTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

/** The mail domain of the account: from the name when it has one, else the server's host. */
export function recoveryDomain(userName: string, serverUrl: string): string {
  const at = userName.lastIndexOf('@');
  if (at >= 0) return userName.slice(at + 1);
  try {
    return new URL(serverUrl).hostname;
  } catch {
    return '';
  }
}

function escapeXmlAttribute(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

export function recoveryRequestBody(domain: string, userName: string): string {
  return (
    `<TELVO><recoverPassword id='0' domain='${escapeXmlAttribute(domain)}'` +
    ` userName='${escapeXmlAttribute(userName)}'/></TELVO>`
  );
}

function decodeXmlEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (whole, name: string) => {
    const lower = name.toLowerCase();
    if (lower === 'amp') return '&';
    if (lower === 'lt') return '<';
    if (lower === 'gt') return '>';
    if (lower === 'quot') return '"';
    if (lower === 'apos') return "'";
    const code = lower.startsWith('#x') ? parseInt(lower.slice(2), 16) : parseInt(lower.slice(1), 10);
    return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

export type RecoveryOutcome = { ok: true } | { ok: false; message?: string };

/**
 * Asks the server to mail a reset link, outside any session and straight from the page.
 * A refusal carries the server's text; an answer that is no reply at all (an error status,
 * no connection) is a failure without one, so it is never mistaken for a sent link.
 */
export async function requestPasswordRecovery(serverUrl: string, userName: string): Promise<RecoveryOutcome> {
  const url = trimTrailingSlashes(serverUrl) + '/telvoLogin/';
  const body = recoveryRequestBody(recoveryDomain(userName, serverUrl), userName);
  let text: string;
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'text/xml' }, body });
    text = await res.text();
    if (!res.ok && !text.includes('errorText')) return { ok: false };
  } catch {
    return { ok: false };
  }
  if (text.includes('errorText')) {
    const match = /errorText="([^"]*)"/.exec(text);
    const message = match ? decodeXmlEntities(match[1] ?? '') : '';
    return message ? { ok: false, message } : { ok: false };
  }
  return { ok: true };
}

/** Release notes of earlier versions, shown folded under the sign-in card. */
export const RELEASE_NOTES: ReadonlyArray<{ version: string; notes: readonly string[] }> = [
  {
    version: 'Beta 1.31',
    notes: [
      'Conversations keep their order when new replies arrive while the list is open.',
      'Drafts are saved again after the connection comes back.',
      'Faster start when the offline cache holds many folders.',
    ],
  },
  {
    version: 'Beta 1.30',
    notes: [
      'Sign-in with an authenticator app, including first-time set-up.',
      'Password recovery from the sign-in page.',
      'German translation throughout.',
    ],
  },
  {
    version: 'Beta 1.29',
    notes: [
      'Passwords can be remembered in the system keychain.',
      'Choose the program that opens downloaded files, per file type.',
    ],
  },
];
