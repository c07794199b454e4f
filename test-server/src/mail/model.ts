// The accounts' mail: mailboxes with their messages, subscriptions, what was sent, and the
// folders each session has open. Every change goes through `MailService`, which tells the
// sessions that watch the mailbox: a "notify" folder report for every open handle on it and,
// when its counters changed, `mailboxModified` to the owner's sessions that asked for it.

import type { Account, AccountStore, Session } from '../store';
import { ProtocolError } from '../protocol';
import { xmlElement } from '../xml';
import {
  buildMime,
  headerValue,
  parseAddressList,
  parseMime,
  type MessageSeed,
  type MimeEntity,
} from './mime';

export interface MailboxSeed {
  path: string;
  /** "IPF.Contact", "IPF.Appointment", "IPF.Task", "IPF.StickyNote", …; plain mail when absent. */
  mailboxClass?: string;
  uidValidity?: number;
  /** Other accounts allowed to open the mailbox, by account name, with their rights letters. */
  acl?: Record<string, string>;
  messages?: MessageSeed[];
}

export interface MailSeed {
  mailboxes?: MailboxSeed[];
  /** Other accounts' mailboxes the user subscribed to ("~owner/path"). */
  subscriptions?: string[];
}

export interface StoredMessage {
  uid: number;
  raw: string;
  parsed: MimeEntity;
  flags: string[];
  internalDate: Date;
  size: number;
  color?: string;
  /** Change numbers of the mailbox when the message arrived and when its flags last changed. */
  createdSeq: number;
  changedSeq: number;
}

export interface Mailbox {
  path: string;
  mailboxClass: string;
  uidValidity: number;
  nextUID: number;
  messages: StoredMessage[];
  acl: Record<string, string>;
  /** The mailbox's change counter, the sync id of `mailboxSync`. */
  modSeq: number;
  removed: Array<{ uid: number; seq: number }>;
}

export interface OutgoingMessage {
  kind: 'submit' | 'redirect';
  from: string;
  recipients: string[];
  subject: string;
  raw: string;
  /** For a redirect: the mailbox and UID of the message sent on. */
  source?: { mailbox: string; uid: number };
  at: Date;
}

export interface MailAccount {
  mailboxes: Map<string, Mailbox>;
  subscriptions: string[];
  outgoing: OutgoingMessage[];
}

/** A folder open in a session under the handle the client chose. */
export interface OpenFolder {
  handle: string;
  owner: string;
  mailbox: Mailbox;
  /** The mailbox as the client named it ("~owner/path" for another account's). */
  name: string;
  sortField: string;
  sortOrder: string;
  fields: string[];
  /** What this handle has been told: UID → flags, the base of `folderSync`. */
  known: Map<number, string>;
}

export const DEFAULT_FIELDS = [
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
];

/** The domain of accounts whose name has none, for their addresses. */
export const DEFAULT_MAIL_DOMAIN = 'example.com';

export function accountAddress(account: Account): string {
  return account.userName.includes('@') ? account.userName : `${account.userName}@${DEFAULT_MAIL_DOMAIN}`;
}

let uidValidityCounter = Math.floor(Date.now() / 1000);

/** INBOX is named without regard to case, also as the parent of other mailboxes. */
export function normalizePath(path: string): string {
  const upper = path.slice(0, 6).toUpperCase();
  if (upper === 'INBOX' && path.length === 5) return 'INBOX';
  return upper === 'INBOX/' ? 'INBOX' + path.slice(5) : path;
}

function storedMessage(
  box: Mailbox,
  raw: string,
  flags: string[],
  internalDate?: Date,
  color?: string,
): StoredMessage {
  const parsed = parseMime(raw);
  const dateHeader = headerValue(parsed, 'date');
  const fromHeader = dateHeader ? new Date(dateHeader) : undefined;
  const arrived =
    internalDate ?? (fromHeader && !Number.isNaN(fromHeader.getTime()) ? fromHeader : new Date());
  box.modSeq++;
  return {
    uid: box.nextUID++,
    raw,
    parsed,
    flags: uniqueFlags(flags),
    internalDate: arrived,
    size: Buffer.byteLength(raw, 'utf8'),
    color,
    createdSeq: box.modSeq,
    changedSeq: box.modSeq,
  };
}

function uniqueFlags(flags: string[]): string[] {
  return [...new Set(flags.map((f) => f.trim()).filter((f) => f.length > 0))];
}

export function newMailbox(path: string, mailboxClass = '', uidValidity?: number): Mailbox {
  return {
    path,
    mailboxClass,
    uidValidity: uidValidity ?? ++uidValidityCounter,
    nextUID: 1,
    messages: [],
    acl: {},
    modSeq: 0,
    removed: [],
  };
}

/** Builds an account's mail from its seed; every account has at least an INBOX. */
export function buildMailAccount(seed: MailSeed | undefined): MailAccount {
  const mail: MailAccount = {
    mailboxes: new Map(),
    subscriptions: [...(seed?.subscriptions ?? [])],
    outgoing: [],
  };
  for (const boxSeed of seed?.mailboxes ?? []) {
    const path = normalizePath(boxSeed.path);
    const box = mail.mailboxes.get(path) ?? newMailbox(path, boxSeed.mailboxClass ?? '', boxSeed.uidValidity);
    box.acl = { ...box.acl, ...(boxSeed.acl ?? {}) };
    for (const m of boxSeed.messages ?? []) {
      const internal = m.internalDate ? new Date(m.internalDate) : m.date ? new Date(m.date) : undefined;
      box.messages.push(storedMessage(box, buildMime(m), m.flags ?? [], internal, m.color));
    }
    mail.mailboxes.set(path, box);
  }
  if (!mail.mailboxes.has('INBOX')) mail.mailboxes.set('INBOX', newMailbox('INBOX'));
  return mail;
}

export function mailOf(account: Account): MailAccount {
  const data = account.data as { mail?: MailAccount; mailSeed?: MailSeed };
  if (!data.mail) data.mail = buildMailAccount(data.mailSeed);
  return data.mail;
}

export function counts(box: Mailbox): { messages: number; unseen: number } {
  return {
    messages: box.messages.length,
    unseen: box.messages.filter((m) => !m.flags.includes('Seen')).length,
  };
}

const openFolders = new WeakMap<Session, Map<string, OpenFolder>>();

export function openFoldersOf(session: Session): Map<string, OpenFolder> {
  let map = openFolders.get(session);
  if (!map) openFolders.set(session, (map = new Map()));
  return map;
}

export function flagsKey(m: StoredMessage): string {
  return m.flags.join(',');
}

/** A mailbox the session's user may reach, by the name the client uses. */
export interface MailboxRef {
  owner: Account;
  mailbox: Mailbox;
  /** The path in the owner's account. */
  path: string;
}

/**
 * Mail operations over the account store. Refusals are ProtocolErrors whose texts the client
 * shows; a mailbox of another account that the user may not open is refused exactly like one
 * that does not exist, so names cannot be probed.
 */
export class MailService {
  constructor(private readonly store: AccountStore) {}

  account(userName: string): Account {
    const account = this.store.getAccount(userName);
    if (!account) throw new ProtocolError('Unknown account');
    return account;
  }

  /** Resolves a mailbox name as the given user writes it ("INBOX", "Archive/2025", "~bob/Shared"). */
  resolve(user: Account, name: string): MailboxRef {
    let owner = user;
    let path = name;
    if (name.startsWith('~')) {
      const slash = name.indexOf('/');
      const ownerName = slash < 0 ? name.slice(1) : name.slice(1, slash);
      path = slash < 0 ? '' : name.slice(slash + 1);
      const found = this.store.getAccount(ownerName) ?? this.localAccount(ownerName);
      if (!found) throw new ProtocolError('Unknown mailbox');
      owner = found;
    }
    path = normalizePath(path);
    const mailbox = mailOf(owner).mailboxes.get(path);
    if (!mailbox) throw new ProtocolError('Unknown mailbox');
    if (owner !== user && !this.mayOpen(user, mailbox)) throw new ProtocolError('Unknown mailbox');
    return { owner, mailbox, path };
  }

  mayOpen(user: Account, mailbox: Mailbox): boolean {
    const names = Object.keys(mailbox.acl).map((n) => n.toLowerCase());
    return names.includes(user.userName.toLowerCase()) || names.includes('anyone');
  }

  /** Whether the mailbox object still belongs to its owner (it may have been removed). */
  live(ref: { owner: string; mailbox: Mailbox }): boolean {
    const owner = this.store.getAccount(ref.owner);
    return !!owner && [...mailOf(owner).mailboxes.values()].includes(ref.mailbox);
  }

  /** Runs a change of one mailbox and tells the sessions watching it. */
  change<T>(owner: Account, mailbox: Mailbox, fn: () => T): T {
    const before = counts(mailbox);
    const result = fn();
    this.announce(owner, mailbox, before);
    return result;
  }

  private announce(owner: Account, mailbox: Mailbox, before: { messages: number; unseen: number }): void {
    const after = counts(mailbox);
    const countsChanged = after.messages !== before.messages || after.unseen !== before.unseen;
    for (const session of this.store.sessions.values()) {
      for (const open of openFoldersOf(session).values()) {
        if (open.mailbox === mailbox) {
          this.store.pushAsync(
            session.urlID,
            xmlElement('folderReport', { folder: open.handle, mode: 'notify' }),
          );
        }
      }
      if (
        countsChanged &&
        session.userName.toLowerCase() === owner.userName.toLowerCase() &&
        session.options.reportMailboxChanges === 'yes'
      ) {
        this.store.pushAsync(
          session.urlID,
          xmlElement('mailboxModified', {
            mailbox: mailbox.path,
            Messages: after.messages,
            Unseen: after.unseen,
          }),
        );
      }
    }
  }

  append(
    owner: Account,
    mailbox: Mailbox,
    raw: string,
    flags: string[] = [],
    internalDate?: Date,
  ): StoredMessage {
    return this.change(owner, mailbox, () => {
      const m = storedMessage(mailbox, raw, flags, internalDate);
      mailbox.messages.push(m);
      return m;
    });
  }

  deliver(userName: string, path: string, seed: MessageSeed): StoredMessage {
    const owner = this.account(userName);
    const { mailbox } = this.resolve(owner, path);
    // As for seeded messages: the sending date is the arrival date unless one is given.
    const arrived = seed.internalDate ?? seed.date;
    const m = this.append(
      owner,
      mailbox,
      buildMime(seed),
      seed.flags ?? [],
      arrived ? new Date(arrived) : new Date(),
    );
    if (seed.color) m.color = seed.color;
    return m;
  }

  message(mailbox: Mailbox, uid: number): StoredMessage {
    const m = mailbox.messages.find((x) => x.uid === uid);
    if (!m) throw new ProtocolError(`Unknown message UID ${uid}`);
    return m;
  }

  /** Adds and removes flags; answers the UIDs that exist. */
  setFlags(owner: Account, mailbox: Mailbox, uids: number[], add: string[], remove: string[]): number[] {
    return this.change(owner, mailbox, () => {
      const done: number[] = [];
      for (const uid of uids) {
        const m = mailbox.messages.find((x) => x.uid === uid);
        if (!m) continue;
        const next = uniqueFlags([...m.flags.filter((f) => !remove.includes(f)), ...add]);
        if (next.join(',') !== m.flags.join(',')) {
          m.flags = next;
          m.changedSeq = ++mailbox.modSeq;
        }
        done.push(uid);
      }
      return done;
    });
  }

  remove(owner: Account, mailbox: Mailbox, uids: number[]): StoredMessage[] {
    return this.change(owner, mailbox, () => {
      const gone = mailbox.messages.filter((m) => uids.includes(m.uid));
      mailbox.messages = mailbox.messages.filter((m) => !uids.includes(m.uid));
      for (const m of gone) mailbox.removed.push({ uid: m.uid, seq: ++mailbox.modSeq });
      return gone;
    });
  }

  /** Copies (and, for a move, removes) messages; answers the new UIDs in the target. */
  transfer(from: MailboxRef, to: MailboxRef, uids: number[], move: boolean): number[] {
    if (from.mailbox === to.mailbox) throw new ProtocolError('Source and target mailbox are the same');
    const picked = from.mailbox.messages.filter((m) => uids.includes(m.uid));
    const created = this.change(to.owner, to.mailbox, () =>
      picked.map((m) => {
        const copy = storedMessage(to.mailbox, m.raw, m.flags, m.internalDate, m.color);
        to.mailbox.messages.push(copy);
        return copy.uid;
      }),
    );
    if (move)
      this.remove(
        from.owner,
        from.mailbox,
        picked.map((m) => m.uid),
      );
    return created;
  }

  createMailbox(userName: string, path: string, mailboxClass = ''): Mailbox {
    const mail = mailOf(this.account(userName));
    const name = normalizePath(path);
    if (!name || name.startsWith('~') || name.startsWith('/') || name.endsWith('/') || name.includes('//')) {
      throw new ProtocolError('Invalid mailbox name');
    }
    if (mail.mailboxes.has(name)) throw new ProtocolError('Mailbox already exists');
    const box = newMailbox(name, mailboxClass);
    mail.mailboxes.set(name, box);
    return box;
  }

  renameMailbox(userName: string, path: string, newPath: string): void {
    const mail = mailOf(this.account(userName));
    const from = normalizePath(path);
    const to = normalizePath(newPath);
    if (!mail.mailboxes.has(from)) throw new ProtocolError('Unknown mailbox');
    if (from === 'INBOX') throw new ProtocolError('INBOX cannot be renamed');
    if (!to || to.startsWith('~') || to.endsWith('/')) throw new ProtocolError('Invalid mailbox name');
    if (mail.mailboxes.has(to)) throw new ProtocolError('Mailbox already exists');
    if (to.startsWith(from + '/')) throw new ProtocolError('A mailbox cannot be moved into itself');
    for (const [p, box] of [...mail.mailboxes]) {
      if (p !== from && !p.startsWith(from + '/')) continue;
      mail.mailboxes.delete(p);
      box.path = to + p.slice(from.length);
      mail.mailboxes.set(box.path, box);
    }
  }

  removeMailbox(userName: string, path: string, withChildren: boolean): void {
    const mail = mailOf(this.account(userName));
    const name = normalizePath(path);
    if (!mail.mailboxes.has(name)) throw new ProtocolError('Unknown mailbox');
    if (name === 'INBOX') throw new ProtocolError('INBOX cannot be removed');
    const children = [...mail.mailboxes.keys()].filter((p) => p.startsWith(name + '/'));
    if (children.length && !withChildren) throw new ProtocolError('Mailbox has submailboxes');
    for (const p of [name, ...children]) mail.mailboxes.delete(p);
  }

  empty(owner: Account, mailbox: Mailbox): number {
    return this.remove(
      owner,
      mailbox,
      mailbox.messages.map((m) => m.uid),
    ).length;
  }

  /** Sends a message: kept in the sender's outgoing list and delivered to accounts of this server. */
  send(sender: Account, outgoing: Omit<OutgoingMessage, 'at'>): void {
    mailOf(sender).outgoing.push({ ...outgoing, at: new Date() });
    // Recipients on this server get it in their INBOX, without the blind-copy list.
    const delivered = outgoing.raw.replace(/^Bcc:.*(\r?\n[ \t].*)*\r?\n/im, '');
    const seen = new Set<Account>();
    for (const address of outgoing.recipients) {
      const target = this.localAccount(address);
      if (!target || seen.has(target)) continue;
      seen.add(target);
      const inbox = mailOf(target).mailboxes.get('INBOX');
      if (inbox) this.append(target, inbox, delivered, []);
    }
  }

  localAccount(address: string): Account | undefined {
    const lower = address.trim().toLowerCase();
    for (const account of this.store.accounts.values()) {
      if (accountAddress(account).toLowerCase() === lower || account.userName.toLowerCase() === lower)
        return account;
    }
    return undefined;
  }
}

/** Every recipient of a parsed message (To, Cc and Bcc). */
export function recipientsOf(parsed: MimeEntity): string[] {
  return ['to', 'cc', 'bcc'].flatMap((h) => parseAddressList(headerValue(parsed, h)).map((a) => a.address));
}
