// How one HTTP exchange with the groupware server is carried: straight from the web view,
// or, in the desktop shell after a network or TLS failure, through the shell's HTTP relay.

import { errorText, isAbortFailure } from './errors';
import {
  getBridge,
  getMessageBridge,
  isDesktopApp,
  isSorviApp,
  sorviInvoke,
  type PlenxBridge,
  type PlenxProxy,
} from './platform';

export interface TransportRequest {
  method: string;
  /** An absolute http(s) address, or a server path such as "/Session/<id>/sync". */
  path: string;
  body?: string;
  contentType?: string;
  signal?: AbortSignal;
}

export interface TransportResponse {
  ok: boolean;
  status: number;
  text(): Promise<string>;
  bytes(): Promise<Uint8Array>;
}

export interface TransportConfig {
  baseUrl: string;
  sessionId?: string;
}

export interface Transport {
  configure(config: TransportConfig): void;
  isConfigured(): boolean;
  getBaseUrl(): string;
  getSessionId(): string;
  request(req: TransportRequest): Promise<TransportResponse>;
  postXML(xml: string): Promise<string>;
  get(path: string, signal?: AbortSignal): Promise<string>;
  getBytes(path: string): Promise<Uint8Array>;
  getDownloadUrl(path: string): string;
}

const DEFAULT_CONTENT_TYPE = 'text/xml';

/**
 * Failure texts of an exchange that ended without any HTTP response because of the
 * network, TLS or the certificate. Chromium says "Failed to fetch", Firefox
 * "NetworkError when attempting to fetch resource.", and WebKit (our desktop web view,
 * and Safari) "Load failed" for refused connections and rejected certificates alike.
 */
const TLS_LIKE_MARKERS = [
  'failed to fetch',
  'networkerror',
  'load failed',
  'ssl',
  'certificate',
  'cert',
  'tls',
  'net::err_cert',
];

/** True when an exchange's failure looks like a network, TLS or certificate problem. */
export function isTlsError(failure: unknown): boolean {
  if (isAbortFailure(failure)) return false;
  const message = errorText(failure, '').toLowerCase();
  return TLS_LIKE_MARKERS.some((marker) => message.includes(marker));
}

function trimBase(baseUrl: string): string {
  return baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
}

function isAbsolute(path: string): boolean {
  return /^https?:\/\//i.test(path);
}

/** Wraps a fetch response so its body can be read as text or bytes, once or more. */
function wrapFetchResponse(res: Response): TransportResponse {
  let body: Promise<Uint8Array> | undefined;
  const read = () => (body ??= res.arrayBuffer().then((buf) => new Uint8Array(buf)));
  return {
    ok: res.ok,
    status: res.status,
    text: async () => new TextDecoder().decode(await read()),
    bytes: read,
  };
}

function fixedResponse(ok: boolean, status: number, text: string, bytes?: Uint8Array): TransportResponse {
  return {
    ok,
    status,
    text: async () => text,
    bytes: async () => bytes ?? new TextEncoder().encode(text),
  };
}

function failureReport(status: number, message: string): TransportResponse {
  return fixedResponse(false, status, JSON.stringify({ error: message }), new Uint8Array());
}

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The exchange straight from the web view; the base of the desktop shell's transport too. */
export class WebTransport implements Transport {
  protected baseUrl = '';
  protected sessionId = '';

  configure(config: TransportConfig): void {
    this.baseUrl = trimBase(config.baseUrl);
    this.sessionId = config.sessionId ?? '';
  }

  isConfigured(): boolean {
    return this.baseUrl !== '';
  }

  getBaseUrl(): string {
    return this.baseUrl;
  }

  getSessionId(): string {
    return this.sessionId;
  }

  buildUrl(path: string): string {
    if (isAbsolute(path)) return path;
    return this.baseUrl + (path.startsWith('/') ? path : '/' + path);
  }

  protected async directRequest(url: string, req: TransportRequest): Promise<TransportResponse> {
    const init: RequestInit = { method: req.method, signal: req.signal };
    if (req.body !== undefined) {
      init.body = req.body;
      init.headers = { 'Content-Type': req.contentType ?? DEFAULT_CONTENT_TYPE };
    }
    return wrapFetchResponse(await fetch(url, init));
  }

  request(req: TransportRequest): Promise<TransportResponse> {
    return this.directRequest(this.buildUrl(req.path), req);
  }

  async postXML(xml: string): Promise<string> {
    if (!this.sessionId) throw new Error('Session not configured');
    const res = await this.request({
      method: 'POST',
      path: `/Session/${this.sessionId}/sync`,
      body: xml,
      contentType: DEFAULT_CONTENT_TYPE,
    });
    return res.text();
  }

  async get(path: string, signal?: AbortSignal): Promise<string> {
    const res = await this.request({ method: 'GET', path, signal });
    return res.text();
  }

  async getBytes(path: string): Promise<Uint8Array> {
    const res = await fetch(this.buildUrl(path));
    return new Uint8Array(await res.arrayBuffer());
  }

  getDownloadUrl(path: string): string {
    return this.buildUrl(path);
  }
}

/** The relay answers a non-2xx final status with exactly this rejection text. */
const RELAY_STATUS_REJECTION = /^HTTP status (\d{3})$/;

/**
 * The desktop shell's transport: direct first; after a network or TLS failure every
 * later exchange goes through the shell's HTTP relay until sign-out.
 */
export class SorviTransport extends WebTransport {
  private cookie = '';
  private useProxy = false;

  isProxyMode(): boolean {
    return this.useProxy;
  }

  setCookie(cookie: string): void {
    this.cookie = cookie;
  }

  private switchToProxy(message: string, what: string): void {
    console.warn(`[SorviTransport] TLS error ${what}, switching to proxy mode:`, message);
    this.useProxy = true;
  }

  override async request(req: TransportRequest): Promise<TransportResponse> {
    const url = this.buildUrl(req.path);
    if (this.useProxy) return this.proxyRequest(url, req);
    try {
      return await this.directRequest(url, req);
    } catch (failure) {
      if (isAbortFailure(failure, req.signal) || !isTlsError(failure)) throw failure;
      this.switchToProxy(errorText(failure), 'detected');
      return this.proxyRequest(url, req);
    }
  }

  async proxyRequest(url: string, req: TransportRequest): Promise<TransportResponse> {
    try {
      const text = await sorviInvoke<string>('proxy_fetch', {
        url,
        method: req.method,
        body: req.body ?? null,
        contentType:
          req.body !== undefined ? (req.contentType ?? DEFAULT_CONTENT_TYPE) : (req.contentType ?? null),
        cookie: this.cookie || null,
      });
      return fixedResponse(true, 200, String(text));
    } catch (failure) {
      const message = errorText(failure, 'Proxy request failed');
      // The relay rejects a non-2xx answer with its status, so a lost session (404, 550)
      // is still seen as such after the switch.
      const status = RELAY_STATUS_REJECTION.exec(message);
      if (status) return failureReport(Number(status[1]), message);
      return failureReport(500, message);
    }
  }

  override async getBytes(path: string): Promise<Uint8Array> {
    const url = this.buildUrl(path);
    if (!this.useProxy) {
      try {
        const res = await fetch(url);
        return new Uint8Array(await res.arrayBuffer());
      } catch (failure) {
        if (!isTlsError(failure)) throw failure;
        console.warn('[SorviTransport] TLS error on getBytes, switching to proxy mode');
        this.useProxy = true;
      }
    }
    const args: Record<string, unknown> = { url };
    if (this.cookie) args.cookie = this.cookie;
    return base64ToBytes(await sorviInvoke<string>('proxy_fetch_base64', args));
  }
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

/** The Windows desktop host's transport, carried by its host object or message bridge. */
export class DesktopTransport implements Transport {
  private baseUrl = '';
  private sessionId = '';
  private initialized = false;

  constructor(
    private readonly proxy: () => PlenxProxy | undefined = getBridge,
    private readonly bridge: () => PlenxBridge | undefined = getMessageBridge,
  ) {}

  configure(config: TransportConfig): void {
    this.baseUrl = trimBase(config.baseUrl);
    this.sessionId = config.sessionId ?? '';
  }

  isConfigured(): boolean {
    return this.baseUrl !== '' && this.sessionId !== '';
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getBaseUrl(): string {
    return this.baseUrl;
  }

  getSessionId(): string {
    return this.sessionId;
  }

  private fullUrl(path: string): string {
    if (isAbsolute(path)) return path;
    return this.baseUrl + (path.startsWith('/') ? path : '/' + path);
  }

  async initializeProxy(cookie: string): Promise<boolean> {
    if (!this.baseUrl || !this.sessionId) {
      console.warn('[DesktopTransport] Cannot initialize: missing baseUrl or sessionId');
      return false;
    }
    const proxy = this.proxy();
    if (proxy?.Initialize) {
      try {
        await proxy.Initialize(this.baseUrl, this.sessionId, cookie);
        this.initialized = true;
        return true;
      } catch (failure) {
        console.warn('[DesktopTransport] Initialize failed:', errorText(failure));
      }
    }
    const bridge = this.bridge();
    if (bridge?.initSession) {
      try {
        await bridge.initSession(this.baseUrl, this.sessionId, cookie);
        this.initialized = true;
        return true;
      } catch (failure) {
        console.warn('[DesktopTransport] initSession failed:', errorText(failure));
      }
    }
    console.warn('[DesktopTransport] No proxy available');
    return false;
  }

  private requireInitialized(): void {
    if (!this.initialized) throw new Error('Desktop transport not initialized');
  }

  private async hostGet(url: string): Promise<string> {
    const proxy = this.proxy();
    if (proxy?.HttpGetDirect) return String(await proxy.HttpGetDirect(url));
    if (proxy?.HttpGetSync) return String(await proxy.HttpGetSync(url));
    const bridge = this.bridge();
    if (bridge?.httpGet) return String(await bridge.httpGet(url));
    throw new Error('No proxy available');
  }

  private async hostPost(url: string, body: string, contentType: string): Promise<string> {
    const proxy = this.proxy();
    if (proxy?.HttpPostSync) return String(await proxy.HttpPostSync(url, body, contentType));
    const bridge = this.bridge();
    if (bridge?.httpPost) return String(await bridge.httpPost(url, body, contentType));
    throw new Error('No proxy available');
  }

  async request(req: TransportRequest): Promise<TransportResponse> {
    this.requireInitialized();
    const url = this.fullUrl(req.path);
    try {
      const text =
        req.method.toUpperCase() === 'POST'
          ? await this.hostPost(url, req.body ?? '', req.contentType ?? 'application/json')
          : await this.hostGet(url);
      const report = parseJsonObject(text);
      if (report && 'error' in report) return fixedResponse(false, 500, text);
      return fixedResponse(true, 200, text);
    } catch (failure) {
      return failureReport(500, errorText(failure, 'Desktop request failed'));
    }
  }

  async postXML(xml: string): Promise<string> {
    this.requireInitialized();
    const proxy = this.proxy();
    if (proxy?.ExecuteTELVOSync) return String(await proxy.ExecuteTELVOSync(xml));
    const bridge = this.bridge();
    if (bridge?.executeTELVO) return String(await bridge.executeTELVO(xml));
    throw new Error('No proxy available');
  }

  async pollAsync(ackSeq: number, maxWait: number): Promise<string> {
    this.requireInitialized();
    const proxy = this.proxy();
    if (proxy?.PollAsyncSync) return String(await proxy.PollAsyncSync(ackSeq, maxWait));
    const bridge = this.bridge();
    if (bridge?.pollAsync) return String(await bridge.pollAsync(ackSeq, maxWait));
    throw new Error('No proxy available');
  }

  async loginRequest(url: string): Promise<string> {
    const proxy = this.proxy();
    const bridge = this.bridge();
    if (!proxy?.HttpGetDirect && !proxy?.HttpGetSync && !bridge?.httpGet) {
      throw new Error('No proxy available for login');
    }
    return this.hostGet(url);
  }

  async get(path: string): Promise<string> {
    const res = await this.request({ method: 'GET', path });
    return res.text();
  }

  async getBytes(path: string): Promise<Uint8Array> {
    const proxy = this.proxy();
    let base64: string;
    if (proxy?.DownloadFileBase64) base64 = String(await proxy.DownloadFileBase64(path));
    else {
      const bridge = this.bridge();
      if (!bridge?.downloadFileBase64) throw new Error('No proxy available');
      base64 = String(await bridge.downloadFileBase64(path));
    }
    return base64ToBytes(base64);
  }

  getDownloadUrl(path: string): string {
    return `${this.baseUrl}/Session/${this.sessionId}/${path.replace(/^\//, '')}`;
  }
}

let transport: Transport | undefined;

export function getTransport(): Transport {
  if (!transport) {
    if (isSorviApp()) {
      console.log('[Transport] Using SorviTransport (direct fetch + SSL proxy fallback)');
      transport = new SorviTransport();
    } else if (isDesktopApp()) {
      console.log('[Transport] Using DesktopTransport');
      transport = new DesktopTransport();
    } else {
      console.log('[Transport] Using WebTransport (direct fetch)');
      transport = new WebTransport();
    }
  }
  return transport;
}

export function configureTransport(config: TransportConfig): Transport {
  const t = getTransport();
  t.configure(config);
  return t;
}

export function getDesktopTransport(): DesktopTransport | undefined {
  const t = getTransport();
  return t instanceof DesktopTransport ? t : undefined;
}

export async function initializeDesktopProxy(cookie: string): Promise<boolean> {
  const t = getTransport();
  if (t instanceof SorviTransport) {
    if (cookie) t.setCookie(cookie);
    return true;
  }
  if (isDesktopApp()) {
    if (!(t instanceof DesktopTransport)) {
      console.warn('[Transport] Desktop transport not initialized');
      return false;
    }
    return t.initializeProxy(cookie);
  }
  return true;
}

/** Forgets every transport, so the next sign-in starts again in direct mode. */
export function resetTransport(): void {
  transport = undefined;
}
