// Keep-alive, the session state the frame shows, and the event by which it learns that the
// session is lost. One monitor per application; it owns the session state, and hears of a
// session the protocol client found lost through the client's one loss event.

import { errorText } from './errors';
import { onSessionLoss } from './sessionLoss';
import { getTELVOClient } from './telvoClient';
import { taskParamBody } from './tasks';

export type SessionState = 'disconnected' | 'active' | 'error' | 'expired';

export interface SessionEvent {
  type: 'stateChange' | 'sessionLost';
  state: SessionState;
  reason?: string;
}

export type SessionEventListener = (event: SessionEvent) => void;

export interface ServerCapabilities {
  emailIndex: boolean | null;
  fileIndex: boolean | null;
  sharingDb: boolean | null;
  zoom: boolean | null;
}

export const HEARTBEAT_INTERVAL_MS = 5 * 60 * 1000;
export const MAX_HEARTBEAT_FAILURES = 3;
export const EMAIL_INDEX_PROBE_TIMEOUT_MS = 6000;
export const ZOOM_PROBE_TIMEOUT_S = 5;
/** Where the meeting bridge is looked for when the preferences name none. */
export const DEFAULT_ZOOM_API_URL = 'http://127.0.0.1:8787';

/** Words of a keep-alive failure that mean the server no longer knows the session. */
const SESSION_GONE_WORDS = [
  'session',
  'Session',
  'expired',
  'Expired',
  'unauthorized',
  'Unauthorized',
  'login',
  'Login',
];

let state: SessionState = 'disconnected';
let heartbeatTimer: ReturnType<typeof setInterval> | undefined;
let heartbeatRunning = false;
let failureCount = 0;
const listeners = new Set<SessionEventListener>();
let capabilities: ServerCapabilities = { emailIndex: null, fileIndex: null, sharingDb: null, zoom: null };

export function getSessionState(): SessionState {
  return state;
}

export function setSessionState(next: SessionState, reason?: string): void {
  if (next === state) return;
  const previous = state;
  state = next;
  console.log('[Session] State changed:', previous, '->', next, reason !== undefined ? `(${reason})` : '');
  emit({ type: 'stateChange', state: next, reason });
  if (next === 'expired' || next === 'disconnected') emit({ type: 'sessionLost', state: next, reason });
}

function emit(event: SessionEvent): void {
  for (const listener of [...listeners]) {
    try {
      listener(event);
    } catch (failure) {
      console.error('[Session] Event handler error:', failure);
    }
  }
}

export function onSessionEvent(listener: SessionEventListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function startHeartbeat(interval: number = HEARTBEAT_INTERVAL_MS): void {
  stopHeartbeat();
  console.log('[startHeartbeat] Starting with interval:', interval);
  setSessionState('active', 'heartbeat started');
  failureCount = 0;
  heartbeatTimer = setInterval(() => {
    void sendHeartbeat();
  }, interval);
}

export function stopHeartbeat(): void {
  if (heartbeatTimer !== undefined) clearInterval(heartbeatTimer);
  heartbeatTimer = undefined;
}

export function startSessionMonitor(): void {
  startHeartbeat(HEARTBEAT_INTERVAL_MS);
}

export async function sendHeartbeat(): Promise<boolean> {
  if (heartbeatRunning) {
    console.log('[noop] Heartbeat already in progress, skipping');
    return state === 'active';
  }
  heartbeatRunning = true;
  try {
    await getTELVOClient().request('noop');
    failureCount = 0;
    if (state !== 'active') setSessionState('active', 'heartbeat success');
    return true;
  } catch (failure) {
    console.warn('[noop] Heartbeat failed:', failure);
    failureCount++;
    const text = errorText(failure);
    if (SESSION_GONE_WORDS.some((word) => text.includes(word))) {
      setSessionState('expired', text);
      handleSessionLost('Session expired');
    } else if (failureCount >= MAX_HEARTBEAT_FAILURES) {
      setSessionState('disconnected', `${failureCount} consecutive failures`);
      handleSessionLost('Connection lost');
    } else {
      setSessionState('error', `Heartbeat failed (attempt ${failureCount}/${MAX_HEARTBEAT_FAILURES})`);
    }
    return false;
  } finally {
    heartbeatRunning = false;
  }
}

export function checkSession(): Promise<boolean> {
  return sendHeartbeat();
}

export function isSessionActive(): boolean {
  return state === 'active';
}

export function expireSession(reason = 'Session expired'): void {
  setSessionState('expired', reason);
  handleSessionLost(reason);
}

// A request or the long poll found the session gone; the client has dropped it already.
onSessionLoss((reason) => expireSession(reason));

export function handleSessionLost(reason: string): void {
  console.warn('[Session] Session lost:', reason);
  stopHeartbeat();
  failureCount = 0;
}

/** Back to the signed-out state; the sign-out cleanup "session". */
export function resetSession(): void {
  stopHeartbeat();
  failureCount = 0;
  heartbeatRunning = false;
  capabilities = { emailIndex: null, fileIndex: null, sharingDb: null, zoom: null };
  setSessionState('disconnected', 'logout');
}

/** What the meeting-bridge probe needs from the preferences service and the server's HTTP call. */
export interface CapabilityProbeServices {
  getPrefs?: () => Record<string, string | undefined>;
  httpCall?: (
    url: string,
    options: { timeout?: number; method?: string },
  ) => Promise<{ responseCode?: number | string } | undefined>;
}

let probeServices: CapabilityProbeServices = {};

/** Wires the services the meeting-bridge probe uses; without them that probe answers false. */
export function setCapabilityProbeServices(services: CapabilityProbeServices): void {
  probeServices = services;
}

function probeEmailIndex(): Promise<boolean> {
  return new Promise((resolve) => {
    let client: ReturnType<typeof getTELVOClient>;
    try {
      client = getTELVOClient();
    } catch {
      resolve(false);
      return;
    }
    let done = false;
    const offEvent = client.onAsync('taskEvent', () => finish(true));
    const offCreated = client.onAsync('taskCreated', () => {});
    const timer = setTimeout(() => finish(false), EMAIL_INDEX_PROBE_TIMEOUT_MS);
    function finish(result: boolean): void {
      if (done) return;
      done = true;
      clearTimeout(timer);
      offEvent();
      offCreated();
      resolve(result);
    }
    const param = {
      sessionid: client.getSessionId(),
      setName: '__probe__',
      query: { filter: '__probe__', filterField: '', mailbox: ['INBOX'], msgFields: ['Subject'] },
    };
    client
      .request('taskStart', {
        programName: 'multimailboxsearch',
        body: taskParamBody(param),
      })
      .catch(() => finish(false));
  });
}

async function probeTaskProgram(programName: string): Promise<boolean> {
  try {
    await getTELVOClient().request('taskStart', {
      programName,
      body: taskParamBody({ command: 'ping' }),
    });
    return true;
  } catch {
    return false;
  }
}

async function probeZoom(): Promise<boolean> {
  try {
    const prefs = probeServices.getPrefs?.();
    if (!prefs || prefs.MPZoomEnabled !== 'YES' || !prefs.MPZoomAccountId) return false;
    if (!probeServices.httpCall) return false;
    const answer = await probeServices.httpCall(prefs.MPZoomAPIUrl || DEFAULT_ZOOM_API_URL, {
      timeout: ZOOM_PROBE_TIMEOUT_S,
    });
    return Number(answer?.responseCode ?? 0) > 0;
  } catch {
    return false;
  }
}

export async function probeServerCapabilities(): Promise<ServerCapabilities> {
  const [emailIndex, fileIndex, sharingDb, zoom] = await Promise.all([
    probeEmailIndex(),
    probeTaskProgram('filesindex'),
    probeTaskProgram('accessrights'),
    probeZoom(),
  ]);
  capabilities = { emailIndex, fileIndex, sharingDb, zoom };
  return { ...capabilities };
}

export function getServerCapabilities(): ServerCapabilities {
  return { ...capabilities };
}
