// The long poll: one waiting request on the session at all times, answered by the server as
// soon as it has elements for the client, which go to the client's handlers before the next
// poll leaves. The protocol client calls these with itself; what they need of it, and the poll
// fields it keeps, are `PollingClient` below.

import { errorText, isAbortFailure } from './errors';
import { sessionGone } from './envelope';
import { parseJsonObject } from './json';
import { isDesktopApp } from './platform';
import { getDesktopTransport } from './transport';
import { attr, parseXml, toTELVOElement, type XmlNode } from './xml';
import type { TELVOElement } from '../utils/telvoElement';

export const MAX_ASYNC_NETWORK_FAILURES = 5;
export const ASYNC_MAX_WAIT_S = 20;
export const ASYNC_REPOLL_DELAY_MS = 100;
export const ASYNC_ERROR_DELAY_MS = 2000;

export interface PollingClient {
  readonly session: { urlID: string } | null;
  readonly sessionLost: boolean;
  /** The request counter; each poll takes its next value to defeat caches. */
  requestId: number;
  asyncAckSeq: number;
  asyncPollController: AbortController | undefined;
  asyncPollTimeout: ReturnType<typeof setTimeout> | undefined;
  asyncNetworkFailures: number;
  serverAddress(path: string): string;
  dispatchAsync(element: TELVOElement): void;
  handleAsyncSessionLost(reason: string): void;
}

// The desktop host's poll has no abort handle; a token tells its answer from a stopped poll's.
const desktopPollTokens = new WeakMap<PollingClient, object>();

export function startAsyncPoll(client: PollingClient): void {
  if (!client.session || client.sessionLost) return;
  stopAsyncPoll(client);
  if (isDesktopApp()) pollDesktop(client);
  else pollWeb(client);
}

export function stopAsyncPoll(client: PollingClient): void {
  if (client.asyncPollTimeout !== undefined) clearTimeout(client.asyncPollTimeout);
  client.asyncPollTimeout = undefined;
  client.asyncPollController?.abort();
  client.asyncPollController = undefined;
  desktopPollTokens.delete(client);
}

function schedulePoll(client: PollingClient, delay: number): void {
  if (!client.session || client.sessionLost) return;
  if (client.asyncPollTimeout !== undefined) clearTimeout(client.asyncPollTimeout);
  client.asyncPollTimeout = setTimeout(() => {
    client.asyncPollTimeout = undefined;
    startAsyncPoll(client);
  }, delay);
}

/** A delivered answer: the count of failures starts again, the elements go out, the next poll follows. */
function delivered(client: PollingClient, text: string): void {
  client.asyncNetworkFailures = 0;
  handleAsyncResponse(client, text);
  schedulePoll(client, ASYNC_REPOLL_DELAY_MS);
}

function pollWeb(client: PollingClient): void {
  const session = client.session;
  if (!session) return;
  const controller = new AbortController();
  client.asyncPollController = controller;
  const url = client.serverAddress(
    `/Session/${session.urlID}/?ackSeq=${client.asyncAckSeq}` +
      `&maxWait=${ASYNC_MAX_WAIT_S}&random=${++client.requestId}`,
  );
  // A plain GET from the web view: no headers and no credentials mode, so no preflight.
  const current = () => client.asyncPollController === controller && !client.sessionLost;
  void (async () => {
    try {
      const res = await fetch(url, { signal: controller.signal });
      if (!current()) return;
      if (sessionGone(res.status)) {
        client.handleAsyncSessionLost(`Session expired (async poll HTTP ${res.status})`);
        return;
      }
      if (res.ok) {
        const text = await res.text();
        if (current()) delivered(client, text);
        return;
      }
      console.warn('[TELVO] Async poll error:', res.status);
      schedulePoll(client, ASYNC_ERROR_DELAY_MS);
    } catch (failure) {
      if (controller.signal.aborted || isAbortFailure(failure) || !current()) return;
      pollFailed(client, failure, 'Async poll network error');
    }
  })();
}

function pollDesktop(client: PollingClient): void {
  const transport = getDesktopTransport();
  if (!transport) {
    console.warn('[TELVO] Desktop transport not available for async poll');
    return;
  }
  const token = {};
  desktopPollTokens.set(client, token);
  const current = () => desktopPollTokens.get(client) === token && !client.sessionLost;
  transport.pollAsync(client.asyncAckSeq, ASYNC_MAX_WAIT_S).then(
    (text) => {
      if (!current()) return;
      const report = parseJsonObject(text);
      if (report) {
        const gone = sessionGone(report);
        if (gone) {
          const message = gone.reason ?? 'session not found';
          client.handleAsyncSessionLost(`Session expired (async poll: ${message})`);
          return;
        }
        if (report.error !== undefined) {
          pollFailed(client, errorText(report.error), 'Async poll error');
          return;
        }
      }
      delivered(client, text);
    },
    (failure: unknown) => {
      if (current()) pollFailed(client, failure, 'Async poll error');
    },
  );
}

function pollFailed(client: PollingClient, failure: unknown, label: string): void {
  client.asyncNetworkFailures++;
  const count = client.asyncNetworkFailures;
  console.warn(`[TELVO] ${label} (${count}/${MAX_ASYNC_NETWORK_FAILURES}):`, errorText(failure));
  if (count >= MAX_ASYNC_NETWORK_FAILURES) {
    client.handleAsyncSessionLost(`Connection lost (${count} consecutive network failures)`);
  } else {
    schedulePoll(client, ASYNC_ERROR_DELAY_MS);
  }
}

/** One poll answer: takes up its sequence number and dispatches every element in it. */
export function handleAsyncResponse(client: PollingClient, text: string): void {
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
    if (Number.isInteger(value) && value !== client.asyncAckSeq) {
      console.log('[TELVO] respSeq:', client.asyncAckSeq, '->', value);
      client.asyncAckSeq = value;
    }
  }
  for (const child of root.children) client.dispatchAsync(toTELVOElement(child));
}
