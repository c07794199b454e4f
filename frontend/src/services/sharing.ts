// Sharing folders and subscribing to other accounts' folders. Every kind of folder (mail,
// calendars, contacts, tasks, notes) is a server mailbox, shared by granting rights in its
// access-control list; a recipient sees it once subscribed, and may be told by a notification
// message that carries a Subscribe button.

import { getOwnerFromPath } from '../engine';
import {
  getTELVOClient,
  preparedElement,
  requestContent,
  type PreparedElement,
  type TELVOElement,
} from '../session';
import { getPrefs } from './prefs';

export const ACL_PRESET_NAMES = Object.freeze({
  none: 'No Access',
  readOnly: 'Read Only',
  readWrite: 'Read & Write',
  editor: 'Editor',
  full: 'Full Access',
  custom: 'Custom',
});

export interface AclGrant {
  pattern: string;
  rights: string;
}

export interface SharedMailboxRef {
  mailbox: string;
  owner: string;
  folderName: string;
}

export interface SubscribableFolder {
  path: string;
  name: string;
  owner: string;
  mailboxClass: string;
  messages?: number;
  isSubscribed: boolean;
}

/** "~owner/rest" gives its owner; any other path nothing. */
export function getSharedOwner(path: string): string | null {
  return getOwnerFromPath(path);
}

/** "~owner/rest" gives rest, any other path itself. */
export function stripSharedOwner(path: string): string {
  const match = /^~[^/]+\/(.*)$/.exec(path);
  return match ? match[1]! : path;
}

function text(element: TELVOElement, name: string): string {
  const value = element[name];
  return typeof value === 'string' ? value : '';
}

/** An aclElem element as a grant; undefined without a pattern. */
export function aclGrantOf(element: TELVOElement): AclGrant | undefined {
  const pattern = text(element, 'pattern');
  return pattern ? { pattern, rights: element._text ?? '' } : undefined;
}

/** The grants a reply lists, as aclElem data elements or inside a mailboxACL element. */
export function aclGrantsIn(data: readonly TELVOElement[], listName: string): AclGrant[] {
  const grants: AclGrant[] = [];
  for (const element of data) {
    const items =
      element._tagName === 'aclElem'
        ? [element]
        : element._tagName === listName
          ? (element._children ?? [])
          : [];
    for (const item of items) {
      const grant = item._tagName === 'aclElem' ? aclGrantOf(item) : undefined;
      if (grant) grants.push(grant);
    }
  }
  return grants;
}

export async function getMailboxACL(mailbox: string): Promise<AclGrant[]> {
  const reply = await getTELVOClient().request('mailboxACLList', { mailbox });
  return aclGrantsIn(reply.data, 'mailboxACL');
}

export async function setMailboxACL(mailbox: string, pattern: string, rights: string): Promise<void> {
  await getTELVOClient().request('mailboxACLUpdate', {
    mailbox,
    requestBody: requestContent(preparedElement('aclElem', [['pattern', pattern]], rights)),
  });
}

export async function removeMailboxACL(mailbox: string, pattern: string): Promise<void> {
  await setMailboxACL(mailbox, pattern, '');
}

export async function shareMailbox(
  mailbox: string,
  identity: string,
  rights: string,
  notify = false,
): Promise<void> {
  await setMailboxACL(mailbox, identity, rights);
  if (notify && rights) await sendShareNotification(mailbox, identity);
}

/** The direct children of a mailbox. */
export async function listChildMailboxes(mailbox: string): Promise<string[]> {
  const reply = await getTELVOClient().request('mailboxList', { filter: mailbox + '/%' });
  return reply.data
    .filter((e) => e._tagName === 'mailbox')
    .map((e) => text(e, 'mailbox'))
    .filter(Boolean);
}

export async function getMailboxSubscriptions(): Promise<SharedMailboxRef[]> {
  const reply = await getTELVOClient().request('mailboxSubList', { filter: '~*/%' });
  const refs: SharedMailboxRef[] = [];
  for (const element of reply.data) {
    if (element._tagName !== 'mailboxSubscription') continue;
    const mailbox = text(element, 'mailbox');
    const owner = getSharedOwner(mailbox);
    if (owner) refs.push({ mailbox, owner, folderName: stripSharedOwner(mailbox) });
  }
  return refs;
}

async function updateSubscription(mailbox: string, mode: 'add' | 'remove'): Promise<void> {
  await getTELVOClient().request('mailboxSubUpdate', {
    requestBody: requestContent(
      preparedElement('mailboxSubscription', [
        ['mailbox', mailbox],
        ['mode', mode],
      ]),
    ),
  });
}

export function subscribeToMailbox(mailbox: string): Promise<void> {
  return updateSubscription(mailbox, 'add');
}

export function unsubscribeFromMailbox(mailbox: string): Promise<void> {
  return updateSubscription(mailbox, 'remove');
}

export async function subscribeToFile(path: string): Promise<void> {
  await getTELVOClient().request('fileSubUpdate', {
    requestBody: requestContent(
      preparedElement('fileSubscription', [
        ['fileName', path],
        ['mode', 'add'],
      ]),
    ),
  });
}

/** The owner's mailboxes this account may subscribe to, of one class when one is given. */
export async function findSharedMailboxes(
  owner: string,
  mailboxClass?: string,
): Promise<SubscribableFolder[]> {
  const [reply, subscriptions] = await Promise.all([
    getTELVOClient().request('mailboxList', { filter: '~' + owner + '/*' }),
    getMailboxSubscriptions(),
  ]);
  const subscribed = new Set(subscriptions.map((s) => s.mailbox));
  const folders: SubscribableFolder[] = [];
  for (const element of reply.data) {
    if (element._tagName !== 'mailbox') continue;
    const path = text(element, 'mailbox');
    const kind = text(element, 'Class');
    if (!path || (mailboxClass && kind !== mailboxClass)) continue;
    const count = text(element, 'Messages');
    folders.push({
      path,
      name: stripSharedOwner(path),
      owner,
      mailboxClass: kind,
      messages: /^\d+$/.test(count) ? Number.parseInt(count, 10) : undefined,
      isSubscribed: subscribed.has(path),
    });
  }
  return folders;
}

// ---- share notifications ---------------------------------------------------------------

function accountOwner(): string {
  return getTELVOClient().getUserName() || getPrefs().AccountName || '';
}

function lastPart(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] || path;
}

/** The notification message: a text part and the part the recipient's Subscribe button reads. */
function notificationMessage(
  owner: string,
  recipient: string,
  name: string,
  html: string,
  syncRequest: PreparedElement,
): PreparedElement {
  const el = preparedElement;
  return el(
    'EMail',
    [],
    [
      el('X-Autogenerated', [], 'sharing notification'),
      el('From', [], owner),
      el('Subject', [], 'Access Control List: ' + name),
      el('To', [], recipient),
      el(
        'MIME',
        [
          ['type', 'multipart'],
          ['subtype', 'mixed'],
        ],
        [
          el(
            'MIME',
            [
              ['type', 'text'],
              ['subtype', 'html'],
              ['charset', 'utf-8'],
            ],
            html,
          ),
          el(
            'MIME',
            [
              ['type', 'application'],
              ['subtype', 'plenx+xml'],
              ['disposition', 'inline'],
              ['charset', 'utf-8'],
            ],
            [syncRequest],
          ),
        ],
      ),
    ],
  );
}

async function submit(message: PreparedElement): Promise<void> {
  await getTELVOClient().request('messageSubmit', { requestBody: requestContent(message) });
}

export async function sendShareNotification(mailbox: string, recipient: string): Promise<void> {
  const owner = accountOwner();
  if (!owner) {
    console.warn('[Sharing] Cannot send notification: no account name');
    return;
  }
  const name = lastPart(mailbox);
  const shared = '~' + owner + '/' + mailbox;
  const html = `${owner} has granted you access to ${mailbox} mailbox. To view the ${shared} click on the Subscribe button above`;
  const el = preparedElement;
  const syncRequest = el(
    'syncRequest',
    [],
    [el('title', [], 'Subscribe: ' + name), el('request', [], 'mailboxSubscribe'), el('params', [], shared)],
  );
  await submit(notificationMessage(owner, recipient, name, html, syncRequest));
}

export async function sendFileShareNotification(path: string, recipient: string): Promise<void> {
  const owner = accountOwner();
  if (!owner) {
    console.warn('[Sharing] Cannot send file notification: no account name');
    return;
  }
  const name = lastPart(path);
  const shared = '~' + owner + '/' + path;
  const html = `${owner} has granted you access to their file(s). To view the ${shared} click on the Subscribe button above`;
  const el = preparedElement;
  const syncRequest = el(
    'syncRequest',
    [],
    [
      el('title', [], 'Subscribe: ' + name),
      el('titleId', [['id', 'SubscribeButton']], 'SubscribeButton : ' + name),
      el('request', [], 'filesSubscribe'),
      el('params', [], shared),
    ],
  );
  await submit(notificationMessage(owner, recipient, name, html, syncRequest));
}
