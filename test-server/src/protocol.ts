// What a request handler and a route see and answer. A leaf: it imports nothing but types, so
// the mail model and every vocabulary can throw a ProtocolError without pulling in the route
// table or the server.

import type http from 'node:http';
import type { Account, AccountStore, Session } from './store';
import type { RequestElement } from './xml';

/** A refusal the server reports in the reply's completion marker as `errorText`. */
export class ProtocolError extends Error {}

export interface RequestContext {
  store: AccountStore;
  session: Session;
  account: Account;
  /** The request element; its `id` attribute numbers the reply. */
  element: RequestElement;
  /** The request's number, to put on every data element of the reply. */
  id: string;
}

/**
 * Answers the reply elements (written XML, each carrying `id` = ctx.id where it is data for
 * the request). Throwing a ProtocolError answers the completion marker with its text.
 */
export type RequestHandler = (
  ctx: RequestContext,
) => string | string[] | void | Promise<string | string[] | void>;

export interface HandlerOptions {
  /** Allowed while the session still waits for its second factor. */
  beforeSecondFactor?: boolean;
}

export interface RegisteredHandler extends HandlerOptions {
  handle: RequestHandler;
}

/** A plain HTTP answer; the server adds `Cache-Control: no-store` and the CORS headers. */
export interface RouteAnswer {
  status?: number;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

/** What a request is, for the request log and the fault switches. */
export type RouteKind = 'login' | 'recover' | 'sync' | 'poll' | 'control' | 'other';

export interface LoggedRequest {
  kind: RouteKind;
  method: string;
  /** Path without the query. */
  path: string;
  query: Record<string, string>;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** For session requests: the request elements, in order. */
  elements: Array<{ name: string; attributes: Array<[string, string]>; text: string }>;
  sessionId?: string;
}

/** One switchable misbehaviour. The first matching fault with turns left applies. */
export interface Fault {
  /** Which requests it hits; all when absent. */
  on?: RouteKind | RouteKind[];
  /** For "sync": only requests holding an element of this name. */
  request?: string;
  /** Answer with this HTTP status instead (the body is a small HTML page unless `body` is given). */
  status?: number;
  body?: string;
  /** Close the connection without any answer. */
  drop?: boolean;
  /** Wait this long before answering (or before applying the rest of the fault). */
  delayMs?: number;
  /** Answer 200 with a reply that is not well-formed XML. */
  malformed?: boolean;
  /** How many requests it hits; unlimited when absent. */
  times?: number;
  /** How many matching requests pass untouched before it starts hitting. */
  after?: number;
}

/** A control request's refusal with its HTTP status; answered as JSON `{ error }`. */
export class ControlError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}
