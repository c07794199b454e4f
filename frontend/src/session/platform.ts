// Which host the interface runs in, and the one road to the desktop shell's native commands.

import { storageGet } from './storage';

/** The page bridge the desktop shell installs in its own pages before any script runs. */
export interface SorviInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** The Windows desktop host's message bridge; every operation answers asynchronously. */
export interface PlenxBridge {
  isReady?: boolean | (() => boolean);
  initSession?(baseUrl: string, sessionId: string, cookie: string): unknown;
  httpGet?(url: string): unknown;
  httpPost?(url: string, body: string, contentType: string): unknown;
  executeTELVO?(xml: string): unknown;
  pollAsync?(ackSeq: number, maxWait: number): unknown;
  downloadFileBase64?(path: string): unknown;
}

/** The Windows desktop host's synchronous host object. */
export interface PlenxProxy {
  Initialize?(baseUrl: string, sessionId: string, cookie: string): unknown;
  HttpGetDirect?(url: string): unknown;
  HttpGetSync?(url: string): unknown;
  HttpPostSync?(url: string, body: string, contentType: string): unknown;
  ExecuteTELVOSync?(xml: string): unknown;
  PollAsyncSync?(ackSeq: number, maxWait: number): unknown;
  DownloadFileBase64?(path: string): unknown;
  /** Writes Base64 bytes under the file name and opens them; an answer starting with "{" is a failure. */
  SaveToTempAndOpen?(base64Data: string, filename: string, mimeType: string, program: string | null): unknown;
}

interface HostWindow {
  __SORVI_INTERNALS__?: SorviInternals;
  plenxBridge?: PlenxBridge;
  plenxProxy?: PlenxProxy;
  PLENX_DESKTOP?: boolean;
  isDesktopApp?: boolean;
  chrome?: { webview?: { hostObjects?: { sync?: { plenxProxy?: PlenxProxy } } } };
}

/** Host name under which the Windows desktop host serves the interface's pages. */
export const DESKTOP_LOCAL_HOST = 'plenx.desktop.local';

/** Storage key of the server address the user last signed in to. */
export const SERVER_STORAGE_KEY = 'telvo_server';

function hostWindow(): HostWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as HostWindow);
}

export function isSorviApp(): boolean {
  const w = hostWindow();
  return !!w && typeof w.__SORVI_INTERNALS__ === 'object' && w.__SORVI_INTERNALS__ !== null;
}

export function isDesktopApp(): boolean {
  const bridge = hostWindow()?.plenxBridge;
  if (!bridge) return false;
  const ready = typeof bridge.isReady === 'function' ? bridge.isReady() : bridge.isReady;
  return ready === true;
}

export function isDesktopMode(): boolean {
  const w = hostWindow();
  if (!w) return false;
  if (isSorviApp()) return true;
  if (typeof location !== 'undefined' && location.hostname === DESKTOP_LOCAL_HOST) return true;
  return w.PLENX_DESKTOP === true || w.isDesktopApp === true;
}

function pageOrigin(): string {
  return typeof location === 'undefined' ? '' : location.origin;
}

export function getServerOrigin(): string {
  if (isSorviApp()) {
    const stored = storageGet(SERVER_STORAGE_KEY);
    if (stored) return stored;
  }
  return pageOrigin();
}

export function getBridge(): PlenxProxy | undefined {
  if (!isDesktopMode()) return undefined;
  const w = hostWindow();
  return w?.plenxProxy ?? w?.chrome?.webview?.hostObjects?.sync?.plenxProxy ?? undefined;
}

/** The Windows host's message bridge when present (ready or not). */
export function getMessageBridge(): PlenxBridge | undefined {
  return hostWindow()?.plenxBridge;
}

/** Calls a native command of the desktop shell; the only caller of the page bridge. */
export async function sorviInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = hostWindow()?.__SORVI_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') {
    throw new Error('Not running in Sorvi');
  }
  return (await internals.invoke(cmd, args)) as T;
}

export const platformModule = {
  isSorviApp,
  isDesktopApp,
  isDesktopMode,
  getServerOrigin,
  getBridge,
  sorviInvoke,
};
