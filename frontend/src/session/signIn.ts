// Opening, completing, resuming and closing a session: the sign-in request outside any session,
// the second factor's own session requests, the one-time-code set-up, the preparation of a
// fresh session, and sign-out. The protocol client calls these with itself; what they need of
// it is `SigningInClient` below.

import { errorText, isAbortFailure, redact } from './errors';
import { buildRequest, readReply, replyErrors, sessionSyncPath, type TELVOReply } from './envelope';
import { isDesktopApp, isSorviApp, sorviInvoke } from './platform';
import { storageGet, storageRemove, storageSet } from './storage';
import { configureTransport, getDesktopTransport, initializeDesktopProxy, resetTransport } from './transport';
import { attr, escapeXml, findAll, findFirst, type XmlNode } from './xml';

export interface TELVOSession {
  urlID: string;
  userName: string;
  realName?: string;
  x2authRequired: boolean;
  changePasswordRequired: boolean;
}

export interface X2AuthMethod {
  key: string;
  humanTag?: string;
  humanName?: string;
  icon?: string;
  address?: string | string[];
}

/** The parts of the protocol client that opening and closing a session work on. */
export interface SigningInClient {
  session: TELVOSession | null;
  sessionLost: boolean;
  skinSet: boolean;
  x2authMethods: X2AuthMethod[];
  asyncNetworkFailures: number;
  getBaseUrl(): string;
  /** The server's address joined with a path that starts with "/". */
  serverAddress(path: string): string;
  nextRequestId(): string;
  /** Posts a finished request text to the session and answers the reply text. */
  postToSession(xml: string): Promise<string>;
  request(name: string, attributes?: Record<string, unknown>): Promise<TELVOReply>;
  startAsyncPoll(): void;
  stopAsyncPoll(): void;
  /** Runs a step whose lost-session answers are expected and are no lost session. */
  whileClosing(step: () => Promise<void>): Promise<void>;
  /** Back to the counters of a client that never had a session. */
  resetCounters(): void;
}

export const LOGIN_TIMEOUT_MS = 15000;

export const RESUME_USERNAME_KEY = 'plenx-resume-username';
export const RESUME_URLID_KEY = 'plenx-resume-urlid';
/** The server the stored session belongs to: it is resumed against that server only. */
export const RESUME_SERVER_KEY = 'plenx-resume-server';

/** A server address as the resume keys record it: without trailing "/" characters. */
function serverKey(baseUrl: string): string {
  return baseUrl.trim().replace(/\/+$/, '');
}

function forgetStoredSession(): void {
  storageRemove(RESUME_USERNAME_KEY);
  storageRemove(RESUME_URLID_KEY);
  storageRemove(RESUME_SERVER_KEY);
}

const WEB_USER_COOKIE = 'OrvanelWebUser';

/** The second-factor methods of a sign-in reply. */
export function parseX2AuthMethods(root: XmlNode): X2AuthMethod[] {
  const list = findFirst(root, 'x2auth') ?? findFirst(root, 'x2Auth');
  if (!list) return [];
  const methods: X2AuthMethod[] = [];
  for (const sub of list.children) {
    if (sub.name !== 'subKey') continue;
    const method: X2AuthMethod = { key: attr(sub, 'key') ?? '' };
    for (const field of sub.children) {
      if (field.name !== 'subKey') continue;
      const key = attr(field, 'key');
      if (key === 'humanTag' || key === 'humanName' || key === 'icon') {
        method[key] = field.text.trim();
      } else if (key === 'address') {
        const values = findAll(field, 'subValue').map((v) => v.text.trim());
        if (values.length === 1) method.address = values[0];
        else if (values.length > 1) method.address = values;
      }
    }
    methods.push(method);
  }
  return methods;
}

function readCookie(name: string): string {
  if (typeof document === 'undefined') return '';
  for (const part of document.cookie.split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return decodeURIComponent(rest.join('='));
  }
  return '';
}

// ---- sign-in ---------------------------------------------------------------------------

export async function login(
  client: SigningInClient,
  userName: string,
  password: string,
): Promise<TELVOSession> {
  const baseUrl = client.getBaseUrl();
  configureTransport({ baseUrl });
  const query = new URLSearchParams([
    ['errorAsXML', '1'],
    ['userName', userName],
    ['password', password],
    ['version', '6.1'],
    ['x2auth', '1'],
    ['canUpdatePwd', '1'],
  ]).toString();
  const url = client.serverAddress('/TELVOLogin/?' + query);
  // The address carries the password: it is never logged, and no failure text may show it.
  const secrets = [password, url, query];
  const text = await fetchLogin(url, secrets);

  const root = readReply(text);
  if (root) {
    const refusal = replyErrors(root, 'anywhere')[0];
    if (refusal !== undefined) throw new Error(redact(refusal || 'Login failed', [password]));
  }
  const sessionNode = root ? findFirst(root, 'session') : undefined;
  if (!root || !sessionNode) throw new Error('No session in response');

  const session: TELVOSession = {
    urlID: attr(sessionNode, 'urlID') ?? '',
    userName: attr(sessionNode, 'userName') ?? '',
    x2authRequired: attr(sessionNode, 'x2auth') === '1',
    changePasswordRequired: attr(sessionNode, 'changePassword') === '1',
  };
  const realName = attr(sessionNode, 'realName');
  if (realName !== undefined) session.realName = realName;

  if (session.x2authRequired) {
    client.x2authMethods = parseX2AuthMethods(root);
    console.log(
      '[TELVO] Second factor required, methods:',
      client.x2authMethods.map((m) => m.key),
    );
  } else {
    client.x2authMethods = [];
  }

  client.session = session;
  client.sessionLost = false;
  storageSet(RESUME_USERNAME_KEY, session.userName);
  storageSet(RESUME_URLID_KEY, session.urlID);
  storageSet(RESUME_SERVER_KEY, serverKey(baseUrl));
  configureTransport({ baseUrl, sessionId: session.urlID });

  if (!session.x2authRequired) await postLoginInit(client);
  return session;
}

async function fetchLogin(url: string, secrets: string[]): Promise<string> {
  if (isDesktopApp()) {
    const transport = getDesktopTransport();
    if (!transport) throw new Error('Desktop transport not available');
    try {
      return await transport.loginRequest(url);
    } catch (failure) {
      throw new Error(redact(errorText(failure, 'Login failed'), secrets));
    }
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), LOGIN_TIMEOUT_MS);
  try {
    const res = await fetch(url, { method: 'GET', signal: controller.signal });
    return await res.text();
  } catch (failure) {
    if (isAbortFailure(failure, controller.signal)) {
      throw new Error('Connection timed out — check server address');
    }
    const message = redact(errorText(failure, 'Login failed'), secrets);
    if (!isSorviApp()) throw new Error(message);
    console.warn('[TELVO] Login fetch failed, trying Sorvi proxy:', message);
    try {
      return String(
        await sorviInvoke<string>('proxy_fetch', {
          url,
          method: 'GET',
          body: null,
          contentType: null,
          cookie: null,
        }),
      );
    } catch (relayFailure) {
      throw new Error(redact(errorText(relayFailure, 'Login failed'), secrets));
    }
  } finally {
    clearTimeout(timer);
  }
}

// ---- second factor ---------------------------------------------------------------------

const X2AUTH_ANSWERS = ['x2auth', 'x2Auth', 'x2AuthStart', 'x2authStart'];

/** Posts one second-factor request and answers its reply's root, or undefined for no XML. */
async function postSecondFactor(
  client: SigningInClient,
  name: string,
  content: string,
  attributes: Array<[string, unknown]> = [],
): Promise<XmlNode | undefined> {
  if (!client.session) throw new Error('Not connected');
  const id = client.nextRequestId();
  const xml = buildRequest(name, new Map([['id', id], ...attributes, ['body', escapeXml(content)]]));
  const text = await client.postToSession(xml);
  console.log(`[TELVO] ${name} response:`, text);
  return readReply(text);
}

export async function x2AuthStart(
  client: SigningInClient,
  method: string,
  index?: number | string,
): Promise<{ user?: true; background?: true }> {
  const root = await postSecondFactor(client, 'x2AuthStart', method, [['index', index]]);
  if (!root) return { user: true };
  const refusal = replyErrors(root)[0];
  if (refusal !== undefined) throw new Error(refusal || 'x2auth failed');
  for (const child of root.children) {
    if (!X2AUTH_ANSWERS.includes(child.name)) continue;
    if (attr(child, 'user') === '1') return { user: true };
    if (attr(child, 'background') === '1') return { background: true };
  }
  return { user: true };
}

export async function x2AuthComplete(client: SigningInClient, code: string): Promise<void> {
  const root = await postSecondFactor(client, 'x2AuthComplete', code);
  const refusal = root ? replyErrors(root)[0] : undefined;
  if (refusal !== undefined) throw new Error(refusal || 'x2auth verification failed');
}

export async function completeLogin(client: SigningInClient): Promise<void> {
  if (client.session) client.session.x2authRequired = false;
  client.x2authMethods = [];
  await postLoginInit(client);
}

export async function totpGenerateSecret(
  client: SigningInClient,
): Promise<{ secret: string; qrBase64: string }> {
  const reply = await client.request('totpGenerateSecret');
  const first = reply.data[0];
  if (!first) throw new Error('No TOTP secret in response');
  return { secret: typeof first.secret === 'string' ? first.secret : '', qrBase64: first._text ?? '' };
}

export async function totpGetStatus(client: SigningInClient): Promise<boolean> {
  const reply = await client.request('totpGetStatus');
  return reply.data[0]?.ready === 'true';
}

// ---- a fresh session -------------------------------------------------------------------

export async function postLoginInit(client: SigningInClient): Promise<void> {
  if (isDesktopApp()) {
    const ok = await initializeDesktopProxy(readCookie(WEB_USER_COOKIE));
    if (!ok) throw new Error('Failed to initialize desktop proxy');
  }
  await client.request('setSessionOption', { name: 'reportMailboxChanges', value: 'yes' });
  const skin = typeof location === 'undefined' ? undefined : /^\/([^/]+)\//.exec(location.pathname)?.[1];
  if (skin && skin !== 'sys') {
    try {
      await client.request('setSessionOption', { name: 'skin', value: skin });
      client.skinSet = true;
      console.log('[TELVO] Session skin set to: ' + skin);
    } catch (failure) {
      console.warn('[TELVO] Failed to set session skin:', errorText(failure));
    }
  }
  client.sessionLost = false;
  client.asyncNetworkFailures = 0;
  client.startAsyncPoll();
}

export async function setSkinFromPrefs(client: SigningInClient, skinName: string): Promise<void> {
  if (!skinName || client.skinSet) return;
  try {
    await client.request('setSessionOption', { name: 'skin', value: skinName });
    client.skinSet = true;
  } catch (failure) {
    console.warn('[TELVO] Failed to set skin from preferences:', errorText(failure));
  }
}

// ---- resume and sign-out ---------------------------------------------------------------

/** Posts straight from the web view, never relayed: these requests must not open a relay. */
function postDirect(client: SigningInClient, urlID: string, xml: string): Promise<Response> {
  return fetch(client.serverAddress(sessionSyncPath(urlID)), {
    method: 'POST',
    headers: { 'Content-Type': 'text/xml' },
    body: xml,
  });
}

/**
 * Resumes the stored session, against the server it was opened on and no other: the session
 * identifier is never sent to a server that did not hand it out. A resume that fails forgets
 * the stored session, so it is not tried again.
 */
export async function resumeSession(client: SigningInClient): Promise<TELVOSession | null> {
  const urlID = storageGet(RESUME_URLID_KEY);
  if (!urlID) {
    console.log('[TELVO] No stored session found');
    return null;
  }
  if (storageGet(RESUME_SERVER_KEY) !== serverKey(client.getBaseUrl())) {
    console.log('[TELVO] Stored session belongs to another server');
    forgetStoredSession();
    return null;
  }
  configureTransport({ baseUrl: client.getBaseUrl(), sessionId: urlID });
  try {
    const res = await postDirect(client, urlID, buildRequest('noop', { id: 'resume_test' }));
    if (!res.ok) {
      console.log('[TELVO] Stored session expired (HTTP', res.status + ')');
      forgetStoredSession();
      return null;
    }
    const root = readReply(await res.text());
    if (root && (replyErrors(root, 'anywhere').length > 0 || findFirst(root, 'bye'))) {
      console.log('[TELVO] Stored session expired (server rejected)');
      forgetStoredSession();
      return null;
    }
    const session: TELVOSession = {
      urlID,
      userName: storageGet(RESUME_USERNAME_KEY) ?? '',
      x2authRequired: false,
      changePasswordRequired: false,
    };
    client.session = session;
    client.sessionLost = false;
    await postLoginInit(client);
    console.log('[TELVO] Session resumed successfully');
    return session;
  } catch (failure) {
    console.warn('[TELVO] Session resume failed:', errorText(failure));
    // A half-prepared session is no resumed one; the caller shows the form.
    client.stopAsyncPoll();
    client.session = null;
    forgetStoredSession();
    return null;
  }
}

export async function logout(client: SigningInClient): Promise<void> {
  client.stopAsyncPoll();
  const session = client.session;
  if (session) {
    await client.whileClosing(async () => {
      try {
        await client.request('bye');
      } catch {
        // The session may already be gone; closing goes on.
      }
      try {
        await postDirect(client, session.urlID, buildRequest('bye', { id: 'logout' }));
      } catch {
        // Best effort: the server forgets an unused session by itself.
      }
    });
    client.session = null;
  }
  forgetStoredSession();
  if (typeof document !== 'undefined') {
    document.cookie = `${WEB_USER_COOKIE}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
  client.resetCounters();
  resetTransport();
}
