// The route table: everything a server answers, in one place. Three kinds of entry:
//   - requests: protocol request elements by name, inside a session's sync document;
//   - HTTP routes: a method and a path pattern (sign-in, the session's sync and long poll,
//     message parts, the built interface, whatever a test adds);
//   - control routes: "/__control/<path>" with JSON in and out, for tests and scripts.
// A vocabulary module registers its entries in `defaultRoutes` when imported
// (src/vocabularies/index.ts imports them all); every server starts from a copy of it, so a
// test can replace an entry on one server only.

import type http from 'node:http';
import type { FaultSwitches } from './faults';
import type {
  HandlerOptions,
  LoggedRequest,
  RegisteredHandler,
  RequestHandler,
  RouteAnswer,
  RouteKind,
} from './protocol';
import type { AccountStore } from './store';
import type { RequestElement } from './xml';

export class HandlerRegistry {
  private readonly handlers = new Map<string, RegisteredHandler>();

  constructor(from?: HandlerRegistry) {
    if (from) for (const [name, h] of from.handlers) this.handlers.set(name, h);
  }

  register(name: string, handle: RequestHandler, options: HandlerOptions = {}): void {
    this.handlers.set(name, { ...options, handle });
  }

  unregister(name: string): void {
    this.handlers.delete(name);
  }

  get(name: string): RegisteredHandler | undefined {
    return this.handlers.get(name);
  }

  names(): string[] {
    return [...this.handlers.keys()];
  }
}

/** The state of one running server that its routes work with. */
export interface ServerCore {
  store: AccountStore;
  routes: RouteTable;
  faults: FaultSwitches;
  /** Every request received (control requests aside), oldest first. */
  log: LoggedRequest[];
  /** How long one second of the long poll's maxWait lasts. */
  pollSecondMs: number;
  /** Long polls waiting per session; a newer poll releases the older one. */
  waitingPolls: Map<string, () => void>;
  /** A session id as it stands, or the user's newest session; throws when there is none. */
  resolveSessionId(sessionOrUser: string): string;
  pushAsync(sessionOrUser: string, xml: string): number;
  currentCode(userName: string): string;
}

export interface HttpContext {
  req: http.IncomingMessage;
  /** The match of the route's pattern against the path. */
  match: RegExpExecArray;
  body: string;
  /** The body as received, for routes that take binary data. */
  bytes: Buffer;
  query: URLSearchParams;
  /** The request document, for routes registered with `xml: true`; undefined when malformed. */
  root?: RequestElement;
  store: AccountStore;
  server: ServerCore;
  /** Calls back when the client closes the connection before the answer is written. */
  onAbort(listener: () => void): void;
}

export type HttpRoute = (ctx: HttpContext) => RouteAnswer | Promise<RouteAnswer>;

export interface HttpRouteOptions {
  /** What the request log and the fault switches call requests of this route ("other"). */
  kind?: RouteKind;
  /** Parse the body as a protocol request document before logging it. */
  xml?: boolean;
  /** The pattern's first group is a session id, noted in the request log. */
  session?: boolean;
}

interface HttpEntry extends HttpRouteOptions {
  /** "*" for any method. */
  method: string;
  pattern: RegExp;
  route: HttpRoute;
}

export interface ControlContext {
  method: string;
  /** The `:name` and `*name` parts of the route's path, decoded. */
  params: Record<string, string>;
  /** The JSON body; `{}` when there is none. */
  input: Record<string, unknown>;
  store: AccountStore;
  server: ServerCore;
}

/** Answers the JSON value (status 200); throw a ControlError for another status. */
export type ControlRoute = (ctx: ControlContext) => unknown;

interface ControlEntry {
  method: string;
  segments: string[];
  route: ControlRoute;
}

export class RouteTable {
  readonly requests: HandlerRegistry;
  /** Routes whose kind is not "other": looked up first, so nothing added shadows them. */
  private readonly protocol: HttpEntry[];
  private readonly plain: HttpEntry[];
  private readonly control: ControlEntry[];

  constructor(from?: RouteTable) {
    this.requests = new HandlerRegistry(from?.requests);
    this.protocol = [...(from?.protocol ?? [])];
    this.plain = [...(from?.plain ?? [])];
    this.control = [...(from?.control ?? [])];
  }

  request(name: string, handle: RequestHandler, options?: HandlerOptions): void {
    this.requests.register(name, handle, options);
  }

  /** Adds an HTTP route; `first` puts it before the routes already there of its kind. */
  route(
    method: string,
    pattern: RegExp,
    route: HttpRoute,
    options: HttpRouteOptions & { first?: boolean } = {},
  ) {
    const { first, ...rest } = options;
    const entry: HttpEntry = { method: method.toUpperCase(), pattern, route, ...rest };
    const list = (rest.kind ?? 'other') === 'other' ? this.plain : this.protocol;
    if (first) list.unshift(entry);
    else list.push(entry);
  }

  /** Adds a control route; `path` segments are literal, `:name` (one segment) or `*name` (the rest). */
  controlRoute(method: string, path: string, route: ControlRoute): void {
    this.control.push({ method: method.toUpperCase(), segments: path.split('/'), route });
  }

  findRoute(method: string, path: string): { entry: HttpEntry; match: RegExpExecArray } | undefined {
    for (const entry of [...this.protocol, ...this.plain]) {
      if (entry.method !== '*' && entry.method !== method) continue;
      const match = entry.pattern.exec(path);
      if (match) return { entry, match };
    }
    return undefined;
  }

  findControl(
    method: string,
    rest: string[],
  ): { route: ControlRoute; params: Record<string, string> } | undefined {
    for (const entry of this.control) {
      if (entry.method !== method) continue;
      const params = matchSegments(entry.segments, rest);
      if (params) return { route: entry.route, params };
    }
    return undefined;
  }
}

function matchSegments(pattern: string[], rest: string[]): Record<string, string> | undefined {
  const params: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const want = pattern[i]!;
    if (want.startsWith('*')) {
      params[want.slice(1)] = rest.slice(i).join('/');
      return params;
    }
    const have = rest[i];
    if (have === undefined) return undefined;
    if (want.startsWith(':')) params[want.slice(1)] = have;
    else if (want !== have) return undefined;
  }
  return rest.length === pattern.length ? params : undefined;
}

/** The table every new server starts from; vocabulary modules add to it when imported. */
export const defaultRoutes = new RouteTable();
export const defaultHandlers = defaultRoutes.requests;

export function registerHandler(name: string, handle: RequestHandler, options?: HandlerOptions): void {
  defaultRoutes.request(name, handle, options);
}

export function registerRoute(
  method: string,
  pattern: RegExp,
  route: HttpRoute,
  options?: HttpRouteOptions,
): void {
  defaultRoutes.route(method, pattern, route, options);
}

export function registerControl(method: string, path: string, route: ControlRoute): void {
  defaultRoutes.controlRoute(method, path, route);
}
