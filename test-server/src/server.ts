// The stand-in groupware server: sign-in, sessions, numbered requests, the long poll,
// password recovery, fault switches and a control interface, on loopback only.

import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
// Node's own timers, bound at import: tests that fake the page's timers leave the server's alone.
import { clearTimeout, setTimeout } from 'node:timers';
import {
  ProtocolError,
  controlSections,
  defaultHandlers,
  defaultRoutes,
  HandlerRegistry,
  type RouteAnswer,
} from './handlers';
import { MailControl } from './mail/control';
import { AccountStore, type AccountSeed, type GoneMode, type Session } from './store';
import { makeSelfSignedCertificate } from './tls';
import { totp } from './totp';
import { MalformedXmlError, parseRequestXml, xmlElement, type RequestElement } from './xml';
import './vocabularies/session';
import './vocabularies/mail';
import './vocabularies/prefs';
import './vocabularies/contacts';
import { INTERFACE_PATH, interfaceRoute } from './webui';

export type RouteKind = 'login' | 'recover' | 'sync' | 'poll' | 'control' | 'other';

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

/** A plain HTTP answer of an extra route (message parts, downloads, pages). */
export type RawAnswer = RouteAnswer;

/** An extra route outside the protocol's requests; the match of its pattern is passed on. */
export type RawRoute = (
  req: http.IncomingMessage,
  match: RegExpExecArray,
  body: string,
) => RawAnswer | Promise<RawAnswer>;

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
}

export interface TestServer {
  /** Base address, e.g. "http://127.0.0.1:43117". */
  url: string;
  port: number;
  tls: boolean;
  /** PEM of the self-signed certificate when `tls` is on. */
  certificate?: string;
  store: AccountStore;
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
  close(): Promise<void>;
}

export class FaultSwitches {
  private list: Fault[] = [];
  /** When false, no CORS header is sent and preflights get no permission. */
  cors = true;

  add(fault: Fault): void {
    this.list.push({ ...fault });
  }

  clear(): void {
    this.list = [];
    this.cors = true;
  }

  /** Takes the first fault that matches, spending one of its turns. */
  take(kind: RouteKind, elementNames: string[]): Fault | undefined {
    for (const fault of this.list) {
      const kinds = fault.on === undefined ? undefined : Array.isArray(fault.on) ? fault.on : [fault.on];
      if (kinds && !kinds.includes(kind)) continue;
      if (fault.request && !elementNames.includes(fault.request)) continue;
      if (fault.after !== undefined && fault.after > 0) {
        fault.after--;
        continue;
      }
      if (fault.times !== undefined) {
        if (fault.times <= 0) continue;
        fault.times--;
      }
      return fault;
    }
    return undefined;
  }
}

const SESSION_PATH = /^\/Session\/([^/]+)\/(sync)?$/;

function classify(method: string, path: string): RouteKind {
  if (path.startsWith('/__control/')) return 'control';
  const lower = path.toLowerCase();
  if (lower === '/telvologin/' || lower === '/telvologin') return method === 'POST' ? 'recover' : 'login';
  const m = SESSION_PATH.exec(path);
  if (m) return m[2] ? 'sync' : 'poll';
  return 'other';
}

function readBody(req: http.IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function errorPage(status: number): string {
  return `<html><head><title>${status}</title></head><body><h1>Error ${status}</h1></body></html>`;
}

const MALFORMED_REPLY = '<TELVO><response id="req_1" errorText="unterminated</TELVO';

export async function startTestServer(options: TestServerOptions = {}): Promise<TestServer> {
  const store = new AccountStore();
  const handlers = new HandlerRegistry(defaultHandlers);
  const faults = new FaultSwitches();
  const log: LoggedRequest[] = [];
  const pollSecondMs = options.pollSecondMs ?? 1000;
  const control = options.control ?? true;
  for (const seed of options.accounts ?? []) store.addAccount(seed);

  const routes: Array<{ method: string; pattern: RegExp; route: RawRoute }> = [];
  // First in the list, so routes a test adds later take precedence.
  if (options.interfaceDir) {
    routes.push({ method: 'GET', pattern: INTERFACE_PATH, route: interfaceRoute(options.interfaceDir) });
  }

  /** Long polls waiting per session; a newer poll releases the older one. */
  const waitingPolls = new Map<string, () => void>();

  function corsHeaders(req: http.IncomingMessage): Record<string, string> {
    const origin = req.headers.origin;
    if (!faults.cors || !origin) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
      'Access-Control-Max-Age': '600',
      Vary: 'Origin',
    };
  }

  function send(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    status: number,
    body: string,
    type = 'text/xml; charset=utf-8',
  ): void {
    if (res.writableEnded || res.destroyed) return;
    res.writeHead(status, {
      'Content-Type': type,
      'Cache-Control': 'no-store',
      ...corsHeaders(req),
    });
    res.end(body);
  }

  function sendRaw(req: http.IncomingMessage, res: http.ServerResponse, answer: RawAnswer): void {
    if (res.writableEnded || res.destroyed) return;
    res.writeHead(answer.status ?? 200, {
      'Cache-Control': 'no-store',
      ...corsHeaders(req),
      ...answer.headers,
    });
    res.end(answer.body ?? '');
  }

  /** A protocol reply: the elements inside the TELVO document element. */
  function sendTelvo(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    status: number,
    body: string,
  ): void {
    send(req, res, status, '<TELVO>' + body + '</TELVO>');
  }

  function goneAnswer(req: http.IncomingMessage, res: http.ServerResponse, mode: GoneMode): void {
    if (mode === 'bye') sendTelvo(req, res, 200, '<bye/>');
    else send(req, res, mode, errorPage(mode), 'text/html; charset=utf-8');
  }

  async function handleLogin(req: http.IncomingMessage, res: http.ServerResponse, query: URLSearchParams) {
    const account = store.authenticate(query.get('userName') ?? '', query.get('password') ?? '');
    if (!account) {
      sendTelvo(req, res, 200, xmlElement('response', { errorText: 'Invalid user name or password' }));
      return;
    }
    const session = store.createSession(account);
    let body = xmlElement('session', {
      urlID: session.urlID,
      userName: account.userName,
      realName: account.realName,
      x2auth: account.secondFactor ? '1' : undefined,
      changePassword: account.changePassword ? '1' : undefined,
    });
    if (account.secondFactor) {
      body += xmlElement('x2auth', {}, [
        xmlElement('subKey', { key: 'totp' }, [
          xmlElement('subKey', { key: 'humanTag' }, 'TOTP'),
          xmlElement('subKey', { key: 'humanName' }, 'Authenticator app'),
        ]),
      ]);
    }
    sendTelvo(req, res, 200, body);
  }

  function handleRecover(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    root: RequestElement | undefined,
  ) {
    const el = root?.children.find((c) => c.name === 'recoverPassword');
    const id = el?.attr('id') ?? '0';
    if (!el) {
      sendTelvo(req, res, 200, xmlElement('response', { id, errorText: 'Unknown request' }));
      return;
    }
    const userName = el.attr('userName') ?? '';
    const domain = el.attr('domain') ?? '';
    const account = store.getAccount(userName) ?? store.getAccount(userName.split('@')[0] ?? '');
    store.recoveries.push({ userName, domain, sentTo: account?.recoveryEmail });
    // The same refusal whether or not the account exists, so it cannot be probed for names.
    const reply = account?.recoveryEmail
      ? xmlElement('response', { id })
      : xmlElement('response', { id, errorText: 'Password recovery is not available for this account' });
    sendTelvo(req, res, 200, reply);
  }

  async function handleSync(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    session: Session,
    root: RequestElement | undefined,
  ) {
    if (!root) {
      sendTelvo(req, res, 400, xmlElement('response', { errorText: 'Malformed request' }));
      return;
    }
    const account = store.getAccount(session.userName);
    if (!account) {
      goneAnswer(req, res, 404);
      return;
    }
    session.lastSeen = Date.now();
    const parts: string[] = [];
    for (const element of root.children) {
      const id = element.attr('id') ?? '';
      const handler = handlers.get(element.name);
      if (!handler) {
        parts.push(xmlElement('response', { id, errorText: `Unknown request: ${element.name}` }));
        continue;
      }
      if (!session.confirmed && !handler.beforeSecondFactor) {
        parts.push(xmlElement('response', { id, errorText: 'Second factor required' }));
        continue;
      }
      try {
        const out = await handler.handle({ store, session, account, element, id });
        if (Array.isArray(out)) parts.push(...out);
        else if (typeof out === 'string') parts.push(out);
        parts.push(xmlElement('response', { id }));
      } catch (failure) {
        const message =
          failure instanceof ProtocolError
            ? failure.message
            : `Internal error: ${failure instanceof Error ? failure.message : String(failure)}`;
        if (!(failure instanceof ProtocolError)) console.error('[test-server]', failure);
        parts.push(xmlElement('response', { id, errorText: message }));
      }
    }
    const inline = session.inline.splice(0);
    sendTelvo(req, res, 200, inline.join('') + parts.join(''));
  }

  function pollReply(session: Session, ackSeq: number): string {
    const due = store.due(session, ackSeq);
    const respSeq = due.length ? due[due.length - 1]!.seq : Math.max(ackSeq, 0);
    return `<TELVO respSeq="${respSeq}">` + due.map((e) => e.xml).join('') + '</TELVO>';
  }

  function handlePoll(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    urlID: string,
    query: URLSearchParams,
  ) {
    const session = store.getSession(urlID)!;
    session.lastSeen = Date.now();
    const ackSeq = Number(query.get('ackSeq') ?? '0') || 0;
    const maxWait = Math.max(0, Math.min(Number(query.get('maxWait') ?? '20') || 0, 120));
    if (store.due(session, ackSeq).length > 0) {
      send(req, res, 200, pollReply(session, ackSeq));
      return;
    }
    waitingPolls.get(urlID)?.();
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      unsubscribe();
      if (waitingPolls.get(urlID) === finish) waitingPolls.delete(urlID);
      const live = store.getSession(urlID);
      if (!live) goneAnswer(req, res, store.goneMode(urlID));
      else send(req, res, 200, pollReply(live, ackSeq));
    };
    const timer = setTimeout(finish, maxWait * pollSecondMs);
    const unsubscribe = store.onQueue(urlID, finish);
    waitingPolls.set(urlID, finish);
    res.on('close', () => {
      if (!finished) {
        finished = true;
        clearTimeout(timer);
        unsubscribe();
        if (waitingPolls.get(urlID) === finish) waitingPolls.delete(urlID);
      }
    });
  }

  function resolveSessionId(sessionOrUser: string): string {
    if (store.getSession(sessionOrUser)) return sessionOrUser;
    const sessions = store.sessionsOf(sessionOrUser);
    const newest = sessions[sessions.length - 1];
    if (!newest) throw new Error(`No session for ${sessionOrUser}`);
    return newest.urlID;
  }

  async function handleControl(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    path: string,
    body: string,
  ) {
    const json = (status: number, value: unknown) =>
      send(req, res, status, JSON.stringify(value), 'application/json; charset=utf-8');
    let input: Record<string, unknown> = {};
    try {
      input = body ? (JSON.parse(body) as Record<string, unknown>) : {};
    } catch {
      json(400, { error: 'Body is not JSON' });
      return;
    }
    const rest = path.slice('/__control/'.length).split('/').map(decodeURIComponent);
    try {
      switch (`${req.method} ${rest[0]}`) {
        case 'POST accounts':
          store.addAccount(input as unknown as AccountSeed);
          json(200, store.describeAccount(String(input.userName)));
          return;
        case 'GET accounts': {
          const described = rest[1] ? store.describeAccount(rest[1]) : undefined;
          if (!described) json(404, { error: 'No such account' });
          else json(200, described);
          return;
        }
        case 'GET totp':
          json(200, { code: server.currentCode(rest[1] ?? '') });
          return;
        case 'POST push':
          json(200, {
            seq: server.pushAsync(String(input.session ?? input.userName ?? ''), String(input.xml ?? '')),
          });
          return;
        case 'POST expire':
          store.endSession(
            resolveSessionId(String(input.session ?? input.userName ?? '')),
            (input.mode as GoneMode) ?? 404,
          );
          json(200, { ok: true });
          return;
        case 'POST faults':
          if (typeof input.cors === 'boolean') faults.cors = input.cors;
          if (input.fault) faults.add(input.fault as Fault);
          json(200, { ok: true });
          return;
        case 'DELETE faults':
          faults.clear();
          json(200, { ok: true });
          return;
        case 'GET requests':
          // The sign-in query carries the password; the control interface never hands it out.
          json(
            200,
            log.map((r) => ({
              ...r,
              query: { ...r.query, ...(r.query.password ? { password: '***' } : {}) },
            })),
          );
          return;
        default: {
          const section = controlSections.get(rest[0] ?? '');
          if (!section) {
            json(404, { error: 'Unknown control request' });
            return;
          }
          const answer = section(req.method ?? 'GET', rest.slice(1), input, store);
          json(answer.status ?? 200, answer.value);
        }
      }
    } catch (failure) {
      json(400, { error: failure instanceof Error ? failure.message : String(failure) });
    }
  }

  async function route(req: http.IncomingMessage, res: http.ServerResponse) {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const method = (req.method ?? 'GET').toUpperCase();
    const kind = classify(method, url.pathname);
    if (options.verbose) console.log(`[test-server] ${method} ${url.pathname}`);

    if (method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }

    const body = await readBody(req);
    if (kind === 'control') {
      if (!control) send(req, res, 404, errorPage(404), 'text/html');
      else await handleControl(req, res, url.pathname, body);
      return;
    }

    let root: RequestElement | undefined;
    if (kind === 'sync' || kind === 'recover') {
      try {
        root = parseRequestXml(body);
      } catch (failure) {
        if (!(failure instanceof MalformedXmlError)) throw failure;
      }
    }
    const sessionId = SESSION_PATH.exec(url.pathname)?.[1];
    log.push({
      kind,
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      elements: (root?.children ?? []).map((c) => ({ name: c.name, attributes: c.attributes, text: c.text })),
      sessionId,
    });

    const fault = faults.take(
      kind,
      (root?.children ?? []).map((c) => c.name),
    );
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop) {
      req.socket.destroy();
      return;
    }
    if (fault?.status !== undefined) {
      send(
        req,
        res,
        fault.status,
        fault.body ?? errorPage(fault.status),
        fault.body ? 'text/xml; charset=utf-8' : 'text/html; charset=utf-8',
      );
      return;
    }
    if (fault?.malformed) {
      send(req, res, 200, MALFORMED_REPLY);
      return;
    }

    const query = url.searchParams;
    switch (kind) {
      case 'login':
        await handleLogin(req, res, query);
        return;
      case 'recover':
        handleRecover(req, res, root);
        return;
      case 'sync':
      case 'poll': {
        const session = sessionId ? store.getSession(sessionId) : undefined;
        if (!session || !sessionId) {
          goneAnswer(req, res, store.goneMode(sessionId ?? ''));
          return;
        }
        if (kind === 'sync') await handleSync(req, res, session, root);
        else handlePoll(req, res, sessionId, query);
        return;
      }
      default: {
        for (const r of [...routes].reverse()) {
          const match = r.method === method ? r.pattern.exec(url.pathname) : null;
          if (!match) continue;
          const answer = await r.route(req, match, body);
          sendRaw(req, res, answer);
          return;
        }
        for (const r of defaultRoutes) {
          const match = r.method === method ? r.pattern.exec(url.pathname) : null;
          if (!match) continue;
          const answer = await r.route(match, store);
          sendRaw(req, res, answer);
          return;
        }
        send(req, res, 404, errorPage(404), 'text/html; charset=utf-8');
      }
    }
  }

  const listener = (req: http.IncomingMessage, res: http.ServerResponse) => {
    route(req, res).catch((failure) => {
      console.error('[test-server]', failure);
      send(req, res, 500, errorPage(500), 'text/html; charset=utf-8');
    });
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
  const sockets = new Set<import('node:net').Socket>();
  httpServer.on(options.tls ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  // Sockets whose TLS handshake fails never become secure connections; track them too.
  if (options.tls) {
    httpServer.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
  }

  await new Promise<void>((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (httpServer.address() as AddressInfo).port;
  const scheme = options.tls ? 'https' : 'http';

  const server: TestServer = {
    url: `${scheme}://127.0.0.1:${port}`,
    port,
    tls: !!options.tls,
    certificate,
    store,
    handlers,
    faults,
    log,
    clearLog: () => {
      log.length = 0;
    },
    requests: (kind, elementName) =>
      log.filter((r) => r.kind === kind && (!elementName || r.elements.some((e) => e.name === elementName))),
    addRoute: (method, pattern, route) => {
      routes.push({ method: method.toUpperCase(), pattern, route });
    },
    pushAsync: (sessionOrUser, xml) => store.pushAsync(resolveSessionId(sessionOrUser), xml),
    mail: new MailControl(store),
    currentCode: (userName) => {
      const secret = store.getAccount(userName)?.totpSecret;
      if (!secret) throw new Error(`No one-time-code secret for ${userName}`);
      return totp(secret);
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const release of [...waitingPolls.values()]) release();
        for (const socket of sockets) socket.destroy();
        httpServer.close(() => resolve());
      }),
  };
  return server;
}
