// Mailbox and message operations against the server. The service keeps no message data; its
// only state is which folders are open on the server, so that every part of the interface
// working on a mailbox (mail store, cache sync, labels, composer, calendar and tasks) shares
// one server-side handle per mailbox for the whole session.

import {
  buildMailboxTree,
  buildMimeMessage,
  extractICalendarRequest,
  parseEmailSummary,
  parseFullEmail,
  processMailboxNames,
  type ComposeMessage,
  type Email,
  type EmailBodyContent,
  type ICalendarRequest,
  type TELVOElement,
} from '../engine';
import {
  escapeXml,
  getTELVOClient,
  preparedElement,
  requestContent,
  type RequestBodyEntry,
} from '../session';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import type { MailboxNode } from '../utils/mailboxTypes';
import { getMailboxSort, getMailboxType, getPrefs, isNonMailMailbox } from './prefs';

export interface OpenFolderInfo {
  handle: string;
  mailbox: string;
  uidValidity: number;
  messageCount: number;
  syncID?: string;
}

export type { MailboxNode };

export interface SmimeStatus {
  signed: boolean;
  /** The server checked the signature and reported its signer. */
  verified: boolean;
  encrypted: boolean;
  signerEmail?: string;
  signerName?: string;
  x509Base64?: string;
  digestAlgorithm?: string;
}

/** An opened message with what its S/MIME parts say. */
export type LoadedEmail = EmailBodyContent & { smime?: SmimeStatus };

/** Fields every folder is opened with, in this order. */
export const MAIL_FIELDS = [
  'FLAGS',
  'E-From',
  'E-To',
  'E-Cc',
  'E-Bcc',
  'Subject',
  'INTERNALDATE',
  'SIZE',
  'X-Color',
  'Content-Type',
] as const;

/** Mailbox classes that hold no mail and never appear in the mail tree. */
export const NON_MAIL_CLASSES = [
  'IPF.Contact',
  'IPF.Appointment',
  'IPF.Task',
  'IPF.StickyNote',
  'IPF.Appointment.MeetingPlanner',
];

/** The order of the role mailboxes at the top of the tree; everything else follows by name. */
export const MailboxTypeOrder: Record<string, number> = { inbox: 0, drafts: 1, sent: 2, trash: 3, junk: 4 };

/** The standard mailboxes, by role preference, default name and class, in creation order. */
export const STANDARD_MAILBOXES: ReadonlyArray<{ pref: string; name: string; mailboxClass?: string }> = [
  { pref: 'DraftsBox', name: 'Drafts' },
  { pref: 'SentBox', name: 'Sent Items' },
  { pref: 'TrashBox', name: 'Trash' },
  { pref: 'CalendarBox', name: 'Calendar', mailboxClass: 'IPF.Appointment' },
  { pref: 'ContactsBox', name: 'Contacts', mailboxClass: 'IPF.Contact' },
  { pref: 'NotesBox', name: 'Notes', mailboxClass: 'IPF.StickyNote' },
  { pref: 'TasksBox', name: 'Tasks', mailboxClass: 'IPF.Task' },
];

const RETRY_OPEN_DELAY_MS = 50;

const openFolders = new Map<string, { handle: string; mailbox: string }>();
const folderInfo = new Map<string, OpenFolderInfo>();
const pendingOpens = new Map<string, Promise<OpenFolderInfo>>();
// Counts sign-outs, so an open that was on the wire when the tables were cleared does not
// record its handle for the next session.
let generation = 0;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function attrText(element: TELVOElement, name: string): string | undefined {
  const value = element[name];
  return typeof value === 'string' ? value : undefined;
}

/** A decimal attribute; 0 when absent or not a number. */
function count(element: TELVOElement, ...names: string[]): number {
  for (const name of names) {
    const text = attrText(element, name);
    if (text !== undefined) {
      const n = /^\s*\d+\s*$/.test(text) ? parseInt(text, 10) : NaN;
      return Number.isFinite(n) ? n : 0;
    }
  }
  return 0;
}

function uidBody(uids: ReadonlyArray<string | number>) {
  return getTELVOClient().formRequestBody({
    xmlList: uids.map((uid): RequestBodyEntry => ({ node: 'UID', body: { text: String(uid) } })),
  });
}

function lastPart(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? path;
}

// ---------------------------------------------------------------------------------------------
// The mailbox tree

/**
 * A subscription lookup failed because the server said the mailbox (or its account) does not
 * exist, as opposed to a time-out, a lost connection or any other refusal, after which the
 * subscription must be kept.
 */
function saysMailboxIsGone(failure: unknown): boolean {
  const text = getErrorMessage(failure, '');
  return /unknown (mailbox|account|folder|user)|not found|does not exist|no such/i.test(text);
}

// Deep enough for any tree a person builds; a server that answers every pattern with the
// same folders cannot keep the listing going for ever.
const MAX_MAILBOX_DEPTH = 32;

/** The mailbox elements of every level: "%", "%/%", … while the last level returned any. */
async function listEveryLevel(): Promise<TELVOElement[]> {
  const client = getTELVOClient();
  const all: TELVOElement[] = [];
  let filter = '%';
  for (let depth = 1; depth <= MAX_MAILBOX_DEPTH; depth++) {
    const reply = await client.request('mailboxList', { filter, pureFolder: 'yes' });
    const level = reply.data.filter((e) => e._tagName === 'mailbox');
    if (level.length === 0) break;
    all.push(...level);
    filter += '/%';
  }
  return all;
}

export async function getMailboxes(): Promise<MailboxNode[]> {
  const client = getTELVOClient();
  const prefs = getPrefs();
  const own: MailboxNode[] = [];
  const known = new Set<string>();
  for (const element of await listEveryLevel()) {
    if (element._tagName !== 'mailbox') continue;
    const path = attrText(element, 'mailbox') ?? '';
    const mailboxClass = attrText(element, 'Class') ?? '';
    if (path.startsWith('~') || NON_MAIL_CLASSES.includes(mailboxClass) || isNonMailMailbox(path)) continue;
    const type = getMailboxType(path);
    let name = lastPart(path);
    if (path === 'INBOX' && prefs.InboxDisplay) name = prefs.InboxDisplay;
    else if (type === 'sent' && prefs.OutboxDisplay) name = prefs.OutboxDisplay;
    own.push({
      name,
      path,
      messages: count(element, 'Messages', 'messages'),
      unseen: count(element, 'Unseen', 'unseen'),
      mailboxClass,
      type,
      children: [],
    });
    known.add(path);
  }

  // Mailboxes of other accounts the user subscribed to, grouped by owner in order of appearance.
  const shared = new Map<string, MailboxNode[]>();
  try {
    const subs = await client.request('mailboxSubList');
    const userName = client.getUserName();
    const domain = userName.includes('@') ? userName.slice(userName.indexOf('@') + 1) : '';
    for (const sub of subs.data) {
      if (sub._tagName !== 'mailboxSubscription') continue;
      const listed = attrText(sub, 'mailbox') ?? '';
      if (!listed.startsWith('~') || known.has(listed)) continue;
      const slash = listed.indexOf('/');
      let owner = slash < 0 ? listed.slice(1) : listed.slice(1, slash);
      let path = listed;
      if (!owner) owner = 'unknown';
      else if (!owner.includes('@') && domain) {
        owner = `${owner}@${domain}`;
        path = '~' + owner + (slash < 0 ? '' : listed.slice(slash));
      }
      try {
        const found = await client.request('mailboxList', { filter: path, pureFolder: 'no' });
        for (const element of found.data) {
          if (element._tagName !== 'mailbox') continue;
          const mailboxClass = attrText(element, 'Class') ?? '';
          if (NON_MAIL_CLASSES.includes(mailboxClass)) continue;
          const boxPath = attrText(element, 'mailbox') ?? '';
          if (known.has(boxPath)) continue;
          known.add(boxPath);
          const group = shared.get(owner) ?? [];
          group.push({
            name: lastPart(boxPath),
            path: boxPath,
            messages: count(element, 'Messages'),
            unseen: count(element, 'Unseen'),
            mailboxClass,
            type: 'folder',
            owner,
            children: [],
          });
          shared.set(owner, group);
        }
      } catch (failure) {
        if (!saysMailboxIsGone(failure)) {
          console.warn(
            '[getMailboxes] Subscription lookup failed, keeping it:',
            listed,
            getErrorMessage(failure),
          );
          continue;
        }
        console.warn('[getMailboxes] Subscribed mailbox is gone, removing the subscription:', listed);
        try {
          await client.request('mailboxSubUpdate', {
            requestBody: requestContent(
              preparedElement('mailboxSubscription', [
                ['mailbox', listed],
                ['mode', 'remove'],
              ]),
            ),
          });
        } catch {
          // The subscription simply stays listed; the next listing tries again.
        }
      }
    }
  } catch (failure) {
    console.warn('[getMailboxes] mailboxSubList failed:', getErrorMessage(failure));
  }

  // The engine keeps every key of a node and only adds the nesting.
  const tree: MailboxNode[] = buildMailboxTree(own, MailboxTypeOrder);
  if (shared.size === 0) return tree;
  const owners: MailboxNode[] = [...shared].map(([owner, boxes]) => ({
    name: owner.split('@')[0] ?? owner,
    path: `$shared:${owner}$`,
    messages: 0,
    unseen: boxes.reduce((sum, b) => sum + b.unseen, 0),
    mailboxClass: '',
    type: 'shared-owner',
    owner,
    isOwnerNode: true,
    children: boxes,
  }));
  tree.push({
    name: 'Shared Folders',
    path: '$shared$',
    messages: 0,
    unseen: owners.reduce((sum, o) => sum + o.unseen, 0),
    mailboxClass: '',
    type: 'shared-root',
    isSharedRoot: true,
    children: owners,
  });
  return tree;
}

// ---------------------------------------------------------------------------------------------
// Folders

function isAlreadyOpen(failure: unknown): boolean {
  const text = getErrorMessage(failure, '');
  return text.includes('already been opened') || text.includes('already opened');
}

async function doOpenFolder(mailbox: string): Promise<OpenFolderInfo> {
  const client = getTELVOClient();
  const handle = client.createFolderHandle(mailbox);
  const sort = getMailboxSort(mailbox);
  const attrs = {
    mailbox,
    folder: handle,
    sortField: sort.field || 'INTERNALDATE',
    sortOrder: sort.order || 'desc',
    requestBody: client.formRequestBody({
      xmlList: MAIL_FIELDS.map((field): RequestBodyEntry => ({ node: 'field', body: { text: field } })),
    }),
  };
  let reply;
  try {
    reply = await client.request('folderOpen', attrs);
  } catch (failure) {
    if (!isAlreadyOpen(failure)) throw failure;
    // The handle outlived an earlier session on the server (a resume, for instance).
    try {
      await client.request('folderClose', { folder: handle });
    } catch (closeFailure) {
      console.warn('[openFolder] folderClose before reopening failed:', getErrorMessage(closeFailure));
    }
    await sleep(RETRY_OPEN_DELAY_MS);
    reply = await client.request('folderOpen', attrs);
  }
  const init = reply.data.find((e) => e._tagName === 'folderReport' && e.mode === 'init');
  const info: OpenFolderInfo = {
    handle,
    mailbox,
    uidValidity: init ? count(init, 'UIDValidity') : 0,
    messageCount: init ? count(init, 'messages') : 0,
  };
  const syncID = init ? attrText(init, 'syncID') : undefined;
  if (syncID !== undefined) info.syncID = syncID;
  return info;
}

/** Opens the mailbox's folder once per session; callers asking at the same time share one open. */
export function openFolderWithMeta(mailbox: string): Promise<OpenFolderInfo> {
  const known = folderInfo.get(mailbox);
  if (known && openFolders.has(mailbox)) return Promise.resolve(known);
  const pending = pendingOpens.get(mailbox);
  if (pending) return pending;
  const started = generation;
  const open = doOpenFolder(mailbox)
    .then((info) => {
      if (started === generation) {
        openFolders.set(mailbox, { handle: info.handle, mailbox });
        folderInfo.set(mailbox, info);
      }
      return info;
    })
    .finally(() => {
      if (pendingOpens.get(mailbox) === open) pendingOpens.delete(mailbox);
    });
  pendingOpens.set(mailbox, open);
  return open;
}

export async function getFolderHandle(mailbox: string): Promise<string> {
  return (await openFolderWithMeta(mailbox)).handle;
}

export function getOpenFolderInfo(mailbox: string): OpenFolderInfo | undefined {
  return folderInfo.get(mailbox);
}

export function getOpenFolders(): Map<string, { handle: string; mailbox: string }> {
  return openFolders;
}

export async function closeFolder(mailbox: string): Promise<void> {
  const open = openFolders.get(mailbox);
  if (!open) return;
  await getTELVOClient().request('folderClose', { folder: open.handle });
  openFolders.delete(mailbox);
  folderInfo.delete(mailbox);
}

export function clearOpenFolderCache(): void {
  generation++;
  openFolders.clear();
  folderInfo.clear();
  pendingOpens.clear();
  console.log('[clearFolderCache] Folder cache cleared');
}

registerCleanup('mail', clearOpenFolderCache);

/** After a resume: closes the handles an earlier session of this window may have left open. */
export async function closeStaleSessionHandles(mailboxes: string[]): Promise<void> {
  const client = getTELVOClient();
  let closed = 0;
  for (const mailbox of mailboxes) {
    try {
      await client.request('folderClose', { folder: client.createFolderHandle(mailbox) });
      closed++;
    } catch {
      // Most of them were never open; that is the usual answer.
    }
  }
  if (closed > 0) console.log(`[closeStaleSessionHandles] Closed ${closed} stale folder handles`);
}

// ---------------------------------------------------------------------------------------------
// Messages

export async function fetchEmailList(mailbox: string, from = 0, till = 49): Promise<Email[]> {
  const client = getTELVOClient();
  const folder = await getFolderHandle(mailbox);
  const reply = await client.request('folderBrowse', {
    folder,
    requestBody: client.formRequestBody({ xml: { node: 'index', atts: { from, till } } }),
  });
  const emails: Email[] = [];
  for (const element of reply.data) {
    const email = parseEmailSummary(element, mailbox);
    if (email) emails.push(email);
  }
  return emails;
}

function childrenOf(element: TELVOElement): TELVOElement[] {
  return Array.isArray(element._children) ? element._children : [];
}

function childText(element: TELVOElement, ...names: string[]): string | undefined {
  for (const name of names) {
    const child = childrenOf(element).find((c) => c._tagName === name);
    if (child && typeof child._text === 'string') return child._text;
  }
  return undefined;
}

/** What the reply's S/MIME parts say; undefined for a message that is neither signed nor encrypted. */
export function readSmimeStatus(data: TELVOElement[]): SmimeStatus | undefined {
  const message = data.find((e) => e._tagName === 'folderMessage');
  const email = message && childrenOf(message).find((c) => c._tagName === 'EMail');
  if (!email) return undefined;
  const status: SmimeStatus = { signed: false, verified: false, encrypted: false };
  const walk = (el: TELVOElement) => {
    if (el._tagName === 'MIME') {
      if (el.type === 'multipart' && el.subtype === 'signed') {
        status.signed = true;
        const digest = attrText(el, 'digesterName') ?? attrText(el, 'Type-micalg');
        if (digest !== undefined) status.digestAlgorithm = digest;
      } else if (
        el.type === 'application' &&
        (el.subtype === 'x-pkcs7-mime' || el.subtype === 'pkcs7-mime')
      ) {
        status.encrypted = true;
      }
    } else if (el._tagName === 'SMIMESignature') {
      status.signed = true;
      status.verified = true;
      for (const cert of childrenOf(el).filter((c) => c._tagName === 'x509')) {
        const email = attrText(cert, 'subject');
        if (email !== undefined) status.signerEmail = email;
        const subject = childrenOf(cert).find((c) => c._tagName === 'subject');
        const name = subject && childText(subject, 'cn', 'commonName');
        if (name !== undefined) status.signerName = name;
        const base64 = childText(cert, 'base64');
        if (base64 !== undefined) status.x509Base64 = base64;
      }
    }
    childrenOf(el).forEach(walk);
  };
  walk(email);
  return status.signed || status.encrypted ? status : undefined;
}

export async function getEmail(mailbox: string, uid: string | number): Promise<LoadedEmail> {
  const client = getTELVOClient();
  let folder: string;
  let reply;
  try {
    folder = await getFolderHandle(mailbox);
    reply = await client.request('folderRead', { folder, UID: uid, totalSizeLimit: '10000000' });
  } catch (failure) {
    console.error(`[getEmail] Error fetching ${mailbox}:${uid}:`, getErrorMessage(failure));
    throw failure;
  }
  const email: LoadedEmail = parseFullEmail(reply.data, mailbox, String(uid));
  const smime = readSmimeStatus(reply.data);
  if (smime?.signed && !smime.x509Base64) {
    // The first reading leaves certificates out; ask once more for the signer's.
    try {
      const again = await client.request('folderRead', {
        folder,
        UID: uid,
        x509: 'base64',
        totalSizeLimit: '100000',
      });
      const second = readSmimeStatus(again.data);
      if (second?.x509Base64) smime.x509Base64 = second.x509Base64;
      if (second?.signerEmail) smime.signerEmail = second.signerEmail;
      if (second?.signerName) smime.signerName = second.signerName;
      if (second?.verified) smime.verified = true;
    } catch (failure) {
      console.warn(
        `[getEmail] Could not read the signer certificate of ${mailbox}:${uid}:`,
        getErrorMessage(failure),
      );
    }
  }
  if (smime) email.smime = smime;
  if (Array.isArray(email.attachments)) {
    email.attachments = email.attachments.filter(
      (a) => !a.type.includes('pkcs7-signature') && !a.type.includes('pkcs7-mime'),
    );
  }
  return email;
}

async function markEmails(
  mailbox: string,
  uids: ReadonlyArray<string | number>,
  flags: string,
): Promise<void> {
  const folder = await getFolderHandle(mailbox);
  await getTELVOClient().request('messageMark', { folder, flags, requestBody: uidBody(uids) });
}

/** Puts flags on messages, or takes them off with `remove`: labels, the flagged mark and others. */
export async function setMessageFlags(
  mailbox: string,
  uids: ReadonlyArray<string | number>,
  flags: string,
  remove = false,
): Promise<void> {
  const folder = await getFolderHandle(mailbox);
  await getTELVOClient().request('messageMark', {
    folder,
    flags,
    ...(remove ? { mode: 'delete' } : {}),
    requestBody: uidBody(uids),
  });
}

export function markEmailsRead(mailbox: string, uids: ReadonlyArray<string | number>): Promise<void> {
  return markEmails(mailbox, uids, 'Read');
}

export function markEmailsUnread(mailbox: string, uids: ReadonlyArray<string | number>): Promise<void> {
  return markEmails(mailbox, uids, 'Unread');
}

export async function redirectEmail(
  mailbox: string,
  uid: string | number,
  addresses: string[],
): Promise<void> {
  const client = getTELVOClient();
  const folder = await getFolderHandle(mailbox);
  await client.request('messageRedirect', {
    folder,
    UID: uid,
    requestBody: client.formRequestBody({
      xmlList: addresses.map((address): RequestBodyEntry => ({ node: 'To', body: { text: address } })),
    }),
  });
}

export async function moveEmails(
  mailbox: string,
  target: string,
  uids: ReadonlyArray<string | number>,
): Promise<void> {
  const folder = await getFolderHandle(mailbox);
  await getTELVOClient().request('messageMove', {
    folder,
    targetMailbox: target,
    requestBody: uidBody(uids),
  });
}

/** Moves messages to the trash; in the trash itself they are removed for good. */
export async function deleteEmails(mailbox: string, uids: ReadonlyArray<string | number>): Promise<void> {
  const trash = getPrefs().TrashBox || 'Trash';
  if (mailbox !== trash) {
    await moveEmails(mailbox, trash, uids);
    return;
  }
  await removeEmails(mailbox, uids);
}

/** Removes messages for good, wherever they are. */
export async function removeEmails(mailbox: string, uids: ReadonlyArray<string | number>): Promise<void> {
  const folder = await getFolderHandle(mailbox);
  await getTELVOClient().request('messageRemove', { folder, requestBody: uidBody(uids) });
}

/** The MIME text of a message to send or store. */
export function buildMessageText(record: ComposeMessage): string {
  const boundary = `----=_Part_${Date.now()}_${Math.random().toString(36).slice(2)}`;
  const text = buildMimeMessage(JSON.stringify(record), boundary);
  if (!text) throw new Error('The message could not be built');
  return text;
}

// The MIME text goes into the request as escaped XML text: the server's parser resolves the
// entities, so it receives the message unchanged, and text taken from a received message can
// never close the request element or add elements of its own.
export async function submitMessage(record: ComposeMessage): Promise<void> {
  await getTELVOClient().request('messageSubmit', { body: escapeXml(buildMessageText(record)) });
}

export async function appendDraft(record: ComposeMessage): Promise<void> {
  await getTELVOClient().request('messageAppend', {
    mailbox: getPrefs().DraftsBox || 'Drafts',
    flags: 'Draft',
    body: escapeXml(buildMessageText(record)),
  });
}

export function extractCalendarInvite(message: TELVOElement): ICalendarRequest | undefined {
  return extractICalendarRequest(message);
}

// ---------------------------------------------------------------------------------------------
// Mailboxes

async function mailboxRequest(tag: string, name: string, attrs: Record<string, unknown>): Promise<boolean> {
  try {
    await getTELVOClient().request(name, attrs);
    return true;
  } catch (failure) {
    console.error(`[${tag}] Error:`, getErrorMessage(failure));
    return false;
  }
}

export function mailboxCreate(mailbox: string, mailboxClass?: string): Promise<boolean> {
  return mailboxRequest('mailboxCreate', 'mailboxCreate', {
    mailbox,
    mailboxClass: mailboxClass || undefined,
  });
}

export function mailboxRemove(mailbox: string, withChildren = false): Promise<boolean> {
  return mailboxRequest('mailboxRemove', 'mailboxRemove', {
    mailbox,
    withChildren: withChildren ? 'yes' : undefined,
  });
}

export function mailboxRename(mailbox: string, newName: string): Promise<boolean> {
  return mailboxRequest('mailboxRename', 'mailboxRename', { mailbox, newMailbox: newName });
}

export function emptyMailbox(mailbox?: string): Promise<boolean> {
  return mailboxRequest('emptyMailbox', 'emptyMailbox', {
    mailbox: mailbox || getPrefs().TrashBox || 'Trash',
  });
}

/** Creates the standard mailboxes the account lacks; the main layout awaits it before listing. */
export async function ensureStandardMailboxes(): Promise<void> {
  const client = getTELVOClient();
  const prefs = getPrefs();
  const reply = await client.request('mailboxList', { filter: '%', pureFolder: 'yes' });
  const existing = new Set(JSON.parse(processMailboxNames(JSON.stringify(reply.data))) as string[]);
  for (const standard of STANDARD_MAILBOXES) {
    const name = prefs[standard.pref] || standard.name;
    if (existing.has(name)) continue;
    try {
      await client.request('mailboxCreate', { mailbox: name, mailboxClass: standard.mailboxClass });
    } catch (failure) {
      console.warn('[ensureStandardMailboxes] Failed to create', name, getErrorMessage(failure));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Addresses of message parts

/** The session path of a part of a stored message, for the session's own download road. */
export function messagePartPath(mailbox: string, uid: string, partId: string, filename: string): string {
  return (
    `/Session/${getTELVOClient().getSessionId()}/MIME/` +
    `${encodeURIComponent(mailbox || 'INBOX')}-MM-1/${uid}-${partId}-B/${encodeURIComponent(filename)}`
  );
}

/** Where a part of a stored message is downloaded from (inline images, attachments). */
export function messagePartUrl(mailbox: string, uid: string, partId: string, filename: string): string {
  return getTELVOClient().serverAddress(messagePartPath(mailbox, uid, partId, filename));
}

/** The MIME structure of a stored message (its parts without their text). */
export async function readMessageStructure(mailbox: string, uid: string): Promise<TELVOElement[]> {
  const folder = await getFolderHandle(mailbox);
  const reply = await getTELVOClient().request('folderRead', { folder, UID: uid, totalSizeLimit: '0' });
  return reply.data;
}

/** The raw message text of a stored message. */
export function messageSourceUrl(mailbox: string, uid: string): string {
  const client = getTELVOClient();
  return client.serverAddress(
    `/Session/${client.getSessionId()}/MIME/${encodeURIComponent(mailbox || 'INBOX')}/${uid}-P.txt`,
  );
}
