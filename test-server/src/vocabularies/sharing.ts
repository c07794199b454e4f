// The sharing vocabulary: mailbox access-control lists and the
// "accessrights" task program (what the account shares and is shared, revoking, send-as
// delegation and whether the second factor is demanded at sign-in).
//
// File shares live in `data.fileShares` ({path, identity, rights}), the send-as delegates in
// `data.sendAs`; file subscriptions are the file storage's own.

import { subscriptionsOf } from '../files/tree';
import { MailService, accountAddress, mailOf, type Mailbox } from '../mail/model';
import { ProtocolError, type RequestContext } from '../protocol';
import { registerHandler } from '../routes';
import type { Account, AccountStore } from '../store';
import { xmlElement } from '../xml';
import { applyAclUpdate, accountDataOf } from './account';
import { prefsOf } from './prefs';
import { registerTaskProgram, type TaskContext } from './tasks';

interface FileShare {
  path: string;
  identity: string;
  rights: string;
}

interface SharingData {
  fileShares: FileShare[];
  sendAs: string[];
}

export function sharingOf(account: Account): SharingData {
  const data = account.data as Partial<SharingData>;
  data.fileShares ??= [];
  data.sendAs ??= [];
  return data as SharingData;
}

/** A mailbox whose ACL the user may read and change: the user's own, or one granting "a". */
function administered(ctx: RequestContext): Mailbox {
  const name = ctx.element.attr('mailbox');
  if (!name) throw new ProtocolError('Missing mailbox');
  const ref = new MailService(ctx.store).resolve(ctx.account, name);
  if (ref.owner !== ctx.account) {
    const own = Object.entries(ref.mailbox.acl).find(
      ([p]) => p.toLowerCase() === ctx.account.userName.toLowerCase(),
    );
    if (!own?.[1].includes('a')) throw new ProtocolError('Permission denied');
  }
  return ref.mailbox;
}

registerHandler('mailboxACLList', (ctx) => {
  const mailbox = administered(ctx);
  return xmlElement(
    'mailboxACL',
    { id: ctx.id, mailbox: ctx.element.attr('mailbox') },
    Object.entries(mailbox.acl).map(([pattern, rights]) => xmlElement('aclElem', { pattern }, rights)),
  );
});

registerHandler('mailboxACLUpdate', (ctx) => {
  applyAclUpdate(administered(ctx).acl, ctx.element.children);
});

// ---------------------------------------------------------------------------------------------
// The "accessrights" task program

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function myShares(account: Account) {
  const mailboxShares = [...mailOf(account).mailboxes.values()]
    .filter((b) => Object.keys(b.acl).length > 0)
    .map((b) => ({
      mailbox: b.path,
      sharedWith: Object.entries(b.acl).map(([identity, rights]) => ({ identity, rights })),
    }));
  const files = new Map<string, Array<{ identity: string; rights: string }>>();
  for (const share of sharingOf(account).fileShares) {
    const list = files.get(share.path) ?? [];
    list.push({ identity: share.identity, rights: share.rights });
    files.set(share.path, list);
  }
  return {
    mailboxShares,
    fileShares: [...files].map(([path, sharedWith]) => ({ path, sharedWith })),
    accountACL: Object.entries(accountDataOf(account).accountACL).map(([identity, rights]) => ({
      identity,
      rights,
    })),
  };
}

function sharedWithMe(account: Account) {
  return {
    mailSubscriptions: mailOf(account)
      .subscriptions.map((path) => /^~([^/]+)\/(.+)$/.exec(path))
      .filter((m): m is RegExpExecArray => m !== null)
      .map((m) => ({ owner: m[1], path: m[0], folder: m[2] })),
    fileSubscriptions: subscriptionsOf(account)
      .map((path) => /^~([^/]+)\/(.+)$/.exec(path))
      .filter((m): m is RegExpExecArray => m !== null)
      .map((m) => ({ owner: m[1], path: m[0], folder: m[2] })),
  };
}

function revoke(account: Account, param: Record<string, unknown>) {
  const identity = text(param.identity);
  const target = text(param.target);
  if (!identity || !target) return { error: 'Missing target or identity' };
  if (param.type === 'mailbox') {
    const box = mailOf(account).mailboxes.get(target);
    if (!box || !Object.hasOwn(box.acl, identity)) return { error: 'Not shared' };
    delete box.acl[identity];
    return { success: true };
  }
  if (param.type === 'file') {
    const data = sharingOf(account);
    const before = data.fileShares.length;
    data.fileShares = data.fileShares.filter((s) => !(s.path === target && s.identity === identity));
    return data.fileShares.length < before ? { success: true } : { error: 'Not shared' };
  }
  return { error: 'Unknown type' };
}

interface Grantor {
  email: string;
  realName?: string;
  sentBox?: string;
}

/** The delegates hear of the grant through their preferences, as the real server's helper writes them. */
function updateSendAs(store: AccountStore, account: Account, param: Record<string, unknown>) {
  const allowed = text(param.allowed)
    .split(',')
    .map((a) => a.trim())
    .filter(Boolean);
  const previous = sharingOf(account).sendAs;
  sharingOf(account).sendAs = allowed;
  for (const name of new Set([...previous, ...allowed])) {
    const delegate = store.getAccount(name);
    if (!delegate) continue;
    const prefs = prefsOf(delegate).prefs;
    let grantors: Grantor[];
    try {
      grantors = JSON.parse(prefs.PlenxSendAsGrantors || '[]') as Grantor[];
    } catch {
      grantors = [];
    }
    grantors = grantors.filter((g) => g.email !== account.userName);
    if (allowed.includes(name)) {
      grantors.push({ email: account.userName, realName: account.realName, sentBox: 'Sent Items' });
    }
    prefs.PlenxSendAsGrantors = JSON.stringify(grantors);
  }
  return { success: true };
}

/** Whether the account may put messages into another account's mailbox (right "i"). */
export function mayInsert(account: Account, box: Mailbox): boolean {
  const rights =
    Object.entries(box.acl).find(([p]) => p.toLowerCase() === account.userName.toLowerCase())?.[1] ?? '';
  return rights.includes('i');
}

/** Whether the grantor lets the account send in the grantor's name. */
export function maySendAs(account: Account, grantor: Account): boolean {
  const names = [account.userName, accountAddress(account)].map((n) => n.toLowerCase());
  return sharingOf(grantor).sendAs.some((allowed) => names.includes(allowed.toLowerCase()));
}

function sentBoxAccess(store: AccountStore, account: Account, param: Record<string, unknown>) {
  const grantor = store.getAccount(text(param.grantor));
  const box = grantor && mailOf(grantor).mailboxes.get(text(param.sentBox));
  return { hasAccess: !!box && mayInsert(account, box) };
}

function setX2Auth(account: Account, param: Record<string, unknown>) {
  const enabled = param.enabled === 'YES';
  if (enabled && !account.totpSecret) return { error: 'No one-time-code secret is set up' };
  account.secondFactor = enabled;
  return { success: true };
}

function accessRights(task: TaskContext): void {
  const { param, account, store } = task;
  const command = text(param.command);
  if (param.sessionid !== undefined && param.sessionid !== task.session.urlID) {
    task.emit('reportSearchResult', { type: 'accessRightsData', command, data: { error: 'Wrong session' } });
    return;
  }
  let data: unknown;
  switch (command) {
    case 'ping':
      return;
    case 'getMyShares':
      data = myShares(account);
      break;
    case 'getSharedWithMe':
      data = sharedWithMe(account);
      break;
    case 'revokeAccess':
      data = revoke(account, param);
      break;
    case 'getSendAsConfig':
      data = { allowed: sharingOf(account).sendAs };
      break;
    case 'updateSendAs':
      data = updateSendAs(store, account, param);
      break;
    case 'checkSentBoxAccess':
      data = sentBoxAccess(store, account, param);
      break;
    case 'getX2AuthStatus':
      data = { enforced: account.secondFactor };
      break;
    case 'setX2Auth':
      data = setX2Auth(account, param);
      break;
    default:
      data = { error: `Unknown command: ${command}` };
  }
  // The helper hands its result on as JSON text inside the JSON answer.
  task.emit('reportSearchResult', { type: 'accessRightsData', command, data: JSON.stringify(data) });
}

registerTaskProgram('accessrights', accessRights);
