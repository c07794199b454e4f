// A stand-in for the web services the groupware server calls on a client's behalf
// ("retrieveURL"): a plain HTTP server on loopback whose answers a test sets route by route,
// and which keeps every request it got. Stand-ins of particular peers (the office document
// bridge, the meeting bridge) are this server with their routes added.

import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import { makeSelfSignedCertificate } from '../tls';

export interface StandInRequest {
  method: string;
  /** Path without the query. */
  path: string;
  query: URLSearchParams;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** The body as received, for peers that send binary data. */
  bytes: Buffer;
}

export interface StandInAnswer {
  status?: number;
  statusText?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

export type StandInHandler = (request: StandInRequest) => StandInAnswer | Promise<StandInAnswer>;

export interface WebStandInOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  /** HTTPS with a self-signed certificate for 127.0.0.1 and localhost. */
  tls?: boolean;
}

export interface WebStandIn {
  /** Base address, e.g. "http://127.0.0.1:40123". */
  url: string;
  /** Every request received, oldest first. */
  requests: StandInRequest[];
  /** Answers requests of a method ("*" for any) and path; a later route for the same request wins. */
  route(method: string, path: string | RegExp, handler: StandInHandler): void;
  /** Forgets the routes and the requests. */
  reset(): void;
  close(): Promise<void>;
}

interface Entry {
  method: string;
  path: string | RegExp;
  handler: StandInHandler;
}

const matches = (entry: Entry, method: string, path: string) =>
  (entry.method === '*' || entry.method === method) &&
  (typeof entry.path === 'string' ? entry.path === path : entry.path.test(path));

export async function startWebStandIn(options: WebStandInOptions = {}): Promise<WebStandIn> {
  const routes: Entry[] = [];
  const requests: StandInRequest[] = [];
  const listener = (req: http.IncomingMessage, res: http.ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const bytes = Buffer.concat(chunks);
      const request: StandInRequest = {
        method: (req.method ?? 'GET').toUpperCase(),
        path: url.pathname,
        query: url.searchParams,
        headers: req.headers,
        body: bytes.toString('utf8'),
        bytes,
      };
      requests.push(request);
      const entry = [...routes].reverse().find((e) => matches(e, request.method, request.path));
      Promise.resolve(
        entry ? entry.handler(request) : { status: 404, statusText: 'Not Found', body: 'Not Found' },
      ).then(
        (answer) => {
          res.writeHead(answer.status ?? 200, answer.statusText, answer.headers);
          res.end(answer.body ?? '');
        },
        () => {
          res.writeHead(500, 'Internal Server Error');
          res.end();
        },
      );
    });
  };
  const server = options.tls
    ? https.createServer(makeSelfSignedCertificate(), listener)
    : http.createServer(listener);
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    url: `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    requests,
    route(method, path, handler) {
      routes.push({ method: method.toUpperCase(), path, handler });
    },
    reset() {
      routes.length = 0;
      requests.length = 0;
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
