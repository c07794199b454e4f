// The office document server's configuration and the registration with its WOPI bridge.
//
// Office editing is on only when the account names both servers (preferences CollaboraUrl and
// WopiBridgeUrl) and the bridge handed out an access token for this sign-in. The password
// given at sign-in is held in memory only until the bridge took it, is sent only to a bridge
// reached over HTTPS (or on the groupware server's own machine), and never appears in a log line.

import { storageGet } from '../session';
import { getErrorMessage } from '../utils/errors';
import { httpCall } from './filesService';
import { isOfficeFile } from './fileTypes';
import { getPrefs } from './prefs';

/** Where the office document server reaches the bridge's documents, unless a setting says otherwise. */
export const DEFAULT_WOPI_SOURCE_BASE = 'http://127.0.0.1:8200/wopi/files';
/** How long a save waits for the editor to confirm it has written the document. */
export const SAVE_TIMEOUT_MS = 15000;
/** The deployment's own office settings: JSON {wopiSourceBase, saveTimeoutMs}, both optional. */
export const OFFICE_SETTINGS_KEY = 'plenx-office-settings';

const DISCOVERY_SEGMENT = 'dist';
const BRIDGE_TIMEOUT_SECONDS = 5;

export interface OfficeSettings {
  wopiSourceBase: string;
  saveTimeoutMs: number;
}

type Level = 'INFO' | 'WARN' | 'ERROR';

/** One log line: "[Collabora] [<first 8 of the editor id>] [LEVEL] message". */
export function officeLog(level: Level, message: string, editorId?: string): void {
  const line = [
    '[Collabora]',
    ...(editorId ? [`[${editorId.slice(0, 8)}]`] : []),
    `[${level}]`,
    message,
  ].join(' ');
  if (level === 'ERROR') console.error(line);
  else if (level === 'WARN') console.warn(line);
  else console.log(line);
}

function isWebAddress(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  try {
    return /^https?:$/.test(new URL(text).protocol);
  } catch {
    return false;
  }
}

/** The stored settings over the defaults; a value that is not usable counts as absent. */
export function getOfficeSettings(): OfficeSettings {
  const settings: OfficeSettings = {
    wopiSourceBase: DEFAULT_WOPI_SOURCE_BASE,
    saveTimeoutMs: SAVE_TIMEOUT_MS,
  };
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storageGet(OFFICE_SETTINGS_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed))
      stored = parsed as Record<string, unknown>;
  } catch {
    // Unreadable settings are no settings.
  }
  if (isWebAddress(stored.wopiSourceBase))
    settings.wopiSourceBase = stored.wopiSourceBase.replace(/\/+$/, '');
  const timeout = stored.saveTimeoutMs;
  if (typeof timeout === 'number' && Number.isFinite(timeout) && timeout >= 100 && timeout <= 600000) {
    settings.saveTimeoutMs = timeout;
  }
  return settings;
}

// ---- state ------------------------------------------------------------------------------

let token = '';
let pending: { username: string; password: string } | null = null;
let enabled = false;

export function getCollaboraUrl(): string {
  return (getPrefs().CollaboraUrl ?? '').trim();
}

export function getWopiBridgeUrl(): string {
  return (getPrefs().WopiBridgeUrl ?? '').trim().replace(/\/+$/, '');
}

/** The office document server's origin, the only one its frame's messages go to and come from. */
export function officeOrigin(): string | null {
  try {
    return new URL(getCollaboraUrl()).origin;
  } catch {
    return null;
  }
}

function isLoopbackHost(host: string): boolean {
  const name = host.replace(/^\[|\]$/g, '').toLowerCase();
  return name === 'localhost' || name === '::1' || /^127(\.\d{1,3}){3}$/.test(name);
}

/**
 * The bridge address a password may be sent to: https anywhere, plain http only on the
 * groupware server's own machine. Throws a text that says why otherwise.
 */
export function checkBridgeAddress(address: string): URL {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error('The WOPI bridge address is not a web address');
  }
  if (url.protocol === 'https:') return url;
  if (url.protocol === 'http:' && isLoopbackHost(url.hostname)) return url;
  if (url.protocol === 'http:') {
    throw new Error(
      'The WOPI bridge address must use https: a plain http address would carry the password unencrypted',
    );
  }
  throw new Error('The WOPI bridge address must be an https address');
}

/** Sign-in hands the credentials over; they wait here until the bridge registration took them. */
export function setOfficeCredentials(userName: string, password: string): void {
  pending = { username: userName, password };
}

async function register(bridgeUrl: string): Promise<string> {
  const credentials = pending!;
  checkBridgeAddress(bridgeUrl);
  let answer;
  try {
    answer = await httpCall(bridgeUrl + '/register', {
      method: 'POST',
      contentType: 'application',
      contentSubtype: 'json',
      timeout: BRIDGE_TIMEOUT_SECONDS,
      body: JSON.stringify(credentials),
    });
  } catch (failure) {
    const code = (failure as { responseCode?: number }).responseCode;
    const body = (failure as { body?: string }).body;
    throw new Error(code ? `HTTP ${code}: ${body ?? ''}` : getErrorMessage(failure));
  }
  let value: unknown;
  try {
    value = JSON.parse(answer.body);
  } catch {
    value = undefined;
  }
  const received = (value as { token?: unknown } | undefined)?.token;
  if (typeof received !== 'string' || received === '') throw new Error('No token in response');
  return received;
}

/**
 * The configuration and registration steps of the layout's start: answers whether office
 * editing is on. A failed registration keeps the credentials, so the next start tries again.
 */
export function startOfficeBridge(): Promise<boolean> {
  // Every start of the layout asks; starts that overlap share one registration, so no second
  // token is handed out that nobody would unregister.
  starting ??= startOnce().finally(() => {
    starting = undefined;
  });
  return starting;
}

let starting: Promise<boolean> | undefined;

async function startOnce(): Promise<boolean> {
  if (!getCollaboraUrl()) {
    officeLog('INFO', 'No CollaboraUrl configured, Collabora disabled');
    enabled = false;
    return false;
  }
  const bridgeUrl = getWopiBridgeUrl();
  if (!bridgeUrl) {
    officeLog('INFO', 'No WopiBridgeUrl configured, Collabora disabled');
    enabled = false;
    return false;
  }
  if (pending) {
    try {
      token = await register(bridgeUrl);
      pending = null;
      officeLog('INFO', 'Registered with WOPI bridge, token obtained');
    } catch (failure) {
      officeLog('ERROR', 'Bridge registration failed: ' + getErrorMessage(failure));
      enabled = false;
      return false;
    }
  }
  if (!token) {
    // A resumed session has no password to register with; an editor without a token could
    // open nothing.
    officeLog('WARN', 'No WOPI bridge token for this session, Collabora disabled');
    enabled = false;
    return false;
  }
  enabled = true;
  return true;
}

export async function unregisterOfficeBridge(): Promise<void> {
  const bridgeUrl = getWopiBridgeUrl();
  const held = token;
  token = '';
  pending = null;
  enabled = false;
  if (!held || !bridgeUrl) return;
  try {
    await httpCall(bridgeUrl + '/unregister', {
      method: 'POST',
      contentType: 'application',
      contentSubtype: 'json',
      timeout: BRIDGE_TIMEOUT_SECONDS,
      body: JSON.stringify({ token: held }),
    });
  } catch {
    // The bridge forgets tokens by itself.
  }
  officeLog('INFO', 'Unregistered from WOPI bridge');
}

export function isOfficeEditorAvailable(): boolean {
  return enabled && getCollaboraUrl() !== '';
}

export function isOfficeDocument(fileName: string): boolean {
  return getCollaboraUrl() !== '' && isOfficeFile(fileName);
}

export interface WopiAddresses {
  wopiSrc: string;
  collaboraEditorUrl: string;
}

/** The editor's addresses for a storage path, from explicit parts. */
export function wopiEditorAddresses(
  parts: { collaboraUrl: string; wopiSourceBase: string; token: string },
  path: string,
  readOnly: boolean,
): WopiAddresses {
  const wopiSrc = parts.wopiSourceBase.replace(/\/+$/, '') + '/' + encodeURIComponent(path);
  const collaboraEditorUrl =
    parts.collaboraUrl.replace(/\/+$/, '') +
    `/browser/${DISCOVERY_SEGMENT}/cool.html?WOPISrc=` +
    encodeURIComponent(wopiSrc) +
    '&access_token=' +
    encodeURIComponent(parts.token) +
    '&permission=' +
    (readOnly ? 'readonly' : 'edit') +
    '&lang=en';
  return { wopiSrc, collaboraEditorUrl };
}

export function buildWopiEditorUrl(path: string, readOnly: boolean): WopiAddresses {
  return wopiEditorAddresses(
    { collaboraUrl: getCollaboraUrl(), wopiSourceBase: getOfficeSettings().wopiSourceBase, token },
    path,
    readOnly,
  );
}
