// The account's file storage on the groupware server, and the server-side HTTP call through
// which the client reaches other web services in the server's name.
//
// One function per operation. Every request goes through the protocol client and every reply
// becomes a record through the engine's response processors; a refusal of the server reaches
// the caller as the protocol client's error, except where a function says otherwise.
//
// Paths: "/" is the top of the user's own storage; "~name/…" is another account's storage.
// Most functions normalise a path (a path beginning with "~" or "/" stays, any other gets a
// leading "/"); `unsubscribe` sends its path as given.

import {
  processACLList,
  processFetchItemAttributes,
  processFileAttributes,
  processFileList,
  processFileRead,
  processHttpCallResponse,
  processListFiles,
  processSharedFolders,
  processSkinFileRead,
} from '../engine';
import {
  escapeXml,
  getTELVOClient,
  preparedElement,
  requestContent,
  type PreparedElement,
  type RequestAttributes,
  type TELVOElement,
} from '../session';
import { getErrorMessage } from '../utils/errors';
import { bytesToBase64 } from './cacheEncoding';

export * from './fileTypes';

export interface FileEntry {
  name: string;
  type: 'directory' | 'file';
  size: number;
  modified: string;
  created?: string | null;
  mimeType?: string | null;
  /** Set by `listFiles`. */
  path?: string;
  isDirectory?: boolean;
  /** Set by `fetchItemAttributes`. */
  isShared?: boolean;
  hasACL?: boolean;
  hasPublicLink?: boolean;
}

export interface FileContent {
  content: string;
  mimeType: string | null;
  size: number;
}

export interface AclEntry {
  user: string;
  rights: string;
  displayRights?: string;
}

export interface FileAttributes {
  isShared: boolean;
  accessPwd: string | null;
  publicUrl: string | null;
  isLocked: boolean;
  lockedBy: string | null;
  lockTime: string | null;
  acl: AclEntry[];
  hasACL?: boolean;
  hasPublicLink?: boolean;
}

export interface SharedFolderNode {
  name: string;
  displayName: string;
  owner: string;
  path: string;
  type: 'sharedOwner' | 'sharedFolder';
  children: SharedFolderNode[];
  expanded: boolean;
  hasChildren: boolean;
  isVirtual?: boolean;
  isDirectory?: boolean;
}

export interface HttpCallResult {
  responseCode: number;
  responseText: string;
  body: string;
}

export interface HttpCallOptions {
  /** Seconds the server waits for the answer. */
  timeout?: number;
  method?: string;
  /** The two halves of the body's media type, for example "application" and "json". */
  contentType?: string;
  contentSubtype?: string;
  body?: string;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

/** A web service reached through the server answered with a failure status. */
export class HttpCallError extends Error {
  constructor(
    readonly responseCode: number,
    readonly responseText: string,
    readonly body: string,
    host: string,
  ) {
    super(`${host} answered HTTP ${responseCode}${responseText ? ' ' + responseText : ''}`);
    this.name = 'HttpCallError';
  }
}

/** The skin whose files are the document templates. */
const TEMPLATE_SKIN = 'plenx';

const PUBLIC_KEY_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const PUBLIC_KEY_LENGTH = 8;

/** The access-list body and the contacts and sharing services escape attribute and text values with this. */
export const escapeXmlValue = escapeXml;

/** A path as the server takes it: "~…" and "/…" as they are, any other with a leading "/". */
export function normalizePath(path: string): string {
  return path.startsWith('~') || path.startsWith('/') ? path : '/' + path;
}

async function send(
  name: string,
  attributes: RequestAttributes = {},
  signal?: AbortSignal,
): Promise<TELVOElement[]> {
  const reply = await getTELVOClient().request(name, attributes, undefined, signal);
  return reply.data;
}

function processed<T>(processor: (elements: string) => string, elements: TELVOElement[]): T {
  return JSON.parse(processor(JSON.stringify(elements))) as T;
}

const flag = (on: boolean | undefined) => (on ? 'yes' : undefined);

/** The content of a "fileWrite": the file as Base64, in one base64 element. */
function fileBody(base64: string): PreparedElement {
  return getTELVOClient().formRequestBody({ xml: { node: 'base64', body: { text: base64 } } });
}

function writeBase64(path: string, base64: string): Promise<TELVOElement[]> {
  return send('fileWrite', {
    fileName: normalizePath(path),
    type: 'binary',
    position: 'new',
    requestBody: fileBody(base64),
  });
}

// ---- the storage's own requests ---------------------------------------------------------

export async function fileList(
  directory = '',
  options: { filter?: string; showHidden?: boolean } = {},
): Promise<FileEntry[]> {
  const data = await send('fileList', {
    directory: directory || undefined,
    filter: options.filter,
    showHidden: flag(options.showHidden),
  });
  return processed<FileEntry[]>(processFileList, data);
}

export async function fileRead(
  fileName: string,
  options: { position?: number; limit?: number; encoding?: string } = {},
): Promise<FileContent> {
  const data = await send('fileRead', {
    fileName,
    position: options.position,
    limit: options.limit,
    encoding: options.encoding,
  });
  return processed<FileContent>(processFileRead, data);
}

/** Stores a file uploaded to the session under a storage name. */
export async function fileStore(
  uploadID: string,
  fileName: string,
  options: { overwrite?: boolean } = {},
): Promise<void> {
  await send('fileStore', { uploadID, fileName, overwrite: flag(options.overwrite) });
}

export async function fileDirCreate(fileName: string): Promise<void> {
  await send('fileDirCreate', { fileName });
}

export async function fileCopy(
  fileName: string,
  newName: string,
  options: { overwrite?: boolean } = {},
): Promise<void> {
  await send('fileCopy', { fileName, newName, overwrite: flag(options.overwrite) });
}

/** A file of a server skin, as Base64 text ("" when the reply holds none). */
export async function skinFileRead(fileName: string, skinName: string): Promise<string> {
  const data = await send('skinFileRead', { fileName, type: 'binary', skinName });
  return processSkinFileRead(JSON.stringify(data));
}

export async function createDocumentFromTemplate(template: string, target: string): Promise<void> {
  const content = await skinFileRead(template, TEMPLATE_SKIN);
  if (!content) throw new Error('Template not found: ' + template);
  await writeBase64(target, content);
}

// ---- the Files view's operations --------------------------------------------------------

function childPath(directory: string, name: string): string {
  return directory === '/' ? '/' + name : directory + '/' + name;
}

const collator = new Intl.Collator(undefined);

export async function listFiles(path = '/'): Promise<FileEntry[]> {
  const directory = path === '/' || path === '' ? undefined : normalizePath(path);
  const data = await send('fileList', { directory });
  const entries = processed<FileEntry[]>(processListFiles, data);
  for (const entry of entries) {
    entry.path ??= childPath(path, entry.name);
    entry.isDirectory = entry.type === 'directory';
  }
  return entries.sort(
    (a, b) => Number(b.isDirectory) - Number(a.isDirectory) || collator.compare(a.name, b.name),
  );
}

/**
 * Marks each entry shared, with an access list or with a public link. One request after the
 * other; an entry whose attributes cannot be read keeps its flags unset.
 */
export async function fetchItemAttributes<T extends FileEntry>(entries: T[]): Promise<T[]> {
  for (const entry of entries) {
    try {
      const data = await send('fileAttrRead', { fileName: normalizePath(entry.path ?? entry.name) });
      Object.assign(
        entry,
        processed<Pick<FileEntry, 'isShared' | 'hasACL' | 'hasPublicLink'>>(processFetchItemAttributes, data),
      );
    } catch (failure) {
      console.warn('[Files] Could not read the attributes of ' + entry.name + ':', getErrorMessage(failure));
    }
  }
  return entries;
}

export async function createDirectory(path: string): Promise<void> {
  await send('fileDirCreate', { fileName: normalizePath(path) });
}

export async function removeItem(path: string): Promise<void> {
  await send('fileRemove', { fileName: normalizePath(path) });
}

export async function renameItem(from: string, to: string): Promise<void> {
  await send('fileRename', { fileName: normalizePath(from), newName: normalizePath(to) });
}

export async function copyItem(from: string, to: string): Promise<void> {
  await send('fileCopy', { fileName: normalizePath(from), newName: normalizePath(to) });
}

/** The session's download address of a stored file; null without a session. */
export function getDownloadUrl(path: string): string | null {
  const client = getTELVOClient();
  const sessionId = client.getSessionId();
  if (!sessionId) return null;
  const withSlash = path.startsWith('/') ? path : '/' + path;
  const encoded = withSlash.split('/').map(encodeURIComponent).join('/');
  return client.serverAddress('/Session/' + sessionId + '/DOWNLOAD' + encoded);
}

export async function uploadFile(
  path: string,
  file: Blob,
  onProgress?: (percent: number) => void,
): Promise<void> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new Error('Failed to read file');
  }
  await writeBase64(path, bytesToBase64(bytes));
  onProgress?.(100);
}

/** The folders other accounts share with us, by owner; an empty list when the server refuses. */
export async function getSharedFolders(): Promise<SharedFolderNode[]> {
  try {
    return processed<SharedFolderNode[]>(processSharedFolders, await send('fileSubList'));
  } catch (failure) {
    console.warn('[Files] Could not list the shared folders:', getErrorMessage(failure));
    return [];
  }
}

// ---- public links -----------------------------------------------------------------------

/** A new public-link key, from the secure random source without bias. */
export function newPublicKey(): string {
  // 248 is the largest multiple of the alphabet's 62 letters below 256: bytes above it are
  // drawn again, so every letter is equally likely.
  const limit = 256 - (256 % PUBLIC_KEY_ALPHABET.length);
  let key = '';
  while (key.length < PUBLIC_KEY_LENGTH) {
    for (const byte of crypto.getRandomValues(new Uint8Array(PUBLIC_KEY_LENGTH * 2))) {
      if (byte < limit && key.length < PUBLIC_KEY_LENGTH)
        key += PUBLIC_KEY_ALPHABET[byte % PUBLIC_KEY_ALPHABET.length];
    }
  }
  return key;
}

export function getPublicUrl(path: string, key: string | null | undefined): string | null {
  const userName = getTELVOClient().getUserName();
  if (!key || !userName) return null;
  // The mail domain serves the public pages of an account named by its address.
  const at = userName.indexOf('@');
  const domain = at >= 0 ? userName.slice(at + 1) : '';
  const origin = domain && domain !== 'localhost' ? 'https://' + domain : window.location.origin;
  const name = path.split('/').at(-1) ?? '';
  return origin + '/~' + userName + '/protected/pwd/' + key + '/' + encodeURIComponent(name);
}

export async function setShared(
  path: string,
  shared: boolean,
): Promise<{ isShared: boolean; key: string | null; publicUrl: string | null }> {
  const key = shared ? newPublicKey() : null;
  const accessPwd = key
    ? preparedElement('accessPwd', [], [preparedElement('key', [], key)])
    : preparedElement('accessPwd');
  await send('fileAttrWrite', { fileName: normalizePath(path), requestBody: requestContent(accessPwd) });
  return { isShared: shared, key, publicUrl: key ? getPublicUrl(path, key) : null };
}

export async function getFileAttributes(path: string): Promise<FileAttributes & { path: string }> {
  const data = await send('fileAttrRead', { fileName: normalizePath(path) });
  const attributes = processed<FileAttributes>(processFileAttributes, data);
  if (attributes.accessPwd) {
    attributes.publicUrl = getPublicUrl(path, attributes.accessPwd);
    attributes.isShared = true;
  }
  for (const entry of attributes.acl) entry.displayRights = formatRightsStr(entry.rights);
  return { path, ...attributes };
}

// ---- locks ------------------------------------------------------------------------------

export async function lockFileItem(path: string, timeout = 3600): Promise<void> {
  await send('fileLock', { fileName: normalizePath(path), timeout });
}

export async function unlockFileItem(path: string): Promise<void> {
  await send('fileUnlock', { fileName: normalizePath(path) });
}

// ---- access lists -----------------------------------------------------------------------

/** The rights letters in words: Read, Write, Admin for "r", "w", "a"; "Custom" for others. */
export function formatRightsStr(rights: string): string {
  if (!rights) return 'None';
  const words = (
    [
      ['r', 'Read'],
      ['w', 'Write'],
      ['a', 'Admin'],
    ] as const
  )
    .filter(([letter]) => rights.includes(letter))
    .map(([, word]) => word);
  return words.length > 0 ? words.join(', ') : 'Custom';
}

export async function getACL(path: string): Promise<AclEntry[]> {
  const data = await send('fileAttrRead', { fileName: normalizePath(path) });
  const acl = (data[0]?._children ?? []).filter((child) => child._tagName === 'ACL');
  const entries = processed<AclEntry[]>(
    processACLList,
    acl.flatMap((element) => element._children ?? []),
  );
  for (const entry of entries) entry.displayRights = formatRightsStr(entry.rights);
  return entries;
}

function writeAcl(path: string, entries: AclEntry[]): Promise<TELVOElement[]> {
  // The whole list is written each time; an empty one needs the delete form, since an empty
  // element would leave the server's list as it was.
  const acl =
    entries.length === 0
      ? preparedElement('ACL', [['mode', 'delete']])
      : preparedElement(
          'ACL',
          [],
          entries.map((entry) => preparedElement('subKey', [['key', entry.user]], entry.rights)),
        );
  return send('fileAttrWrite', { fileName: normalizePath(path), requestBody: requestContent(acl) });
}

export async function setACL(path: string, user: string, rights: string): Promise<void> {
  const entries = (await getACL(path)).filter((entry) => entry.user !== user);
  entries.push({ user, rights });
  console.log('[Files] setACL:', path, user, rights, entries.length);
  await writeAcl(path, entries);
}

export async function removeACL(path: string, user: string): Promise<void> {
  const entries = (await getACL(path)).filter((entry) => entry.user !== user);
  console.log('[Files] removeACL:', path, user, entries.length);
  await writeAcl(path, entries);
}

// ---- subscriptions ----------------------------------------------------------------------

export async function unsubscribe(path: string): Promise<void> {
  await send('fileSubUpdate', { fileName: path, subscription: 'no' });
}

// ---- attachments into the storage -------------------------------------------------------

export async function saveAttachmentToFiles(url: string, targetPath: string): Promise<void> {
  const response = await fetch(url);
  if (!response.ok) throw new Error('Failed to fetch attachment: ' + response.status);
  let base64: string;
  try {
    base64 = bytesToBase64(new Uint8Array(await response.arrayBuffer()));
  } catch {
    throw new Error('Failed to read blob');
  }
  await writeBase64(targetPath, base64);
}

// ---- the server's HTTP call -------------------------------------------------------------

/** The host of an http or https address; anything else is refused before it reaches the server. */
function webHost(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error('Not a web address: ' + url.slice(0, 80));
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
    throw new Error('Only http and https addresses can be retrieved, not ' + parsed.protocol);
  }
  return parsed.host;
}

/**
 * Has the server make an HTTP request on the client's behalf. A status outside 200–299 fails
 * with an `HttpCallError` that carries the answer, so no caller takes an error page for data.
 */
export async function httpCall(url: string, options: HttpCallOptions = {}): Promise<HttpCallResult> {
  const host = webHost(url);
  const content: PreparedElement[] = [];
  if (options.body !== undefined) content.push(preparedElement('body', [], options.body));
  if (options.headers) {
    content.push(
      preparedElement(
        'supplFields',
        [],
        Object.entries(options.headers).map(([name, value]) =>
          preparedElement('field', [['name', name]], value),
        ),
      ),
    );
  }
  const data = await send(
    'retrieveURL',
    {
      url,
      timeout: options.timeout,
      method: options.method,
      'Content-Type': options.contentType,
      'Content-Subtype': options.contentSubtype,
      requestBody: content.length > 0 ? requestContent(...content) : undefined,
    },
    options.signal,
  );
  const result = processed<HttpCallResult>(processHttpCallResponse, data);
  if (result.responseCode < 200 || result.responseCode > 299) {
    throw new HttpCallError(result.responseCode, result.responseText, result.body, host);
  }
  return result;
}

/** The service as one read-only object, for views that load it on demand. */
export const filesService = Object.freeze({
  fileList,
  fileRead,
  fileStore,
  fileDirCreate,
  fileCopy,
  skinFileRead,
  createDocumentFromTemplate,
  listFiles,
  fetchItemAttributes,
  createDirectory,
  removeItem,
  renameItem,
  copyItem,
  getDownloadUrl,
  uploadFile,
  getSharedFolders,
  getPublicUrl,
  setShared,
  getFileAttributes,
  lockFileItem,
  unlockFileItem,
  formatRightsStr,
  getACL,
  setACL,
  removeACL,
  unsubscribe,
  saveAttachmentToFiles,
  httpCall,
});
