// A stand-in for the desktop shell's page bridge with its two relay commands, made with Node's
// HTTP client and keeping the shell's contract: the body for a 2xx answer, otherwise a
// rejection with exactly "HTTP status <code>"; the client's own error text for failures.
// It trusts the given certificate the way the shell trusts the system's store.

import http from 'node:http';
import https from 'node:https';

export interface RelayCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StandInBridge {
  calls: RelayCall[];
  uninstall(): void;
}

function exchange(
  url: string,
  method: string,
  body: string | null,
  headers: Record<string, string>,
  ca: string | undefined,
): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const lib = target.protocol === 'https:' ? https : http;
    const req = lib.request(
      target,
      { method, headers: { ...headers, 'User-Agent': 'PlenxDesktop/2.0' }, ...(ca ? { ca } : {}) },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const status = res.statusCode ?? 0;
          if (status >= 200 && status < 300) resolve(Buffer.concat(chunks));
          else reject(new Error(`HTTP status ${status}`));
        });
        res.on('error', reject);
      },
    );
    req.on('error', (e) => reject(new Error(e.message)));
    if (body !== null) req.write(body);
    req.end();
  });
}

export function installStandInBridge(ca?: string): StandInBridge {
  const calls: RelayCall[] = [];
  const w = window as unknown as Record<string, unknown>;
  w.__SORVI_INTERNALS__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      const headers: Record<string, string> = {};
      if (typeof args.contentType === 'string') headers['Content-Type'] = args.contentType;
      if (typeof args.cookie === 'string') headers.Cookie = args.cookie;
      const url = String(args.url);
      if (cmd === 'proxy_fetch') {
        const method = String(args.method).toUpperCase();
        const used = ['PUT', 'POST', 'DELETE'].includes(method) ? method : 'GET';
        const body = typeof args.body === 'string' ? args.body : null;
        return (await exchange(url, used, body, headers, ca)).toString('utf8');
      }
      if (cmd === 'proxy_fetch_base64') {
        return (await exchange(url, 'GET', null, headers, ca)).toString('base64');
      }
      throw new Error(`Unknown command: ${cmd}`);
    },
  };
  return {
    calls,
    uninstall: () => {
      delete w.__SORVI_INTERNALS__;
    },
  };
}
