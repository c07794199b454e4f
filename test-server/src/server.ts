// The stand-in groupware server on loopback: it answers every request from its route table
// (src/routes.ts; the vocabularies fill it), writes each request to its log and applies the
// fault switches before the route runs.

import http from 'node:http';
import https from 'node:https';
import type { AddressInfo, Socket } from 'node:net';
// Node's own timers, bound at import: tests that fake the page's timers leave the server's alone.
import { setTimeout } from 'node:timers';
import { FaultSwitches } from './faults';
import { MailControl } from './mail/control';
import { ControlError, type LoggedRequest, type RouteAnswer, type RouteKind } from './protocol';
import { errorPage, jsonAnswer, xmlAnswer } from './reply';
import { RouteTable, defaultRoutes, type HandlerRegistry, type HttpRoute, type ServerCore } from './routes';
import { startOfficeStandIns, type OfficeStandInOptions, type OfficeStandIns } from './standins/office';
import { AccountStore, type AccountSeed } from './store';
import { makeSelfSignedCertificate } from './tls';
import { totp } from './totp';
import './vocabularies/index';
import { INTERFACE_PATH, interfaceRoute } from './webui';
import { MalformedXmlError, parseRequestXml, type RequestElement } from './xml';

export { FaultSwitches } from './faults';
export type { Fault, LoggedRequest, RouteKind } from './protocol';

/** A plain HTTP answer of an extra route (message parts, downloads, pages). */
export type RawAnswer = RouteAnswer;

/** An extra route outside the protocol's requests; it sees the request, the pattern's match and more. */
export type RawRoute = HttpRoute;

export interface TestServerOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  tls?: boolean;
  /** How long one second of the long poll's maxWait lasts here; tests shorten it. */
  pollSecondMs?: number;
  /** Serve the control interface under /__control/ (default true). */
  control?: boolean;
  /** Print one line per request (method and path, never the query). */
  verbose?: boolean;
  /** Accounts to create at start. */
  accounts?: AccountSeed[];
  /** Folder of the built interface (frontend/dist) to serve at "/" on the same origin. */
  interfaceDir?: string;
  /** Start the office document server and WOPI bridge stand-ins beside the server. */
  office?: OfficeStandInOptions | boolean;
}

export interface TestServer {
  /** Base address, e.g. "http://127.0.0.1:43117". */
  url: string;
  port: number;
  tls: boolean;
  /** PEM of the self-signed certificate when `tls` is on. */
  certificate?: string;
  store: AccountStore;
  /** This server's route table, a copy of the vocabularies' one. */
  routes: RouteTable;
  /** Its request handlers (`routes.requests`). */
  handlers: HandlerRegistry;
  faults: FaultSwitches;
  /** Every request received, oldest first. */
  log: LoggedRequest[];
  clearLog(): void;
  /** Requests of one kind (and, for session requests, holding one element name). */
  requests(kind: RouteKind, elementName?: string): LoggedRequest[];
  /** Queues an element for a session's long poll (by session id, or the user's newest session). */
  pushAsync(sessionOrUser: string, xml: string): number;
  /** Adds a route for paths the protocol requests do not cover; later routes win. */
  addRoute(method: string, pattern: RegExp, route: RawRoute): void;
  /** The current one-time code of an account with a secret. */
  currentCode(userName: string): string;
  /** The accounts' mail: seeding, changing (sessions are told) and inspecting. */
  mail: MailControl;
  /** The office stand-ins, when started with `office`. */
  office?: OfficeStandIns;
  close(): Promise<void>;
}

const CONTROL_PREFIX = '/__control/';
const MALFORMED_REPLY = '<TELVO><response id="req_1" errorText="unterminated</TELVO';

function readBody(req: http.IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function parseOrUndefined(body: string): RequestElement | undefined {
  try {
    return parseRequestXml(body);
  } catch (failure) {
    if (!(failure instanceof MalformedXmlError)) throw failure;
    return undefined;
  }
}

function makeCore(options: TestServerOptions): ServerCore {
  const store = new AccountStore();
  for (const seed of options.accounts ?? []) store.addAccount(seed);
  const routes = new RouteTable(defaultRoutes);
  // Below the routes a test adds later, which go first.
  if (options.interfaceDir) routes.route('GET', INTERFACE_PATH, interfaceRoute(options.interfaceDir));
  const resolveSessionId = (sessionOrUser: string) => {
    if (store.getSession(sessionOrUser)) return sessionOrUser;
    const newest = store.sessionsOf(sessionOrUser).slice(-1)[0];
    if (!newest) throw new Error(`No session for ${sessionOrUser}`);
    return newest.urlID;
  };
  return {
    store,
    routes,
    faults: new FaultSwitches(),
    log: [],
    pollSecondMs: options.pollSecondMs ?? 1000,
    waitingPolls: new Map(),
    resolveSessionId,
    pushAsync: (sessionOrUser, xml) => store.pushAsync(resolveSessionId(sessionOrUser), xml),
    currentCode: (userName) => {
      const secret = store.getAccount(userName)?.totpSecret;
      if (!secret) throw new Error(`No one-time-code secret for ${userName}`);
      return totp(secret);
    },
  };
}

function corsHeaders(core: ServerCore, req: http.IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  if (!core.faults.cors || !origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

function write(core: ServerCore, req: http.IncomingMessage, res: http.ServerResponse, answer: RouteAnswer) {
  if (res.writableEnded || res.destroyed) return;
  res.writeHead(answer.status ?? 200, {
    'Cache-Control': 'no-store',
    ...corsHeaders(core, req),
    ...answer.headers,
  });
  res.end(answer.body ?? '');
}

function answerControl(core: ServerCore, method: string, path: string, body: string): RouteAnswer {
  let input: Record<string, unknown>;
  try {
    input = body ? (JSON.parse(body) as Record<string, unknown>) : {};
  } catch {
    return jsonAnswer(400, { error: 'Body is not JSON' });
  }
  const rest = path.slice(CONTROL_PREFIX.length).split('/').map(decodeURIComponent);
  const found = core.routes.findControl(method, rest);
  if (!found) return jsonAnswer(404, { error: 'Unknown control request' });
  try {
    return jsonAnswer(
      200,
      found.route({ method, params: found.params, input, store: core.store, server: core }),
    );
  } catch (failure) {
    const status = failure instanceof ControlError ? failure.status : 400;
    return jsonAnswer(status, { error: failure instanceof Error ? failure.message : String(failure) });
  }
}

async function answer(
  core: ServerCore,
  options: TestServerOptions,
  req: http.IncomingMessage,
  res: http.ServerResponse,
): Promise<RouteAnswer | 'dropped'> {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const method = (req.method ?? 'GET').toUpperCase();
  if (options.verbose) console.log(`[test-server] ${method} ${url.pathname}`);
  if (method === 'OPTIONS') return { status: 204 };

  const bytes = await readBody(req);
  const body = bytes.toString('utf8');
  if (url.pathname.startsWith(CONTROL_PREFIX)) {
    return (options.control ?? true) ? answerControl(core, method, url.pathname, body) : errorPage(404);
  }

  const found = core.routes.findRoute(method, url.pathname);
  const entry = found?.entry;
  const root = entry?.xml ? parseOrUndefined(body) : undefined;
  const elements = root?.children ?? [];
  const kind = entry?.kind ?? 'other';
  core.log.push({
    kind,
    method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    headers: req.headers,
    body,
    elements: elements.map((c) => ({ name: c.name, attributes: c.attributes, text: c.text })),
    sessionId: entry?.session ? found!.match[1] : undefined,
  });

  const fault = core.faults.take(
    kind,
    elements.map((c) => c.name),
  );
  if (fault?.delayMs) await sleep(fault.delayMs);
  if (fault?.drop) {
    req.socket.destroy();
    return 'dropped';
  }
  if (fault?.status !== undefined) {
    return fault.body ? xmlAnswer(fault.status, fault.body) : errorPage(fault.status);
  }
  if (fault?.malformed) return xmlAnswer(200, MALFORMED_REPLY);

  if (!found) return errorPage(404);
  return found.entry.route({
    req,
    match: found.match,
    body,
    bytes,
    query: url.searchParams,
    root,
    store: core.store,
    server: core,
    onAbort: (listener) => res.on('close', listener),
  });
}

export async function startTestServer(options: TestServerOptions = {}): Promise<TestServer> {
  const core = makeCore(options);
  const listener = (req: http.IncomingMessage, res: http.ServerResponse) => {
    answer(core, options, req, res).then(
      (result) => {
        if (result !== 'dropped') write(core, req, res, result);
      },
      (failure) => {
        console.error('[test-server]', failure);
        write(core, req, res, errorPage(500));
      },
    );
  };

  let certificate: string | undefined;
  let httpServer: http.Server;
  if (options.tls) {
    const pair = makeSelfSignedCertificate();
    certificate = pair.cert;
    httpServer = https.createServer({ key: pair.key, cert: pair.cert }, listener);
  } else {
    httpServer = http.createServer(listener);
  }
  // Sockets whose TLS handshake fails never become secure connections, so track them all.
  const sockets = new Set<Socket>();
  httpServer.on('connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const office = options.office
    ? await startOfficeStandIns(core.store, options.office === true ? {} : options.office)
    : undefined;
  try {
    await new Promise<void>((resolve, reject) => {
      httpServer.once('error', reject);
      httpServer.listen(options.port ?? 0, '127.0.0.1', () => resolve());
    });
  } catch (failure) {
    await office?.close();
    throw failure;
  }
  const port = (httpServer.address() as AddressInfo).port;
  const { store, routes, faults, log } = core;

  return {
    url: `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    port,
    tls: !!options.tls,
    certificate,
    store,
    routes,
    handlers: routes.requests,
    faults,
    log,
    clearLog: () => {
      log.length = 0;
    },
    requests: (kind, elementName) =>
      log.filter((r) => r.kind === kind && (!elementName || r.elements.some((e) => e.name === elementName))),
    addRoute: (method, pattern, route) => routes.route(method, pattern, route, { first: true }),
    pushAsync: core.pushAsync,
    mail: new MailControl(store),
    currentCode: core.currentCode,
    office,
    close: async () => {
      await office?.close();
      await new Promise<void>((resolve) => {
        for (const release of [...core.waitingPolls.values()]) release();
        for (const socket of sockets) socket.destroy();
        httpServer.close(() => resolve());
      });
    },
  };
}
