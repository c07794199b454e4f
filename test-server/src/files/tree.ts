// The file storage of the accounts: one in-memory tree per account, with file contents, share
// attributes (public-link password, access list), locks and the account's subscriptions to
// folders other accounts share.
//
// Paths: "/a/b" (or "a/b") in the signed-in user's own tree, "~owner/a/b" in another account's.
// Another account's items are reached only with rights its access lists give the user on the
// item or a folder above it: "r" or "l" to read and list, "w" to write, "a" to change the
// attributes. "." and ".." are no names, so no path leaves the tree it names.

import { ProtocolError } from '../protocol';
import type { Account, AccountStore, Session } from '../store';

export interface AclEntry {
  user: string;
  rights: string;
}

export interface FileLock {
  user: string;
  sessionId: string;
  token: string;
  time: Date;
  expires: Date;
}

export interface FileNode {
  name: string;
  kind: 'file' | 'directory';
  content: Buffer<ArrayBufferLike>;
  mimeType?: string;
  children: Map<string, FileNode>;
  created: Date;
  modified: Date;
  /** The public link's password. */
  accessPwd?: string;
  acl: AclEntry[];
  lock?: FileLock;
}

/** What a test seeds for one item: text content, Base64 content, or a folder (null or a path ending in "/"). */
export type FileSeedValue =
  | string
  | null
  | {
      content?: string;
      base64?: string;
      mimeType?: string;
      accessPwd?: string;
      /** User → rights letters. */
      acl?: Record<string, string>;
    };

/** Path → item; folders above an item are made as needed. */
export type FilesSeed = Record<string, FileSeedValue>;

interface FilesData {
  filesSeed?: FilesSeed;
  fileTree?: FileNode;
  fileSubscriptions?: string[];
}

export function newNode(
  name: string,
  kind: FileNode['kind'],
  content: Buffer<ArrayBufferLike> = Buffer.alloc(0),
): FileNode {
  const now = new Date();
  return { name, kind, content, children: new Map(), created: now, modified: now, acl: [] };
}

function dataOf(account: Account): FilesData {
  return account.data as FilesData;
}

/** Splits a path into names; "" and "/" give none. */
export function pathNames(path: string): string[] {
  const names = path.split('/').filter((name) => name !== '');
  for (const name of names) {
    if (name === '.' || name === '..' || name.includes('\0')) throw new ProtocolError('Invalid file name');
  }
  return names;
}

function seedTree(seed: FilesSeed): FileNode {
  const root = newNode('', 'directory');
  for (const [path, value] of Object.entries(seed)) {
    const names = pathNames(path);
    const folder = path.endsWith('/') || value === null;
    let parent = root;
    for (const [i, name] of names.entries()) {
      const last = i === names.length - 1;
      let node = parent.children.get(name);
      if (!node) {
        node = newNode(name, last && !folder ? 'file' : 'directory');
        parent.children.set(name, node);
      }
      parent = node;
    }
    if (value === null || typeof value === 'string') {
      if (typeof value === 'string') parent.content = Buffer.from(value, 'utf8');
      continue;
    }
    if (value.content !== undefined) parent.content = Buffer.from(value.content, 'utf8');
    if (value.base64 !== undefined) parent.content = Buffer.from(value.base64, 'base64');
    parent.mimeType = value.mimeType;
    parent.accessPwd = value.accessPwd;
    parent.acl = Object.entries(value.acl ?? {}).map(([user, rights]) => ({ user, rights }));
  }
  return root;
}

/** The account's tree, built from its seed when first used. */
export function treeOf(account: Account): FileNode {
  const data = dataOf(account);
  data.fileTree ??= seedTree(data.filesSeed ?? {});
  return data.fileTree;
}

export function subscriptionsOf(account: Account): string[] {
  const data = dataOf(account);
  data.fileSubscriptions ??= [];
  return data.fileSubscriptions;
}

/** Who asks: the session's account, and the session for locks. */
export interface Requester {
  store: AccountStore;
  account: Account;
  session: Session;
}

/** Where a path points: the tree's owner, the names inside it, and whether rights must be checked. */
export interface Location {
  owner: Account;
  names: string[];
  foreign: boolean;
}

export function locate(who: Requester, path: string): Location {
  if (!path.startsWith('~')) return { owner: who.account, names: pathNames(path), foreign: false };
  const slash = path.indexOf('/');
  const ownerName = slash < 0 ? path.slice(1) : path.slice(1, slash);
  const owner = who.store.getAccount(ownerName);
  if (!owner) throw new ProtocolError('Unknown account: ' + ownerName);
  const names = pathNames(slash < 0 ? '' : path.slice(slash));
  return { owner, names, foreign: owner !== who.account };
}

/** The nodes from the root down to the named item; shorter when a name is missing. */
function chain(location: Location): FileNode[] {
  const nodes = [treeOf(location.owner)];
  for (const name of location.names) {
    const next = nodes.at(-1)!.children.get(name);
    if (!next) break;
    nodes.push(next);
  }
  return nodes;
}

/** The rights the requester holds at a location: all in the own tree, the access lists' elsewhere. */
function rightsAt(who: Requester, location: Location): string {
  if (!location.foreign) return 'rwla';
  const user = who.account.userName.toLowerCase();
  let rights = '';
  for (const node of chain(location)) {
    for (const entry of node.acl) {
      if (entry.user.toLowerCase() === user || entry.user === 'anyone') rights += entry.rights;
    }
  }
  return rights;
}

export type Access = 'read' | 'write' | 'admin';

export function requireRights(who: Requester, location: Location, access: Access): void {
  const rights = rightsAt(who, location);
  const ok =
    access === 'read'
      ? /[rl]/.test(rights)
      : access === 'write'
        ? rights.includes('w')
        : rights.includes('a');
  if (!ok) throw new ProtocolError('Permission denied');
}

/** The item at a location, or undefined. */
export function find(location: Location): FileNode | undefined {
  const nodes = chain(location);
  return nodes.length === location.names.length + 1 ? nodes.at(-1) : undefined;
}

export function existing(location: Location): FileNode {
  const node = find(location);
  if (!node) throw new ProtocolError('File not found');
  return node;
}

/** The folder that holds the location's item, which must exist. */
export function parentFolder(location: Location): FileNode {
  if (location.names.length === 0) throw new ProtocolError('Invalid file name');
  const parent = find({ ...location, names: location.names.slice(0, -1) });
  if (!parent) throw new ProtocolError('Folder not found');
  if (parent.kind !== 'directory') throw new ProtocolError('Not a folder');
  return parent;
}

export function leafName(location: Location): string {
  return location.names.at(-1) ?? '';
}

function lockAlive(node: FileNode, now = Date.now()): FileLock | undefined {
  if (node.lock && node.lock.expires.getTime() <= now) node.lock = undefined;
  return node.lock;
}

/** The lock on an item, when it is held by another account than the requester's. */
export function foreignLock(who: Requester, node: FileNode): FileLock | undefined {
  const lock = lockAlive(node);
  return lock && lock.user.toLowerCase() !== who.account.userName.toLowerCase() ? lock : undefined;
}

/** Refuses to change an item (or anything inside a folder) that another account holds locked. */
export function requireUnlocked(who: Requester, node: FileNode): void {
  const lock = foreignLock(who, node);
  if (lock) throw new ProtocolError('File is locked by ' + lock.user);
  for (const child of node.children.values()) requireUnlocked(who, child);
}

export function lockState(node: FileNode): FileLock | undefined {
  return lockAlive(node);
}

export function copyNode(node: FileNode, name = node.name): FileNode {
  const copy = newNode(name, node.kind, Buffer.from(node.content));
  copy.mimeType = node.mimeType;
  for (const [childName, child] of node.children) copy.children.set(childName, copyNode(child));
  return copy;
}

export function touch(node: FileNode): void {
  node.modified = new Date();
}

/** A snapshot of a tree for tests: path → content as text (folders end in "/"). */
export function describeTree(node: FileNode, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, child] of [...node.children].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    const path = prefix + '/' + name;
    if (child.kind === 'directory') {
      out[path + '/'] = '';
      Object.assign(out, describeTree(child, path));
    } else {
      out[path] = child.content.toString('utf8');
    }
  }
  return out;
}
