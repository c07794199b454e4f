// Requests the test server and its stand-ins make to other stand-ins: only to http and https
// addresses on this machine, so no test makes anything talk to the outside world. Node's own
// HTTP, not the global fetch: tests run the server inside a page environment whose fetch applies
// a browser's origin rules. Redirects are answered as they come, not followed.

import http from 'node:http';
import https from 'node:https';

const LOCAL_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function isLocalHost(url: URL): boolean {
  return LOCAL_HOSTS.has(url.hostname);
}

export interface LocalAnswer {
  status: number;
  statusText: string;
  body: Buffer;
}

export interface LocalRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Buffer;
  timeoutMs?: number;
}

export function requestLocal(url: URL, request: LocalRequest = {}): Promise<LocalAnswer> {
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return Promise.reject(new Error('Unsupported URL scheme'));
  }
  if (!isLocalHost(url)) return Promise.reject(new Error('Not an address on this machine'));
  const client = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(
      url,
      { method: request.method ?? 'GET', headers: request.headers, timeout: request.timeoutMs ?? 30_000 },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () =>
          resolve({
            status: res.statusCode ?? 0,
            statusText: res.statusMessage ?? '',
            body: Buffer.concat(chunks),
          }),
        );
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error('Timed out')));
    req.on('error', reject);
    req.end(request.body);
  });
}
