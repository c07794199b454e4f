// The file-storage vocabulary: listing, reading and writing files, folders, copies and
// renames, share attributes, locks, subscriptions to other accounts' shared folders, the
// server skins' files, downloads, and "retrieveURL", by which the server makes an HTTP request
// on the client's behalf.
//
// The storage is the per-account tree of ../files/tree.ts. Locks belong to the account that
// took them: another account can neither change a locked item nor unlock it. "retrieveURL"
// reaches only http and https addresses on this machine (the stand-ins of
// ../standins/web.ts), so no test can make the server talk to the outside world.

import { randomBytes } from 'node:crypto';
import { ControlError, ProtocolError, type RequestContext } from '../protocol';
import {
  copyNode,
  describeTree,
  existing,
  find,
  foreignLock,
  leafName,
  locate,
  lockState,
  newNode,
  parentFolder,
  requireRights,
  requireUnlocked,
  subscriptionsOf,
  touch,
  treeOf,
  type FileNode,
  type FilesSeed,
  type Location,
  type Requester,
} from '../files/tree';
import { protocolDate } from '../mail/render';
import { isLocalHost, requestLocal, type LocalAnswer } from '../localHttp';
import { uploadsOf } from '../mail/uploads';
import { errorPage } from '../reply';
import { registerControl, registerHandler, registerRoute } from '../routes';
import type { AccountStore } from '../store';
import { xmlElement, type RequestElement } from '../xml';

const requester = ({ store, account, session }: RequestContext): Requester => ({ store, account, session });

function required(element: RequestElement, name: string): string {
  const value = element.attr(name);
  if (value === undefined || value === '') throw new ProtocolError(`Missing ${name}`);
  return value;
}

const yes = (value: string | undefined) => value === 'yes';

/** The location of a request attribute, checked for the access the request needs. */
function place(ctx: RequestContext, name: string, access: 'read' | 'write' | 'admin'): Location {
  const location = locate(requester(ctx), required(ctx.element, name));
  requireRights(requester(ctx), location, access);
  return location;
}

function writeContent(
  ctx: RequestContext,
  location: Location,
  content: Buffer<ArrayBufferLike>,
  position: string | undefined,
) {
  const parent = parentFolder(location);
  const name = leafName(location);
  const node = parent.children.get(name);
  if (node?.kind === 'directory') throw new ProtocolError('Is a folder');
  if (node) requireUnlocked(requester(ctx), node);
  if (position === 'new' && node) throw new ProtocolError('File already exists');
  if (!node) {
    parent.children.set(name, newNode(name, 'file', content));
    touch(parent);
    return;
  }
  if (position === 'append') {
    node.content = Buffer.concat([node.content, content]);
  } else if (position !== undefined && /^\d+$/.test(position)) {
    const at = Number(position);
    const before = node.content.subarray(0, Math.min(at, node.content.length));
    const gap = Buffer.alloc(Math.max(0, at - node.content.length));
    node.content = Buffer.concat([before, gap, content, node.content.subarray(at + content.length)]);
  } else {
    node.content = content;
  }
  touch(node);
}

/** Puts a node at a location, replacing what is there only when allowed. */
function putNode(ctx: RequestContext, location: Location, node: FileNode, overwrite: boolean): void {
  const parent = parentFolder(location);
  const name = leafName(location);
  const there = parent.children.get(name);
  if (there) {
    if (!overwrite) throw new ProtocolError('File already exists');
    requireUnlocked(requester(ctx), there);
  }
  node.name = name;
  parent.children.set(name, node);
  touch(parent);
}

function isInside(inner: Location, outer: Location): boolean {
  return (
    inner.owner === outer.owner &&
    inner.names.length >= outer.names.length &&
    outer.names.every((name, i) => inner.names[i] === name)
  );
}

// A name pattern of "*" and "?", case-insensitive, as the server's listings take it.
function nameFilter(pattern: string | undefined): (name: string) => boolean {
  if (!pattern) return () => true;
  const source = pattern
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.');
  const re = new RegExp('^' + source + '$', 'i');
  return (name) => re.test(name);
}

function entryElement(id: string, node: FileNode): string {
  return xmlElement(node.kind === 'directory' ? 'directory' : 'file', {
    id,
    fileName: node.name,
    size: node.kind === 'file' ? node.content.length : 0,
    timeModified: protocolDate(node.modified),
    created: protocolDate(node.created),
    mimeType: node.mimeType,
  });
}

registerHandler('fileList', (ctx) => {
  const location = locate(requester(ctx), ctx.element.attr('directory') ?? '');
  requireRights(requester(ctx), location, 'read');
  const folder = existing(location);
  if (folder.kind !== 'directory') throw new ProtocolError('Not a folder');
  const wanted = nameFilter(ctx.element.attr('filter'));
  const hidden = yes(ctx.element.attr('showHidden'));
  return [...folder.children.values()]
    .filter((node) => (hidden || !node.name.startsWith('.')) && wanted(node.name))
    .map((node) => entryElement(ctx.id, node));
});

registerHandler('fileRead', (ctx) => {
  const location = place(ctx, 'fileName', 'read');
  const node = existing(location);
  if (node.kind !== 'file') throw new ProtocolError('Is a folder');
  const position = Number(ctx.element.attr('position') ?? '0') || 0;
  const limit = ctx.element.attr('limit');
  const slice = node.content.subarray(
    position,
    limit === undefined ? undefined : position + (Number(limit) || 0),
  );
  const base64 = ctx.element.attr('encoding') === 'base64' || ctx.element.attr('type') === 'binary';
  return xmlElement(
    'fileData',
    { id: ctx.id, fileName: leafName(location), size: node.content.length, mimeType: node.mimeType },
    base64 ? slice.toString('base64') : slice.toString('utf8'),
  );
});

registerHandler('fileWrite', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  const encoded = ctx.element.children.find((c) => c.name === 'base64');
  const content = encoded
    ? Buffer.from(encoded.text.replace(/\s+/g, ''), 'base64')
    : Buffer.from(ctx.element.text, 'utf8');
  writeContent(ctx, location, content, ctx.element.attr('position'));
});

registerHandler('fileStore', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  const uploadID = ctx.element.attr('uploadID') ?? '';
  const upload = uploadsOf(ctx.session).get(uploadID);
  if (!upload) throw new ProtocolError('Unknown upload: ' + uploadID);
  const node = newNode(leafName(location), 'file', Buffer.from(upload.data));
  node.mimeType = upload.type || undefined;
  putNode(ctx, location, node, yes(ctx.element.attr('overwrite')));
});

registerHandler('fileDirCreate', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  putNode(ctx, location, newNode(leafName(location), 'directory'), false);
});

registerHandler('fileCopy', (ctx) => {
  const from = place(ctx, 'fileName', 'read');
  const to = place(ctx, 'newName', 'write');
  const source = existing(from);
  if (source.kind === 'directory' && isInside(to, from))
    throw new ProtocolError('Cannot copy a folder into itself');
  putNode(ctx, to, copyNode(source), yes(ctx.element.attr('overwrite')));
});

registerHandler('fileRename', (ctx) => {
  const from = place(ctx, 'fileName', 'write');
  const to = place(ctx, 'newName', 'write');
  const source = existing(from);
  if (from.names.length === 0) throw new ProtocolError('Invalid file name');
  if (isInside(to, from)) throw new ProtocolError('Cannot move a folder into itself');
  requireUnlocked(requester(ctx), source);
  const oldParent = parentFolder(from);
  putNode(ctx, to, source, false);
  oldParent.children.delete(leafName(from));
  touch(oldParent);
});

registerHandler('fileRemove', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  const node = existing(location);
  if (location.names.length === 0) throw new ProtocolError('Invalid file name');
  requireUnlocked(requester(ctx), node);
  const parent = parentFolder(location);
  parent.children.delete(leafName(location));
  touch(parent);
});

function attributeElements(node: FileNode): string[] {
  const out: string[] = [];
  if (node.accessPwd) out.push(xmlElement('accessPwd', {}, node.accessPwd));
  if (node.acl.length > 0) {
    out.push(
      xmlElement(
        'ACL',
        {},
        node.acl.map((e) => xmlElement('subKey', { key: e.user }, e.rights)),
      ),
    );
  }
  const lock = lockState(node);
  if (lock) {
    out.push(
      xmlElement('locks', {}, [xmlElement('lock', { user: lock.user, time: protocolDate(lock.time) })]),
    );
  }
  return out;
}

registerHandler('fileAttrRead', (ctx) => {
  const location = place(ctx, 'fileName', 'read');
  const node = existing(location);
  return xmlElement(
    'fileAttrRead',
    { id: ctx.id, fileName: ctx.element.attr('fileName') },
    attributeElements(node),
  );
});

registerHandler('fileAttrWrite', (ctx) => {
  const location = place(ctx, 'fileName', 'admin');
  const node = existing(location);
  for (const child of ctx.element.children) {
    if (child.name === 'accessPwd') {
      const key = (child.children.find((c) => c.name === 'key')?.text ?? child.text).trim();
      node.accessPwd = key || undefined;
    } else if (child.name === 'ACL') {
      node.acl =
        child.attr('mode') === 'delete'
          ? []
          : child.children
              .filter((c) => c.name === 'subKey' && c.attr('key'))
              .map((c) => ({ user: c.attr('key')!, rights: c.text.trim() }));
    }
  }
});

registerHandler('fileLock', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  const node = existing(location);
  const held = foreignLock(requester(ctx), node);
  if (held) throw new ProtocolError('File is locked by ' + held.user);
  const timeout = Math.max(1, Number(ctx.element.attr('timeout') ?? '3600') || 3600);
  const now = new Date();
  node.lock = {
    user: ctx.account.userName,
    sessionId: ctx.session.urlID,
    token: randomBytes(8).toString('hex'),
    time: now,
    expires: new Date(now.getTime() + timeout * 1000),
  };
  return xmlElement('fileLock', {
    id: ctx.id,
    fileName: ctx.element.attr('fileName'),
    lockToken: node.lock.token,
    expires: protocolDate(node.lock.expires),
  });
});

registerHandler('fileUnlock', (ctx) => {
  const location = place(ctx, 'fileName', 'write');
  const node = existing(location);
  const held = foreignLock(requester(ctx), node);
  if (held) throw new ProtocolError('File is locked by ' + held.user);
  node.lock = undefined;
});

registerHandler('fileSubList', (ctx) =>
  subscriptionsOf(ctx.account).map((fileName) => xmlElement('fileSubscription', { id: ctx.id, fileName })),
);

function subscribe(ctx: RequestContext, fileName: string, on: boolean): void {
  const list = subscriptionsOf(ctx.account);
  const at = list.indexOf(fileName);
  if (!on) {
    if (at >= 0) list.splice(at, 1);
    return;
  }
  if (!fileName.startsWith('~')) throw new ProtocolError('Only other accounts’ folders can be subscribed to');
  locate(requester(ctx), fileName);
  if (at < 0) list.push(fileName);
}

registerHandler('fileSubUpdate', (ctx) => {
  const fileName = ctx.element.attr('fileName');
  if (fileName !== undefined) subscribe(ctx, fileName, ctx.element.attr('subscription') !== 'no');
  for (const child of ctx.element.children.filter((c) => c.name === 'fileSubscription')) {
    subscribe(
      ctx,
      required(child, 'fileName'),
      child.attr('mode') !== 'remove' && child.attr('mode') !== 'delete',
    );
  }
});

// ---- server skins ------------------------------------------------------------------------

const skins = new WeakMap<AccountStore, Map<string, Map<string, Buffer>>>();

// Stand-in templates: the bytes only name what they stand for; no office program reads them.
const STAND_IN_TEMPLATES = [
  'documenttemplate_text.docx',
  'documenttemplate_spreadsheet.xlsx',
  'documenttemplate_presentation.pptx',
];

function skinsOf(store: AccountStore): Map<string, Map<string, Buffer>> {
  let map = skins.get(store);
  if (!map) {
    map = new Map([
      ['plenx', new Map(STAND_IN_TEMPLATES.map((name) => [name, Buffer.from('stand-in ' + name)]))],
    ]);
    skins.set(store, map);
  }
  return map;
}

registerHandler('skinFileRead', (ctx) => {
  const skin = skinsOf(ctx.store).get(ctx.element.attr('skinName') ?? '');
  const content = skin?.get(required(ctx.element, 'fileName'));
  if (!content) throw new ProtocolError('File not found');
  return xmlElement('skinFile', { id: ctx.id }, [xmlElement('base64', {}, content.toString('base64'))]);
});

// ---- the server's HTTP call --------------------------------------------------------------

registerHandler('retrieveURL', async (ctx) => {
  let url: URL;
  try {
    url = new URL(required(ctx.element, 'url'));
  } catch {
    throw new ProtocolError('Invalid URL');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    throw new ProtocolError('Unsupported URL scheme');
  if (!isLocalHost(url)) throw new ProtocolError('The test server retrieves only local addresses');
  const headers: Record<string, string> = {};
  const fields = ctx.element.children.find((c) => c.name === 'supplFields');
  for (const field of fields?.children ?? []) {
    if (field.name === 'field' && field.attr('name')) headers[field.attr('name')!] = field.text;
  }
  const type = ctx.element.attr('Content-Type');
  if (type) headers['Content-Type'] = type + '/' + (ctx.element.attr('Content-Subtype') ?? 'octet-stream');
  const body = ctx.element.children.find((c) => c.name === 'body')?.text;
  const timeout = Number(ctx.element.attr('timeout') ?? '30') || 30;
  const method = ctx.element.attr('method') ?? (body !== undefined ? 'POST' : 'GET');
  let response: LocalAnswer;
  try {
    response = await requestLocal(url, {
      method,
      headers,
      body: method === 'GET' || method === 'HEAD' ? undefined : body,
      timeoutMs: timeout * 1000,
    });
  } catch (failure) {
    throw new ProtocolError(
      'Connection failed: ' + (failure instanceof Error ? failure.message : String(failure)),
    );
  }
  return xmlElement(
    'retrievedURL',
    { id: ctx.id, responseCode: response.status, responseText: response.statusText },
    [xmlElement('base64', {}, response.body.toString('base64'))],
  );
});

// ---- downloads ---------------------------------------------------------------------------

registerRoute(
  'GET',
  /^\/Session\/([^/]+)\/DOWNLOAD(\/.*)$/,
  ({ match, store }) => {
    const session = store.getSession(match[1]!);
    const account = session && store.getAccount(session.userName);
    if (!session || !account) return errorPage(404);
    let path: string;
    try {
      path = match[2]!.split('/').map(decodeURIComponent).join('/');
    } catch {
      return errorPage(400);
    }
    if (path.startsWith('/~')) path = path.slice(1);
    const who = { store, account, session };
    try {
      const location = locate(who, path);
      requireRights(who, location, 'read');
      const node = find(location);
      if (!node || node.kind !== 'file') return errorPage(404);
      return {
        status: 200,
        headers: { 'Content-Type': node.mimeType ?? 'application/octet-stream' },
        body: node.content,
      };
    } catch {
      return errorPage(403);
    }
  },
  { session: true },
);

// ---- control -----------------------------------------------------------------------------

function accountFor(store: AccountStore, userName: string | undefined) {
  const account = userName ? store.getAccount(userName) : undefined;
  if (!account) throw new ControlError(404, 'No such account');
  return account;
}

/** The account's files as path → text, folders ending in "/". */
registerControl('GET', 'files/:user', ({ params, store }) =>
  describeTree(treeOf(accountFor(store, params.user))),
);

/** Replaces the account's files with a seed. */
registerControl('PUT', 'files/:user', ({ params, input, store }) => {
  const account = accountFor(store, params.user);
  const data = account.data as { filesSeed?: FilesSeed; fileTree?: unknown };
  data.filesSeed = (input.files ?? {}) as FilesSeed;
  delete data.fileTree;
  return { ok: true };
});

/** Puts a file into a server skin. */
registerControl('PUT', 'skins/:skin/*file', ({ params, input, store }) => {
  const skins = skinsOf(store);
  if (!skins.has(params.skin!)) skins.set(params.skin!, new Map());
  skins.get(params.skin!)!.set(params.file!, Buffer.from(String(input.base64 ?? ''), 'base64'));
  return { ok: true };
});
