// The one protocol client of a signed-in session: numbered requests in the TELVO envelope,
// sign-in with its second factor, resume, sign-out, and the long poll.

import { errorText, isAbortFailure, redact } from './errors';
import { expireSession } from './sessionMonitor';
import { isDesktopApp, isSorviApp, sorviInvoke } from './platform';
import {
  configureTransport,
  getDesktopTransport,
  getTransport,
  initializeDesktopProxy,
  resetTransport,
  type TransportResponse,
} from './transport';
import {
  attr,
  escapeXml,
  findAll,
  findFirst,
  parseXml,
  serializeElement,
  toTELVOElement,
  type PreparedElement,
  type TELVOElement,
  type XmlNode,
} from './xml';

export type { TELVOElement, PreparedElement };
export { escapeXml };

export interface TELVOClientConfig {
  baseUrl: string;
  onDisconnect?: () => void;
  onAsyncMessage?: (element: TELVOElement) => void;
}

export interface TELVOSession {
  urlID: string;
  userName: string;
  realName?: string;
  x2authRequired: boolean;
  changePasswordRequired: boolean;
}

export interface TELVOReply {
  id: string;
  data: TELVOElement[];
}

export interface X2AuthMethod {
  key: string;
  humanTag?: string;
  humanName?: string;
  icon?: string;
  address?: string | string[];
}

/** Attributes of a request, in the order they are written. `body` and `requestBody` are content. */
export type RequestAttributes = Record<string, unknown> | Map<string, unknown>;

export type AsyncHandler = (element: TELVOElement) => void;

export interface RequestBodyEntry {
  node: string;
  atts?: RequestAttributes;
  body?: { text: string };
}

export const MAX_ASYNC_NETWORK_FAILURES = 5;
export const ASYNC_MAX_WAIT_S = 20;
export const ASYNC_REPOLL_DELAY_MS = 100;
export const ASYNC_ERROR_DELAY_MS = 2000;
export const LOGIN_TIMEOUT_MS = 15000;

export const RESUME_USERNAME_KEY = 'plenx-resume-username';
export const RESUME_URLID_KEY = 'plenx-resume-urlid';
const WEB_USER_COOKIE = 'OrvanelWebUser';

/** Requests whose text is worth seeing in the log when something goes wrong with mail. */
const LOGGED_REQUESTS = new Set([
  'messageSubmit',
  'messageAppend',
  'contactAppend',
  'messageMove',
  'messageRemove',
  'messageMark',
]);

const SESSION_GONE_STATUSES = new Set([404, 550]);

function entriesOf(attributes: RequestAttributes | undefined): Array<[string, unknown]> {
  if (!attributes) return [];
  return attributes instanceof Map ? [...attributes.entries()] : Object.entries(attributes);
}

function isPreparedElement(value: unknown): value is PreparedElement {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as PreparedElement).name === 'string' &&
    Array.isArray((value as PreparedElement).children)
  );
}

function attributeText(value: unknown): string {
  return typeof value === 'string' ? value : String(value);
}

/**
 * Writes one request in the envelope. Attribute values are escaped here; a `body` text is
 * placed inside as it stands, so a caller that puts outside text into it escapes it first.
 */
export function buildRequest(name: string, attributes?: RequestAttributes): string {
  let out = '<TELVO><' + name;
  let body: unknown;
  let requestBody: unknown;
  for (const [key, value] of entriesOf(attributes)) {
    if (key === 'body') {
      body = value;
      continue;
    }
    if (key === 'requestBody') {
      requestBody = value;
      continue;
    }
    if (value === undefined || value === null) continue;
    out += ` ${key}="${escapeXml(attributeText(value))}"`;
  }
  if (isPreparedElement(requestBody)) {
    const inner = requestBody.children.map(serializeElement).join('');
    out += inner ? `>${inner}</${name}>` : '/>';
  } else if (body !== undefined && body !== null && attributeText(body) !== '') {
    out += `>${attributeText(body)}</${name}>`;
  } else {
    out += '/>';
  }
  return out + '</TELVO>';
}

/** A prepared "root" element whose children become a request's content, every value escaped. */
export function formRequestBody(
  input: { xml: RequestBodyEntry } | { xmlList: RequestBodyEntry[] },
): PreparedElement {
  const list = 'xmlList' in input ? input.xmlList : [input.xml];
  return {
    name: 'root',
    attributes: [],
    children: list.map((entry) => ({
      name: entry.node,
      attributes: entriesOf(entry.atts)
        .filter(([, value]) => value !== undefined && value !== null)
        .map(([key, value]) => [key, attributeText(value)] as [string, string]),
      text: entry.body ? entry.body.text : undefined,
      children: [],
    })),
  };
}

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

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Without storage the session simply cannot be resumed later.
  }
}

function storageRemove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

function readCookie(name: string): string {
  if (typeof document === 'undefined') return '';
  for (const part of document.cookie.split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return decodeURIComponent(rest.join('='));
  }
  return '';
}

function parseJsonObject(text: string): Record<string, unknown> | undefined {
  if (!text.startsWith('{')) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

function trimSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

interface HandlerEntry {
  handler: AsyncHandler;
}

export class TELVOClient {
  session: TELVOSession | null = null;
  requestId = 0;
  calendarHandleCounter = 0;
  asyncAckSeq = 0;
  asyncPollController: AbortController | undefined;
  asyncPollTimeout: ReturnType<typeof setTimeout> | undefined;
  sessionLost = false;
  asyncNetworkFailures = 0;
  skinSet = false;
  x2authMethods: X2AuthMethod[] = [];
  private readonly asyncHandlers = new Map<string, HandlerEntry[]>();
  private desktopPollToken: object | undefined;
  /** Set while sign-out sends its closing request, whose 404 is no lost session. */
  private closing = false;

  constructor(private readonly config: TELVOClientConfig) {}

  // ---- session facts -------------------------------------------------------------------

  isConnected(): boolean {
    return this.session !== null;
  }

  getSessionId(): string {
    return this.session?.urlID ?? '';
  }

  getUserName(): string {
    return this.session?.userName ?? '';
  }

  getBaseUrl(): string {
    return this.config.baseUrl;
  }

  getSecure(): boolean {
    return this.config.baseUrl.startsWith('https:');
  }

  getSessionURLBase(): string {
    try {
      return new URL(this.config.baseUrl).origin + '/';
    } catch {
      return trimSlash(this.config.baseUrl) + '/';
    }
  }

  private base(): string {
    return trimSlash(this.config.baseUrl);
  }

  // ---- handle names --------------------------------------------------------------------

  createFolderHandle(mailbox: string): string {
    return mailbox + '-MM-1';
  }

  createCacheSyncHandle(mailbox: string): string {
    return mailbox + '-CACHE-1';
  }

  createCalendarHandle(mailbox: string): string {
    this.calendarHandleCounter++;
    return mailbox + '-CMU-' + this.calendarHandleCounter;
  }

  formRequestBody(input: { xml: RequestBodyEntry } | { xmlList: RequestBodyEntry[] }): PreparedElement {
    return formRequestBody(input);
  }

  escapeXml(text: string): string {
    return escapeXml(text);
  }

  // ---- asynchronous elements -----------------------------------------------------------

  onAsync(name: string, handler: AsyncHandler): () => void {
    const entry: HandlerEntry = { handler };
    const list = this.asyncHandlers.get(name) ?? [];
    list.push(entry);
    this.asyncHandlers.set(name, list);
    return () => {
      const current = this.asyncHandlers.get(name);
      if (!current) return;
      const at = current.indexOf(entry);
      if (at >= 0) current.splice(at, 1);
    };
  }

  dispatchAsync(element: TELVOElement): void {
    const name = element._tagName;
    for (const entry of [...(this.asyncHandlers.get(name) ?? [])]) {
      try {
        entry.handler(element);
      } catch (failure) {
        console.error('[TELVO] Handler error for ' + name + ':', failure);
      }
    }
    try {
      this.config.onAsyncMessage?.(element);
    } catch (failure) {
      console.error('[TELVO] Handler error for ' + name + ':', failure);
    }
  }

  // ---- numbered requests ---------------------------------------------------------------

  private nextRequestId(): string {
    this.requestId++;
    return 'req_' + this.requestId;
  }

  private sessionPath(urlID: string): string {
    return `/Session/${urlID}/sync`;
  }

  /** Ends the session once, whoever finds it lost first. */
  private loseSession(reason: string): void {
    if (this.sessionLost) return;
    this.sessionLost = true;
    console.error('[TELVO] ' + reason);
    this.stopAsyncPoll();
    this.session = null;
    expireSession(reason);
    this.config.onDisconnect?.();
  }

  private failOnLostSession(status: number): never {
    if (!this.closing && this.session) this.loseSession(`Session expired (HTTP ${status})`);
    throw new Error('Session expired');
  }

  /** Checks a session reply's status and answers its text. */
  private async replyText(res: TransportResponse): Promise<string> {
    if (SESSION_GONE_STATUSES.has(res.status)) this.failOnLostSession(res.status);
    const text = await res.text();
    if (!res.ok) {
      const report = parseJsonObject(text);
      if (report && report.error !== undefined) throw new Error(errorText(report.error, 'Request failed'));
      // An error page from a proxy or a failing server is no protocol reply; saying the
      // status tells the user more than an empty result would.
      throw new Error(`Request failed (HTTP ${res.status})`);
    }
    return text;
  }

  /** Posts one request text to the session and answers the reply text. */
  private async post(xml: string, signal?: AbortSignal): Promise<string> {
    const session = this.session;
    if (!session) throw new Error('Not connected');
    if (isDesktopApp()) {
      const transport = getDesktopTransport();
      if (!transport) throw new Error('Desktop transport not available');
      const text = await transport.postXML(xml);
      const report = parseJsonObject(text);
      if (report) {
        const status = Number(report.status);
        if (report.sessionExpired === true || SESSION_GONE_STATUSES.has(status)) {
          if (!this.closing && this.session) {
            this.loseSession(
              typeof report.message === 'string' && report.message ? report.message : 'Session expired',
            );
          }
          throw new Error('Session expired');
        }
        if (report.error !== undefined) throw new Error(errorText(report.error, 'Request failed'));
      }
      return text;
    }
    const res = await getTransport().request({
      method: 'POST',
      path: this.sessionPath(session.urlID),
      body: xml,
      contentType: 'text/xml',
      signal,
    });
    return this.replyText(res);
  }

  async request(
    name: string,
    attributes: RequestAttributes = {},
    onData?: (element: TELVOElement) => void,
    signal?: AbortSignal,
  ): Promise<TELVOReply> {
    if (!this.session) throw new Error('Not connected');
    const id = this.nextRequestId();
    // The caller's attributes in their order, then the number; a caller's own `id` keeps
    // its place but carries the number.
    const withId = new Map<string, unknown>();
    for (const [key, value] of entriesOf(attributes)) withId.set(key, key === 'id' ? id : value);
    withId.set('id', id);
    const xml = buildRequest(name, withId);
    if (LOGGED_REQUESTS.has(name)) {
      console.log(`[TELVO ${name}] Request XML:`, xml.length > 1000 ? xml.slice(0, 1000) + '...' : xml);
    }
    const text = await this.post(xml, signal);
    return this.parseResponse(text, id, onData);
  }

  parseResponse(text: string, id: string, onData?: (element: TELVOElement) => void): TELVOReply {
    const data: TELVOElement[] = [];
    let root: XmlNode;
    try {
      root = parseXml(text);
    } catch {
      return { id, data };
    }
    let failure: string | undefined;
    for (const child of root.children) {
      const element = toTELVOElement(child);
      const errorTextAttr = attr(child, 'errorText');
      if (child.name === 'response' || errorTextAttr !== undefined) {
        if (errorTextAttr !== undefined) failure = errorTextAttr || 'Unknown error';
        continue;
      }
      const elementId = attr(child, 'id');
      if (elementId === id) {
        data.push(element);
        onData?.(element);
      } else if (!elementId) {
        this.dispatchAsync(element);
      }
    }
    if (failure !== undefined) throw new Error(failure);
    return { id, data };
  }

  // ---- sign-in -------------------------------------------------------------------------

  async login(userName: string, password: string): Promise<TELVOSession> {
    configureTransport({ baseUrl: this.config.baseUrl });
    const query = new URLSearchParams([
      ['errorAsXML', '1'],
      ['userName', userName],
      ['password', password],
      ['version', '6.1'],
      ['x2auth', '1'],
      ['canUpdatePwd', '1'],
    ]).toString();
    const url = this.base() + '/TELVOLogin/?' + query;
    // The address carries the password: it is never logged, and no failure text may show it.
    const secrets = [password, url, query];
    const text = await this.fetchLogin(url, secrets);

    let root: XmlNode | undefined;
    try {
      root = parseXml(text);
    } catch {
      root = undefined;
    }
    if (root) {
      const refusal = findAll(root, 'response').find((r) => attr(r, 'errorText') !== undefined);
      if (refusal) throw new Error(redact(attr(refusal, 'errorText') || 'Login failed', [password]));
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
      this.x2authMethods = parseX2AuthMethods(root);
      console.log(
        '[TELVO] Second factor required, methods:',
        this.x2authMethods.map((m) => m.key),
      );
    } else {
      this.x2authMethods = [];
    }

    this.session = session;
    this.sessionLost = false;
    storageSet(RESUME_USERNAME_KEY, session.userName);
    storageSet(RESUME_URLID_KEY, session.urlID);
    configureTransport({ baseUrl: this.config.baseUrl, sessionId: session.urlID });

    if (!session.x2authRequired) await this.postLoginInit();
    return session;
  }

  private async fetchLogin(url: string, secrets: string[]): Promise<string> {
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

  getX2AuthMethods(): X2AuthMethod[] {
    return this.x2authMethods;
  }

  async x2AuthStart(method: string, index?: number | string): Promise<{ user?: true; background?: true }> {
    if (!this.session) throw new Error('Not connected');
    const id = this.nextRequestId();
    const indexAttr = index !== undefined && index !== null ? ` index="${escapeXml(String(index))}"` : '';
    const xml = `<TELVO><x2AuthStart id="${id}"${indexAttr}>${escapeXml(method)}</x2AuthStart></TELVO>`;
    const text = await this.post(xml);
    console.log('[TELVO] x2AuthStart response:', text);
    let root: XmlNode;
    try {
      root = parseXml(text);
    } catch {
      return { user: true };
    }
    for (const child of root.children) {
      const refusal = attr(child, 'errorText');
      if (child.name === 'response' && refusal !== undefined) throw new Error(refusal || 'x2auth failed');
      if (['x2auth', 'x2Auth', 'x2AuthStart', 'x2authStart'].includes(child.name)) {
        if (attr(child, 'user') === '1') return { user: true };
        if (attr(child, 'background') === '1') return { background: true };
      }
    }
    return { user: true };
  }

  async x2AuthComplete(code: string): Promise<void> {
    if (!this.session) throw new Error('Not connected');
    const id = this.nextRequestId();
    const xml = code
      ? `<TELVO><x2AuthComplete id="${id}">${escapeXml(code)}</x2AuthComplete></TELVO>`
      : `<TELVO><x2AuthComplete id="${id}"/></TELVO>`;
    const text = await this.post(xml);
    console.log('[TELVO] x2AuthComplete response:', text);
    let root: XmlNode;
    try {
      root = parseXml(text);
    } catch {
      return;
    }
    for (const child of root.children) {
      const refusal = attr(child, 'errorText');
      if (child.name === 'response' && refusal !== undefined) {
        throw new Error(refusal || 'x2auth verification failed');
      }
    }
  }

  async completeLogin(): Promise<void> {
    if (this.session) this.session.x2authRequired = false;
    this.x2authMethods = [];
    await this.postLoginInit();
  }

  async totpGenerateSecret(): Promise<{ secret: string; qrBase64: string }> {
    const reply = await this.request('totpGenerateSecret');
    const first = reply.data[0];
    if (!first) throw new Error('No TOTP secret in response');
    return { secret: typeof first.secret === 'string' ? first.secret : '', qrBase64: first._text ?? '' };
  }

  async totpSetSecret(secret: string, code: string): Promise<void> {
    await this.request('totpSetSecret', { secret, code });
  }

  async totpResetSecret(): Promise<void> {
    await this.request('totpResetSecret');
  }

  async totpGetStatus(): Promise<boolean> {
    const reply = await this.request('totpGetStatus');
    return reply.data[0]?.ready === 'true';
  }

  async postLoginInit(): Promise<void> {
    if (isDesktopApp()) {
      const ok = await initializeDesktopProxy(readCookie(WEB_USER_COOKIE));
      if (!ok) throw new Error('Failed to initialize desktop proxy');
    }
    await this.request('setSessionOption', { name: 'reportMailboxChanges', value: 'yes' });
    const skin = typeof location === 'undefined' ? undefined : /^\/([^/]+)\//.exec(location.pathname)?.[1];
    if (skin && skin !== 'sys') {
      try {
        await this.request('setSessionOption', { name: 'skin', value: skin });
        this.skinSet = true;
        console.log('[TELVO] Session skin set to: ' + skin);
      } catch (failure) {
        console.warn('[TELVO] Failed to set session skin:', errorText(failure));
      }
    }
    this.sessionLost = false;
    this.asyncNetworkFailures = 0;
    this.startAsyncPoll();
  }

  async setSkinFromPrefs(skinName: string): Promise<void> {
    if (!skinName || this.skinSet) return;
    try {
      await this.request('setSessionOption', { name: 'skin', value: skinName });
      this.skinSet = true;
    } catch (failure) {
      console.warn('[TELVO] Failed to set skin from preferences:', errorText(failure));
    }
  }

  // ---- resume and sign-out -------------------------------------------------------------

  async resumeSession(): Promise<TELVOSession | null> {
    const urlID = storageGet(RESUME_URLID_KEY);
    if (!urlID) {
      console.log('[TELVO] No stored session found');
      return null;
    }
    configureTransport({ baseUrl: this.config.baseUrl, sessionId: urlID });
    try {
      const res = await fetch(this.base() + this.sessionPath(urlID), {
        method: 'POST',
        headers: { 'Content-Type': 'text/xml' },
        body: '<TELVO><noop id="resume_test"/></TELVO>',
      });
      if (!res.ok) {
        console.log('[TELVO] Stored session expired (HTTP', res.status + ')');
        return null;
      }
      const text = await res.text();
      if (text.includes('errorText') || text.includes('<bye')) {
        console.log('[TELVO] Stored session expired (server rejected)');
        return null;
      }
      const session: TELVOSession = {
        urlID,
        userName: storageGet(RESUME_USERNAME_KEY) ?? '',
        x2authRequired: false,
        changePasswordRequired: false,
      };
      this.session = session;
      this.sessionLost = false;
      await this.postLoginInit();
      console.log('[TELVO] Session resumed successfully');
      return session;
    } catch (failure) {
      console.warn('[TELVO] Session resume failed:', errorText(failure));
      // A half-prepared session is no resumed one; the caller shows the form.
      this.stopAsyncPoll();
      this.session = null;
      return null;
    }
  }

  async logout(): Promise<void> {
    this.stopAsyncPoll();
    const session = this.session;
    if (session) {
      this.closing = true;
      try {
        await this.request('bye');
      } catch {
        // The session may already be gone; closing goes on.
      }
      try {
        await fetch(this.base() + this.sessionPath(session.urlID), {
          method: 'POST',
          headers: { 'Content-Type': 'text/xml' },
          body: '<TELVO><bye id="logout"/></TELVO>',
        });
      } catch {
        // Best effort: the server forgets an unused session by itself.
      }
      this.closing = false;
      this.session = null;
    }
    storageRemove(RESUME_USERNAME_KEY);
    storageRemove(RESUME_URLID_KEY);
    if (typeof document !== 'undefined') {
      document.cookie = `${WEB_USER_COOKIE}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
    }
    this.skinSet = false;
    this.calendarHandleCounter = 0;
    this.requestId = 0;
    this.asyncAckSeq = 0;
    this.asyncNetworkFailures = 0;
    this.sessionLost = false;
    this.x2authMethods = [];
    resetTransport();
  }

  // ---- long poll -----------------------------------------------------------------------

  startAsyncPoll(): void {
    if (!this.session || this.sessionLost) return;
    this.stopAsyncPoll();
    if (isDesktopApp()) this.pollDesktop();
    else this.pollWeb();
  }

  stopAsyncPoll(): void {
    if (this.asyncPollTimeout !== undefined) clearTimeout(this.asyncPollTimeout);
    this.asyncPollTimeout = undefined;
    this.asyncPollController?.abort();
    this.asyncPollController = undefined;
    this.desktopPollToken = undefined;
  }

  private schedulePoll(delay: number): void {
    if (!this.session || this.sessionLost) return;
    if (this.asyncPollTimeout !== undefined) clearTimeout(this.asyncPollTimeout);
    this.asyncPollTimeout = setTimeout(() => {
      this.asyncPollTimeout = undefined;
      this.startAsyncPoll();
    }, delay);
  }

  private pollWeb(): void {
    const session = this.session;
    if (!session) return;
    const controller = new AbortController();
    this.asyncPollController = controller;
    const url =
      `${this.base()}/Session/${session.urlID}/?ackSeq=${this.asyncAckSeq}` +
      `&maxWait=${ASYNC_MAX_WAIT_S}&random=${++this.requestId}`;
    // A plain GET from the web view: no headers and no credentials mode, so no preflight.
    const current = () => this.asyncPollController === controller && !this.sessionLost;
    void (async () => {
      try {
        const res = await fetch(url, { signal: controller.signal });
        if (!current()) return;
        if (SESSION_GONE_STATUSES.has(res.status)) {
          this.handleAsyncSessionLost(`Session expired (async poll HTTP ${res.status})`);
          return;
        }
        if (res.ok) {
          const text = await res.text();
          if (!current()) return;
          this.asyncNetworkFailures = 0;
          this.handleAsyncResponse(text);
          this.schedulePoll(ASYNC_REPOLL_DELAY_MS);
          return;
        }
        console.warn('[TELVO] Async poll error:', res.status);
        this.schedulePoll(ASYNC_ERROR_DELAY_MS);
      } catch (failure) {
        if (controller.signal.aborted || isAbortFailure(failure) || !current()) return;
        this.asyncPollFailed(failure);
      }
    })();
  }

  private asyncPollFailed(failure: unknown, label = 'Async poll network error'): void {
    this.asyncNetworkFailures++;
    const count = this.asyncNetworkFailures;
    console.warn(`[TELVO] ${label} (${count}/${MAX_ASYNC_NETWORK_FAILURES}):`, errorText(failure));
    if (count >= MAX_ASYNC_NETWORK_FAILURES) {
      this.handleAsyncSessionLost(`Connection lost (${count} consecutive network failures)`);
    } else {
      this.schedulePoll(ASYNC_ERROR_DELAY_MS);
    }
  }

  private pollDesktop(): void {
    const transport = getDesktopTransport();
    if (!transport) {
      console.warn('[TELVO] Desktop transport not available for async poll');
      return;
    }
    const token = {};
    this.desktopPollToken = token;
    const current = () => this.desktopPollToken === token && !this.sessionLost;
    transport.pollAsync(this.asyncAckSeq, ASYNC_MAX_WAIT_S).then(
      (text) => {
        if (!current()) return;
        const report = parseJsonObject(text);
        if (report) {
          const status = Number(report.status);
          if (report.sessionExpired === true || SESSION_GONE_STATUSES.has(status)) {
            const message =
              typeof report.message === 'string' && report.message ? report.message : 'session not found';
            this.handleAsyncSessionLost(`Session expired (async poll: ${message})`);
            return;
          }
          if (report.error !== undefined) {
            this.asyncPollFailed(errorText(report.error), 'Async poll error');
            return;
          }
        }
        this.asyncNetworkFailures = 0;
        this.handleAsyncResponse(text);
        this.schedulePoll(ASYNC_REPOLL_DELAY_MS);
      },
      (failure: unknown) => {
        if (!current()) return;
        this.asyncPollFailed(failure, 'Async poll error');
      },
    );
  }

  handleAsyncResponse(text: string): void {
    let root: XmlNode;
    try {
      root = parseXml(text);
    } catch (failure) {
      console.error('[TELVO] Error parsing async response:', errorText(failure));
      return;
    }
    const respSeq = attr(root, 'respSeq');
    if (respSeq !== undefined) {
      const value = respSeq.trim() === '' ? 0 : Number(respSeq.trim());
      if (Number.isInteger(value) && value !== this.asyncAckSeq) {
        console.log('[TELVO] respSeq:', this.asyncAckSeq, '->', value);
        this.asyncAckSeq = value;
      }
    }
    for (const child of root.children) this.dispatchAsync(toTELVOElement(child));
  }

  handleAsyncSessionLost(reason: string): void {
    this.loseSession(reason);
  }
}

let currentClient: TELVOClient | undefined;

export function createTELVOClient(config: TELVOClientConfig): TELVOClient {
  currentClient = new TELVOClient(config);
  return currentClient;
}

export function getTELVOClient(): TELVOClient {
  if (!currentClient) throw new Error('TELVO client not initialized');
  return currentClient;
}
