// A stand-in for the WOPI bridge between the office document server and the groupware server:
//
//   POST /register        {username, password} → {token}; the credentials are checked against
//                         the test server's accounts and never logged
//   POST /unregister      {token} → the token is forgotten
//   POST /convert-to-pdf  {html} → {pdf: Base64 of a PDF of the page's text}, or {error}
//   WOPI at /wopi/files/<percent-encoded storage path>, with ?access_token=<token>:
//     GET  …             CheckFileInfo
//     GET  …/contents    GetFile
//     POST …/contents    PutFile (X-WOPI-Override: PUT)
//
// Only a token this bridge handed out opens a document, and only in the storage of the account
// that registered it. The documents are the test server's in-memory storage itself.

import { randomBytes } from 'node:crypto';
import {
  existing,
  find,
  leafName,
  locate,
  newNode,
  parentFolder,
  requireRights,
  requireUnlocked,
  touch,
  type Requester,
} from '../files/tree';
import { jsonAnswer as json } from '../reply';
import type { AccountStore, Session } from '../store';
import { htmlToPdf } from './pdf';
import { startWebStandIn, type StandInAnswer, type StandInRequest, type WebStandIn } from './web';

export const WOPI_FILES_PATH = '/wopi/files';

export interface WopiBridgeStandIn {
  web: WebStandIn;
  /** The bridge's address, as the groupware server's HTTP call reaches it. */
  url: string;
  /** Where the office document server reaches the documents: url + "/wopi/files". */
  wopiSourceBase: string;
  /** Token → account name, of the registrations in force. */
  tokens: Map<string, string>;
  close(): Promise<void>;
}

function bodyOf(request: StandInRequest): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(request.body);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

// The bridge acts for an account without one of its sessions, so it never becomes the
// account's "newest session" that tests push events to.
function bridgeSession(userName: string): Session {
  const now = Date.now();
  return {
    urlID: 'wopi-bridge',
    userName,
    confirmed: true,
    options: {},
    queue: [],
    seq: 0,
    inline: [],
    createdAt: now,
    lastSeen: now,
  };
}

export async function startWopiBridge(
  store: AccountStore,
  options: { port?: number } = {},
): Promise<WopiBridgeStandIn> {
  const web = await startWebStandIn({ port: options.port });
  const tokens = new Map<string, string>();

  web.route('POST', '/register', (request) => {
    const body = bodyOf(request);
    const username = typeof body?.username === 'string' ? body.username : '';
    const password = typeof body?.password === 'string' ? body.password : '';
    if (!username || !password) return json(400, { error: 'username and password are required' });
    const account = store.authenticate(username, password);
    if (!account) return json(401, { error: 'Invalid credentials' });
    const token = randomBytes(24).toString('hex');
    tokens.set(token, account.userName);
    return json(200, { token });
  });

  web.route('POST', '/unregister', (request) => {
    const token = bodyOf(request)?.token;
    if (typeof token === 'string') tokens.delete(token);
    return json(200, { ok: true });
  });

  web.route('POST', '/convert-to-pdf', (request) => {
    const html = bodyOf(request)?.html;
    if (typeof html !== 'string') return json(400, { error: 'html is required' });
    return json(200, { pdf: htmlToPdf(html).toString('base64') });
  });

  web.route('*', new RegExp(`^${WOPI_FILES_PATH}/[^/]+(/contents)?$`), (request) => {
    const token = request.query.get('access_token') ?? '';
    const userName = tokens.get(token);
    const account = userName ? store.getAccount(userName) : undefined;
    if (!account) return json(401, { error: 'Invalid access token' });
    const rest = request.path.slice(WOPI_FILES_PATH.length + 1);
    const contents = rest.endsWith('/contents');
    let path: string;
    try {
      path = decodeURIComponent(contents ? rest.slice(0, -'/contents'.length) : rest);
    } catch {
      return json(400, { error: 'Bad file path' });
    }
    const who: Requester = { store, account, session: bridgeSession(account.userName) };
    try {
      return wopiCall(who, request, path, contents);
    } catch (failure) {
      return json(404, { error: failure instanceof Error ? failure.message : String(failure) });
    }
  });

  return {
    web,
    url: web.url,
    wopiSourceBase: web.url + WOPI_FILES_PATH,
    tokens,
    close: () => web.close(),
  };
}

function wopiCall(who: Requester, request: StandInRequest, path: string, contents: boolean): StandInAnswer {
  const location = locate(who, path);
  if (!contents) {
    if (request.method !== 'GET') return json(405, { error: 'Method not allowed' });
    requireRights(who, location, 'read');
    const node = find(location);
    const name = path.split('/').filter(Boolean).at(-1) ?? path;
    return json(200, {
      BaseFileName: name,
      Size: node?.kind === 'file' ? node.content.length : 0,
      OwnerId: who.account.userName,
      UserId: who.account.userName,
      UserFriendlyName: who.account.realName || who.account.userName,
      UserCanWrite: true,
      UserCanNotWriteRelative: true,
      SupportsLocks: false,
      SupportsUpdate: true,
      DisablePrint: false,
      DisableExport: false,
      DisableCopy: false,
    });
  }
  if (request.method === 'GET') {
    requireRights(who, location, 'read');
    const node = find(location);
    if (!node || node.kind !== 'file') return json(404, { error: 'File not found' });
    return {
      status: 200,
      headers: { 'Content-Type': 'application/octet-stream', 'X-WOPI-ItemVersion': '1' },
      body: node.content,
    };
  }
  if (request.method === 'POST' && String(request.headers['x-wopi-override'] ?? '').toUpperCase() === 'PUT') {
    requireRights(who, location, 'write');
    const parent = parentFolder(location);
    const name = leafName(location);
    const node = parent.children.get(name);
    if (node?.kind === 'directory') return json(409, { error: 'Is a folder' });
    if (node) {
      requireUnlocked(who, node);
      node.content = Buffer.from(request.bytes);
      touch(node);
    } else {
      parent.children.set(name, newNode(name, 'file', Buffer.from(request.bytes)));
      touch(parent);
    }
    existing(location);
    return json(200, { LastModifiedTime: new Date().toUTCString() });
  }
  return json(501, { error: 'Unknown WOPI call' });
}
