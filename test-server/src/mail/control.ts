// What tests and the control interface do with the accounts' mail. Changes made here reach
// the sessions exactly as changes made by another client would: folder reports for the open
// handles and `mailboxModified` for changed counters, over the long poll.

import { registerControl } from '../routes';
import type { AccountStore } from '../store';
import { headerValue, parseAddressList, decodeEncodedWords, type MessageSeed, type MimeEntity } from './mime';
import {
  MailService,
  counts,
  mailOf,
  openFoldersOf,
  type OutgoingMessage,
  type StoredMessage,
} from './model';
import { subjectOf } from './render';

export interface MailboxInfo {
  path: string;
  mailboxClass: string;
  messages: number;
  unseen: number;
  uidValidity: number;
}

export interface AttachmentInfo {
  filename: string;
  type: string;
  size: number;
  /** The decoded text of a text attachment. */
  text?: string;
}

export interface MessageInfo {
  uid: number;
  flags: string[];
  subject: string;
  from: string;
  to: string[];
  cc: string[];
  bcc: string[];
  internalDate: string;
  size: number;
  color?: string;
  text?: string;
  html?: string;
  attachments: AttachmentInfo[];
  raw: string;
}

function walk(e: MimeEntity, info: { text?: string; html?: string; attachments: AttachmentInfo[] }): void {
  const filename = e.dispositionParams.filename ?? e.params.name;
  if (e.type === 'multipart') {
    for (const p of e.parts) walk(p, info);
  } else if (filename || e.disposition === 'attachment') {
    info.attachments.push({
      filename: filename ?? 'attachment',
      type: `${e.type}/${e.subtype}`,
      size: e.body.length,
      ...(e.text !== undefined ? { text: e.text } : {}),
    });
  } else if (e.type === 'text' && e.subtype === 'plain' && info.text === undefined) {
    info.text = e.text;
  } else if (e.type === 'text' && e.subtype === 'html' && info.html === undefined) {
    info.html = e.text;
  }
}

export function describeMessage(m: StoredMessage): MessageInfo {
  const list = (h: string) => parseAddressList(headerValue(m.parsed, h)).map((a) => a.address);
  const info: MessageInfo = {
    uid: m.uid,
    flags: [...m.flags],
    subject: subjectOf(m),
    from: decodeEncodedWords(headerValue(m.parsed, 'from') ?? ''),
    to: list('to'),
    cc: list('cc'),
    bcc: list('bcc'),
    internalDate: m.internalDate.toISOString(),
    size: m.size,
    color: m.color,
    attachments: [],
    raw: m.raw,
  };
  walk(m.parsed, info);
  return info;
}

export class MailControl {
  private readonly service: MailService;

  constructor(private readonly store: AccountStore) {
    this.service = new MailService(store);
  }

  /** Puts a message into a mailbox as if it had just arrived; answers its UID. */
  deliver(userName: string, mailbox: string, message: MessageSeed): number {
    return this.service.deliver(userName, mailbox, message).uid;
  }

  /** Adds and removes flags of messages. */
  flag(
    userName: string,
    mailbox: string,
    uids: number | number[],
    change: { add?: string[]; remove?: string[] },
  ): void {
    const owner = this.service.account(userName);
    const { mailbox: box } = this.service.resolve(owner, mailbox);
    this.service.setFlags(owner, box, ([] as number[]).concat(uids), change.add ?? [], change.remove ?? []);
  }

  remove(userName: string, mailbox: string, uids: number | number[]): void {
    const owner = this.service.account(userName);
    const { mailbox: box } = this.service.resolve(owner, mailbox);
    this.service.remove(owner, box, ([] as number[]).concat(uids));
  }

  createMailbox(userName: string, path: string, mailboxClass = ''): void {
    this.service.createMailbox(userName, path, mailboxClass);
  }

  removeMailbox(userName: string, path: string): void {
    this.service.removeMailbox(userName, path, true);
  }

  /** Lets another account open one of the user's mailboxes. */
  share(userName: string, path: string, withUser: string, rights = 'lrswipd'): void {
    const owner = this.service.account(userName);
    this.service.resolve(owner, path).mailbox.acl[withUser] = rights;
  }

  mailboxes(userName: string): MailboxInfo[] {
    return [...mailOf(this.service.account(userName)).mailboxes.values()]
      .map((b) => ({ path: b.path, mailboxClass: b.mailboxClass, uidValidity: b.uidValidity, ...counts(b) }))
      .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  }

  /** The messages of a mailbox, oldest UID first. */
  messages(userName: string, mailbox: string): MessageInfo[] {
    const owner = this.service.account(userName);
    return this.service.resolve(owner, mailbox).mailbox.messages.map(describeMessage);
  }

  subscriptions(userName: string): string[] {
    return [...mailOf(this.service.account(userName)).subscriptions];
  }

  subscribe(userName: string, path: string): void {
    const subs = mailOf(this.service.account(userName)).subscriptions;
    if (!subs.includes(path)) subs.push(path);
  }

  /** What the user sent or redirected, oldest first. */
  outgoing(userName: string): OutgoingMessage[] {
    return [...mailOf(this.service.account(userName)).outgoing];
  }

  /** The folder handles open in a session (by id, or the user's newest session). */
  openHandles(sessionOrUser: string): string[] {
    const session = this.store.getSession(sessionOrUser) ?? this.store.sessionsOf(sessionOrUser).slice(-1)[0];
    return session ? [...openFoldersOf(session).keys()] : [];
  }
}

// /__control/mail/…: what tests and scripts of a server run as its own process do with the mail.
const user = (input: Record<string, unknown>) => String(input.userName ?? '');
const mailbox = (input: Record<string, unknown>) => String(input.mailbox ?? 'INBOX');
const uids = (input: Record<string, unknown>) =>
  ([] as unknown[]).concat(input.uids ?? input.uid ?? []).map(Number);
const OK = { ok: true };

registerControl('GET', 'mail/mailboxes/:user', ({ params, store }) =>
  new MailControl(store).mailboxes(params.user!),
);
registerControl('GET', 'mail/messages/:user/*mailbox', ({ params, store }) =>
  new MailControl(store).messages(params.user!, params.mailbox!),
);
registerControl('GET', 'mail/outgoing/:user', ({ params, store }) =>
  new MailControl(store).outgoing(params.user!),
);
registerControl('GET', 'mail/subscriptions/:user', ({ params, store }) =>
  new MailControl(store).subscriptions(params.user!),
);
registerControl('POST', 'mail/deliver', ({ input, store }) => ({
  uid: new MailControl(store).deliver(user(input), mailbox(input), (input.message ?? {}) as MessageSeed),
}));
registerControl('POST', 'mail/flags', ({ input, store }) => {
  new MailControl(store).flag(user(input), mailbox(input), uids(input), {
    add: (input.add as string[] | undefined) ?? [],
    remove: (input.remove as string[] | undefined) ?? [],
  });
  return OK;
});
registerControl('POST', 'mail/remove', ({ input, store }) => {
  new MailControl(store).remove(user(input), mailbox(input), uids(input));
  return OK;
});
registerControl('POST', 'mail/mailbox', ({ input, store }) => {
  new MailControl(store).createMailbox(
    user(input),
    String(input.path ?? ''),
    String(input.mailboxClass ?? ''),
  );
  return OK;
});
registerControl('POST', 'mail/remove-mailbox', ({ input, store }) => {
  new MailControl(store).removeMailbox(user(input), String(input.path ?? ''));
  return OK;
});
registerControl('POST', 'mail/share', ({ input, store }) => {
  new MailControl(store).share(
    user(input),
    String(input.path ?? ''),
    String(input.with ?? ''),
    input.rights ? String(input.rights) : undefined,
  );
  return OK;
});
registerControl('POST', 'mail/subscribe', ({ input, store }) => {
  new MailControl(store).subscribe(user(input), String(input.path ?? ''));
  return OK;
});
