// The one protocol client of a signed-in session: numbered requests in the TELVO envelope, the
// handlers of elements that arrive without a number, and the handle names. Opening and closing
// the session live in signIn.ts and the long poll in longPoll.ts; the client's methods of those
// names hand themselves to them. A lost session is reported through sessionLoss.ts, never to
// the session monitor directly.

import { errorText } from './errors';
import {
  buildRequest,
  requestAttributeEntries,
  formRequestBody,
  isCompletionMarker,
  readReply,
  replyErrors,
  sessionGone,
  sessionSyncPath,
  type RequestAttributes,
  type RequestBodyEntry,
  type TELVOReply,
} from './envelope';
import * as longPoll from './longPoll';
import { parseJsonObject } from './json';
import { isDesktopApp } from './platform';
import { reportSessionLoss } from './sessionLoss';
import * as signIn from './signIn';
import { getDesktopTransport, getTransport, type TransportResponse } from './transport';
import { attr, escapeXml, toTELVOElement, type PreparedElement, type TELVOElement } from './xml';
import type { TELVOSession, X2AuthMethod } from './signIn';

export interface TELVOClientConfig {
  baseUrl: string;
  onDisconnect?: () => void;
  onAsyncMessage?: (element: TELVOElement) => void;
}

export type AsyncHandler = (element: TELVOElement) => void;

/** Requests whose text is worth seeing in the log when something goes wrong with mail. */
const LOGGED_REQUESTS = new Set([
  'messageSubmit',
  'messageAppend',
  'contactAppend',
  'messageMove',
  'messageRemove',
  'messageMark',
]);

function trimSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

interface HandlerEntry {
  handler: AsyncHandler;
}

export class TELVOClient implements signIn.SigningInClient, longPoll.PollingClient {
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

  serverAddress(path: string): string {
    return trimSlash(this.config.baseUrl) + path;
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

  nextRequestId(): string {
    this.requestId++;
    return 'req_' + this.requestId;
  }

  /** Ends the session once, whoever finds it lost first. */
  private loseSession(reason: string): void {
    if (this.sessionLost) return;
    this.sessionLost = true;
    console.error('[TELVO] ' + reason);
    this.stopAsyncPoll();
    this.session = null;
    reportSessionLoss(reason);
    this.config.onDisconnect?.();
  }

  /** A lost-session answer to a request: ends the session (unless sign-out expects it) and fails. */
  private failOnLostSession(reason: string): never {
    if (!this.closing && this.session) this.loseSession(reason);
    throw new Error('Session expired');
  }

  /** Checks a session reply's status and answers its text. */
  private async replyText(res: TransportResponse): Promise<string> {
    if (sessionGone(res.status)) this.failOnLostSession(`Session expired (HTTP ${res.status})`);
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

  async postToSession(xml: string, signal?: AbortSignal): Promise<string> {
    const session = this.session;
    if (!session) throw new Error('Not connected');
    if (isDesktopApp()) {
      const transport = getDesktopTransport();
      if (!transport) throw new Error('Desktop transport not available');
      const text = await transport.postXML(xml);
      const report = parseJsonObject(text);
      if (report) {
        const gone = sessionGone(report);
        if (gone) this.failOnLostSession(gone.reason ?? 'Session expired');
        if (report.error !== undefined) throw new Error(errorText(report.error, 'Request failed'));
      }
      return text;
    }
    const res = await getTransport().request({
      method: 'POST',
      path: sessionSyncPath(session.urlID),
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
    for (const [key, value] of requestAttributeEntries(attributes))
      withId.set(key, key === 'id' ? id : value);
    withId.set('id', id);
    const xml = buildRequest(name, withId);
    if (LOGGED_REQUESTS.has(name)) {
      console.log(`[TELVO ${name}] Request XML:`, xml.length > 1000 ? xml.slice(0, 1000) + '...' : xml);
    }
    const text = await this.postToSession(xml, signal);
    return this.parseResponse(text, id, onData);
  }

  parseResponse(text: string, id: string, onData?: (element: TELVOElement) => void): TELVOReply {
    const data: TELVOElement[] = [];
    const root = readReply(text);
    if (!root) return { id, data };
    for (const child of root.children) {
      if (isCompletionMarker(child)) continue;
      const element = toTELVOElement(child);
      const elementId = attr(child, 'id');
      if (elementId === id) {
        data.push(element);
        onData?.(element);
      } else if (!elementId) {
        this.dispatchAsync(element);
      }
    }
    // Markers are not matched to the number: an error marker of any request fails this one.
    const failure = replyErrors(root).at(-1);
    if (failure !== undefined) throw new Error(failure || 'Unknown error');
    return { id, data };
  }

  // ---- sign-in, second factor, resume and sign-out (signIn.ts) -------------------------

  login(userName: string, password: string): Promise<TELVOSession> {
    return signIn.login(this, userName, password);
  }

  getX2AuthMethods(): X2AuthMethod[] {
    return this.x2authMethods;
  }

  x2AuthStart(method: string, index?: number | string): Promise<{ user?: true; background?: true }> {
    return signIn.x2AuthStart(this, method, index);
  }

  x2AuthComplete(code: string): Promise<void> {
    return signIn.x2AuthComplete(this, code);
  }

  completeLogin(): Promise<void> {
    return signIn.completeLogin(this);
  }

  totpGenerateSecret(): Promise<{ secret: string; qrBase64: string }> {
    return signIn.totpGenerateSecret(this);
  }

  async totpSetSecret(secret: string, code: string): Promise<void> {
    await this.request('totpSetSecret', { secret, code });
  }

  async totpResetSecret(): Promise<void> {
    await this.request('totpResetSecret');
  }

  totpGetStatus(): Promise<boolean> {
    return signIn.totpGetStatus(this);
  }

  postLoginInit(): Promise<void> {
    return signIn.postLoginInit(this);
  }

  setSkinFromPrefs(skinName: string): Promise<void> {
    return signIn.setSkinFromPrefs(this, skinName);
  }

  resumeSession(): Promise<TELVOSession | null> {
    return signIn.resumeSession(this);
  }

  logout(): Promise<void> {
    return signIn.logout(this);
  }

  async whileClosing(step: () => Promise<void>): Promise<void> {
    this.closing = true;
    try {
      await step();
    } finally {
      this.closing = false;
    }
  }

  resetCounters(): void {
    this.skinSet = false;
    this.calendarHandleCounter = 0;
    this.requestId = 0;
    this.asyncAckSeq = 0;
    this.asyncNetworkFailures = 0;
    this.sessionLost = false;
    this.x2authMethods = [];
  }

  // ---- long poll (longPoll.ts) ---------------------------------------------------------

  startAsyncPoll(): void {
    longPoll.startAsyncPoll(this);
  }

  stopAsyncPoll(): void {
    longPoll.stopAsyncPoll(this);
  }

  handleAsyncResponse(text: string): void {
    longPoll.handleAsyncResponse(this, text);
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
