// The mail vocabulary: mailbox listing and subscriptions, folders opened under a handle of the
// client's choosing (open, browse, read, close, folder and mailbox synchronisation), message
// marking, moving, copying, removing, redirecting, sending and appending, and mailbox
// creation, renaming, removal and emptying. Message parts download under the session's MIME
// path.

import { ProtocolError, type RequestContext } from '../protocol';
import { registerHandler, registerRoute } from '../routes';
import { xmlElement } from '../xml';
import type { RequestElement } from '../xml';
import { buildFromElement } from '../mail/compose';
import { partSourceFor } from '../mail/uploads';
import { requireKeyFor } from '../mail/smime';
import { decodeEncodedWords, headerValue, parseAddressList, parseMime, type MimeEntity } from '../mail/mime';
import {
  DEFAULT_FIELDS,
  MailService,
  accountAddress,
  counts,
  flagsKey,
  mailOf,
  normalizePath,
  openFoldersOf,
  recipientsOf,
  type Mailbox,
  type OpenFolder,
  type StoredMessage,
} from '../mail/model';
import { findPart, itemElement, messageElement, subjectOf } from '../mail/render';
import { mayInsert, maySendAs } from './sharing';

const mail = (ctx: RequestContext) => new MailService(ctx.store);

function required(el: RequestElement, name: string): string {
  const value = el.attr(name);
  if (value === undefined || value === '') throw new ProtocolError(`Missing ${name}`);
  return value;
}

function uidList(el: RequestElement): number[] {
  const uids = el.children.filter((c) => c.name === 'UID').map((c) => Number(c.text.trim()));
  if (uids.some((u) => !Number.isInteger(u) || u <= 0)) throw new ProtocolError('Invalid UID');
  return uids;
}

function integer(value: string | undefined, fallback: number): number {
  const n = Number(value);
  return value !== undefined && value !== '' && Number.isInteger(n) && n >= 0 ? n : fallback;
}

/** The open folder a request names; refused when it is not open or its mailbox is gone. */
function openFolder(ctx: RequestContext): OpenFolder {
  const handle = required(ctx.element, 'folder');
  const open = openFoldersOf(ctx.session).get(handle);
  if (!open) throw new ProtocolError(`Unknown folder ${handle}`);
  if (!mail(ctx).live(open)) throw new ProtocolError('Unknown mailbox');
  return open;
}

function ownerOf(ctx: RequestContext, open: OpenFolder) {
  return mail(ctx).account(open.owner);
}

// ---------------------------------------------------------------------------------------------
// Listing and subscriptions

function filterPattern(filter: string): RegExp {
  const body = filter
    .split('')
    .map((c) => (c === '*' ? '.*' : c === '%' ? '[^/]*' : c.replace(/[.+?^${}()|[\]\\]/g, '\\$&')))
    .join('');
  return new RegExp(`^${body}$`);
}

function mailboxElement(id: string, name: string, box: Mailbox): string {
  const c = counts(box);
  return xmlElement('mailbox', {
    id,
    mailbox: name,
    Class: box.mailboxClass || undefined,
    Messages: c.messages,
    Unseen: c.unseen,
    UIDValidity: box.uidValidity,
  });
}

function byPath(a: Mailbox, b: Mailbox): number {
  if (a.path === 'INBOX') return -1;
  if (b.path === 'INBOX') return 1;
  return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
}

registerHandler('mailboxList', (ctx) => {
  const filter = ctx.element.attr('filter') || '*';
  const service = mail(ctx);
  if (filter.startsWith('~')) {
    // Another account's mailboxes: only those shared with this user, under the name written.
    const slash = filter.indexOf('/');
    const ownerPart = slash < 0 ? filter.slice(1) : filter.slice(1, slash);
    const rest = slash < 0 ? '' : filter.slice(slash + 1);
    const owner = ctx.store.getAccount(ownerPart) ?? service.localAccount(ownerPart);
    const wildcard = /[*%]/.test(rest);
    if (!owner) throw new ProtocolError('Unknown mailbox');
    const pattern = filterPattern(wildcard ? rest : normalizePath(rest));
    const found = [...mailOf(owner).mailboxes.values()]
      .filter((b) => pattern.test(b.path) && (owner === ctx.account || service.mayOpen(ctx.account, b)))
      .sort(byPath);
    if (!wildcard && found.length === 0) throw new ProtocolError('Unknown mailbox');
    return found.map((b) => mailboxElement(ctx.id, `~${ownerPart}/${b.path}`, b));
  }
  const pattern = filterPattern(/[*%]/.test(filter) ? filter : normalizePath(filter));
  const wantedClass = ctx.element.attr('mailboxClass');
  return [...mailOf(ctx.account).mailboxes.values()]
    .filter((b) => pattern.test(b.path) && (!wantedClass || b.mailboxClass === wantedClass))
    .sort(byPath)
    .map((b) => mailboxElement(ctx.id, b.path, b));
});

registerHandler('mailboxSubList', (ctx) =>
  mailOf(ctx.account).subscriptions.map((m) => xmlElement('mailboxSubscription', { id: ctx.id, mailbox: m })),
);

registerHandler('mailboxSubUpdate', (ctx) => {
  const subs = mailOf(ctx.account).subscriptions;
  for (const entry of ctx.element.children.filter((c) => c.name === 'mailboxSubscription')) {
    const name = required(entry, 'mailbox');
    const at = subs.indexOf(name);
    if (entry.attr('mode') === 'remove') {
      if (at >= 0) subs.splice(at, 1);
    } else if (at < 0) subs.push(name);
  }
});

// ---------------------------------------------------------------------------------------------
// Mailboxes

registerHandler('mailboxCreate', (ctx) => {
  mail(ctx).createMailbox(
    ctx.account.userName,
    required(ctx.element, 'mailbox'),
    ctx.element.attr('mailboxClass') ?? '',
  );
});

registerHandler('mailboxRename', (ctx) => {
  mail(ctx).renameMailbox(
    ctx.account.userName,
    required(ctx.element, 'mailbox'),
    required(ctx.element, 'newMailbox'),
  );
});

registerHandler('mailboxRemove', (ctx) => {
  mail(ctx).removeMailbox(
    ctx.account.userName,
    required(ctx.element, 'mailbox'),
    ctx.element.attr('withChildren') === 'yes',
  );
});

registerHandler('emptyMailbox', (ctx) => {
  const service = mail(ctx);
  const ref = service.resolve(ctx.account, required(ctx.element, 'mailbox'));
  service.empty(ref.owner, ref.mailbox);
});

// ---------------------------------------------------------------------------------------------
// Folders

function sortValue(m: StoredMessage, field: string): string | number {
  switch (field) {
    case 'SIZE':
      return m.size;
    case 'Subject':
      return subjectOf(m).toLowerCase();
    case 'E-From':
    case 'E-To': {
      const a = parseAddressList(headerValue(m.parsed, field === 'E-From' ? 'from' : 'to'))[0];
      return (a?.name ?? a?.address ?? '').toLowerCase();
    }
    default:
      return m.internalDate.getTime();
  }
}

function sorted(open: OpenFolder): StoredMessage[] {
  const dir = open.sortOrder.toLowerCase() === 'asc' ? 1 : -1;
  return [...open.mailbox.messages].sort((a, b) => {
    const x = sortValue(a, open.sortField);
    const y = sortValue(b, open.sortField);
    const c = x < y ? -1 : x > y ? 1 : a.uid - b.uid;
    return c * dir;
  });
}

registerHandler('folderOpen', (ctx) => {
  const handle = required(ctx.element, 'folder');
  const name = required(ctx.element, 'mailbox');
  const folders = openFoldersOf(ctx.session);
  if (folders.has(handle)) throw new ProtocolError(`Folder ${handle} has already been opened`);
  const ref = mail(ctx).resolve(ctx.account, name);
  const fields = ctx.element.children
    .filter((c) => c.name === 'field')
    .map((c) => c.text.trim())
    .filter(Boolean);
  const open: OpenFolder = {
    handle,
    owner: ref.owner.userName,
    mailbox: ref.mailbox,
    name,
    sortField: ctx.element.attr('sortField') || 'INTERNALDATE',
    // Address books list by name from A; mail lists the newest first.
    sortOrder: ctx.element.attr('sortOrder') || (ref.mailbox.mailboxClass === 'IPF.Contact' ? 'asc' : 'desc'),
    fields: fields.length ? fields : DEFAULT_FIELDS,
    known: new Map(ref.mailbox.messages.map((m) => [m.uid, flagsKey(m)])),
  };
  folders.set(handle, open);
  const c = counts(ref.mailbox);
  return xmlElement('folderReport', {
    id: ctx.id,
    folder: handle,
    mode: 'init',
    messages: c.messages,
    unseen: c.unseen,
    UIDValidity: ref.mailbox.uidValidity,
    UIDNext: ref.mailbox.nextUID,
    syncID: String(ref.mailbox.modSeq),
  });
});

registerHandler('folderClose', (ctx) => {
  const handle = required(ctx.element, 'folder');
  if (!openFoldersOf(ctx.session).delete(handle)) throw new ProtocolError(`Unknown folder ${handle}`);
});

registerHandler('folderBrowse', (ctx) => {
  const open = openFolder(ctx);
  const index = ctx.element.children.find((c) => c.name === 'index');
  const from = integer(index?.attr('from'), 0);
  const till = integer(index?.attr('till'), from + 49);
  return sorted(open)
    .slice(from, till + 1)
    .map((m) => itemElement('folderReport', { id: ctx.id, folder: open.handle, UID: m.uid }, m, open.fields));
});

registerHandler('folderRead', (ctx) => {
  const open = openFolder(ctx);
  const uid = integer(required(ctx.element, 'UID'), 0);
  const m = mail(ctx).message(open.mailbox, uid);
  return messageElement({ id: ctx.id, folder: open.handle, UID: uid }, m, {
    sizeLimit: integer(ctx.element.attr('totalSizeLimit'), 10_000_000),
    withCertificate: ctx.element.attr('x509') === 'base64',
  });
});

// What changed since this handle was last told, oldest UIDs first, at most `limit` reports.
registerHandler('folderSync', (ctx) => {
  const open = openFolder(ctx);
  let room = integer(ctx.element.attr('limit'), 300) || 300;
  const out: string[] = [];
  const current = new Map(open.mailbox.messages.map((m) => [m.uid, m]));
  const uids = [...new Set([...open.known.keys(), ...current.keys()])].sort((a, b) => a - b);
  for (const uid of uids) {
    if (room <= 0) break;
    const m = current.get(uid);
    const known = open.known.get(uid);
    const attrs = { id: ctx.id, folder: open.handle };
    if (!m) {
      out.push(xmlElement('folderReport', { ...attrs, mode: 'removed', UID: uid }));
      open.known.delete(uid);
    } else if (known === undefined) {
      out.push(itemElement('folderReport', { ...attrs, mode: 'added', UID: uid }, m, open.fields));
      open.known.set(uid, flagsKey(m));
    } else if (known !== flagsKey(m)) {
      out.push(itemElement('folderReport', { ...attrs, mode: 'updated', UID: uid }, m, ['FLAGS']));
      open.known.set(uid, flagsKey(m));
    } else continue;
    room--;
  }
  return out;
});

// Changes of the mailbox after a sync id, in the order they happened; the last report names the
// sync id to start from next time and whether more changes are waiting.
//
// A sync id is the mailbox's change counter. While more batches follow, the id handed out is
// "<base>-<last change sent>": a message that arrived after the base is reported "added" on
// whichever batch it falls into, even when its flags changed after the batch that would have
// held its arrival, so a client starting from "0" receives every message whole.
function readSyncId(text: string | undefined): { base: number; after: number } {
  const [base, after] = (text ?? '0').split('-');
  const b = integer(base, 0);
  return { base: b, after: after === undefined ? b : integer(after, b) };
}

registerHandler('mailboxSync', (ctx) => {
  const open = openFolder(ctx);
  const { base, after } = readSyncId(ctx.element.attr('syncID'));
  const limit = integer(ctx.element.attr('limit'), 500) || 500;
  const box = open.mailbox;
  type Change = { seq: number; element: () => string };
  const changes: Change[] = [];
  const attrs = { id: ctx.id, folder: open.handle };
  for (const m of box.messages) {
    if (m.changedSeq <= after) continue;
    changes.push({
      seq: m.changedSeq,
      element: () =>
        m.createdSeq > base
          ? itemElement('mailboxSyncReport', { ...attrs, mode: 'added', UID: m.uid }, m, open.fields)
          : itemElement('mailboxSyncReport', { ...attrs, mode: 'flagsUpdated', UID: m.uid }, m, ['FLAGS']),
    });
  }
  for (const r of box.removed) {
    if (r.seq > after) {
      changes.push({
        seq: r.seq,
        element: () => xmlElement('mailboxSyncReport', { ...attrs, mode: 'removed', UID: r.uid }),
      });
    }
  }
  changes.sort((a, b) => a.seq - b.seq);
  const batch = changes.slice(0, limit);
  const more = changes.length > limit;
  const next = more ? `${base}-${batch[batch.length - 1]!.seq}` : String(box.modSeq);
  return [
    ...batch.map((c) => c.element()),
    xmlElement('mailboxSyncReport', {
      ...attrs,
      mode: 'info',
      syncID: next,
      hasMore: more ? 'yes' : 'no',
    }),
  ];
});

// ---------------------------------------------------------------------------------------------
// Messages

const FLAG_WORDS: Record<string, [string, boolean]> = {
  Read: ['Seen', true],
  Unread: ['Seen', false],
  Flagged: ['Flagged', true],
  Unflagged: ['Flagged', false],
};

registerHandler('messageMark', (ctx) => {
  const open = openFolder(ctx);
  const removing = ctx.element.attr('mode') === 'delete';
  const add: string[] = [];
  const remove: string[] = [];
  for (const word of required(ctx.element, 'flags')
    .split(',')
    .map((w) => w.trim())
    .filter(Boolean)) {
    const known = FLAG_WORDS[word];
    const [flag, on] = known ?? [word, true];
    (on !== removing ? add : remove).push(flag);
  }
  mail(ctx).setFlags(ownerOf(ctx, open), open.mailbox, uidList(ctx.element), add, remove);
});

function transfer(ctx: RequestContext, move: boolean): void {
  const open = openFolder(ctx);
  const service = mail(ctx);
  const target = service.resolve(ctx.account, required(ctx.element, 'targetMailbox'));
  service.transfer(
    { owner: ownerOf(ctx, open), mailbox: open.mailbox, path: open.mailbox.path },
    target,
    uidList(ctx.element),
    move,
  );
}

registerHandler('messageMove', (ctx) => transfer(ctx, true));
registerHandler('messageCopy', (ctx) => transfer(ctx, false));

registerHandler('messageRemove', (ctx) => {
  const open = openFolder(ctx);
  mail(ctx).remove(ownerOf(ctx, open), open.mailbox, uidList(ctx.element));
});

function addressesOf(children: RequestElement[], name: string): string[] {
  return children
    .filter((c) => c.name === name)
    .flatMap((c) => {
      const text = c.text.trim();
      const parsed = parseAddressList(text);
      return parsed.length ? parsed.map((a) => a.address) : text ? [text] : [];
    });
}

registerHandler('messageRedirect', (ctx) => {
  const open = openFolder(ctx);
  const service = mail(ctx);
  const m = service.message(open.mailbox, integer(required(ctx.element, 'UID'), 0));
  const to = addressesOf(ctx.element.children, 'To');
  if (to.length === 0) throw new ProtocolError('No recipients');
  const resent =
    `Resent-From: ${accountAddress(ctx.account)}\r\nResent-To: ${to.join(', ')}\r\n` +
    `Resent-Date: ${new Date().toUTCString()}\r\n`;
  service.send(ctx.account, {
    kind: 'redirect',
    from: accountAddress(ctx.account),
    recipients: to,
    subject: subjectOf(m),
    raw: resent + m.raw,
    source: { mailbox: open.name, uid: m.uid },
  });
  service.setFlags(ownerOf(ctx, open), open.mailbox, [m.uid], ['Redirected'], []);
});

/** The message of a send or append: an "EMail" element, or MIME text as the content. */
function messageText(ctx: RequestContext): string {
  const structured = ctx.element.children.find((c) => c.name === 'EMail');
  if (structured) requireKeyFor(ctx.account, structured);
  const raw = structured
    ? buildFromElement(structured, partSourceFor(ctx, mail(ctx)))
    : ctx.element.text.replace(/^\s+/, '');
  if (!raw.trim()) throw new ProtocolError('Empty message');
  return raw;
}

function withSenderHeaders(raw: string, ctx: RequestContext): string {
  const parsed = parseMime(raw);
  let extra = '';
  if (headerValue(parsed, 'from') === undefined) {
    const name = ctx.account.realName;
    extra += `From: ${name ? `"${name.replace(/"/g, '')}" ` : ''}<${accountAddress(ctx.account)}>\r\n`;
  }
  if (headerValue(parsed, 'date') === undefined) extra += `Date: ${new Date().toUTCString()}\r\n`;
  if (headerValue(parsed, 'message-id') === undefined) {
    extra += `Message-ID: <${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}@test-server.invalid>\r\n`;
  }
  return extra + raw;
}

/**
 * A message goes out in the account's own name, or in the name of an account that granted it
 * send-as; then the Sender names the account that really sent it. Anything else is refused, so
 * a client cannot write any From it likes.
 */
function requireAllowedSender(parsed: MimeEntity, ctx: RequestContext): void {
  const service = mail(ctx);
  const from = parseAddressList(headerValue(parsed, 'from'))[0]?.address;
  if (!from || service.localAccount(from) === ctx.account) return;
  const grantor = service.localAccount(from);
  if (!grantor || !maySendAs(ctx.account, grantor)) throw new ProtocolError(`Not allowed to send as ${from}`);
  const sender = parseAddressList(headerValue(parsed, 'sender'))[0]?.address;
  if (!sender || service.localAccount(sender) !== ctx.account)
    throw new ProtocolError('The Sender must name the account that sends');
}

registerHandler('messageSubmit', (ctx) => {
  const service = mail(ctx);
  const raw = withSenderHeaders(messageText(ctx), ctx);
  const parsed = parseMime(raw);
  requireAllowedSender(parsed, ctx);
  const recipients = recipientsOf(parsed);
  if (recipients.length === 0) throw new ProtocolError('No recipients');
  const targetName = ctx.element.attr('targetMailbox');
  const target = targetName ? service.resolve(ctx.account, targetName) : undefined;
  // Reading another account's mailbox is not enough to put the copy there.
  if (target && target.owner !== ctx.account && !mayInsert(ctx.account, target.mailbox))
    throw new ProtocolError('Permission denied');
  service.send(ctx.account, {
    kind: 'submit',
    from: accountAddress(ctx.account),
    recipients,
    subject: decodeEncodedWords(headerValue(parsed, 'subject') ?? ''),
    raw,
  });
  if (target)
    service.append(target.owner, target.mailbox, raw, (ctx.element.attr('flags') ?? 'Seen').split(','));
});

registerHandler('messageAppend', (ctx) => {
  const service = mail(ctx);
  const handle = ctx.element.attr('folder');
  let ref;
  if (handle) {
    const open = openFolder(ctx);
    ref = { owner: ownerOf(ctx, open), mailbox: open.mailbox };
  } else {
    ref = service.resolve(ctx.account, required(ctx.element, 'mailbox'));
  }
  const flags = (ctx.element.attr('flags') ?? '').split(',');
  const added = service.append(ref.owner, ref.mailbox, messageText(ctx), flags);
  const replaces = integer(ctx.element.attr('replacesUID'), 0);
  if (replaces) service.remove(ref.owner, ref.mailbox, [replaces]);
  if (ctx.element.attr('report') === 'uid') {
    return xmlElement('messageAdded', { id: ctx.id, UID: added.uid, mailbox: ref.mailbox.path });
  }
});

// ---------------------------------------------------------------------------------------------
// Message parts: /Session/<id>/MIME/<handle>/<uid>-<part>-B/<file name>

registerRoute('GET', /^\/Session\/([^/]+)\/MIME\/([^/]+)\/(\d+)-([\d.]*)-B(?:\/.*)?$/, ({ match, store }) => {
  const session = store.getSession(match[1]!);
  if (!session) return { status: 404, body: 'Unknown session' };
  const open = openFoldersOf(session).get(decodeURIComponent(match[2]!));
  const message = open?.mailbox.messages.find((m) => m.uid === Number(match[3]));
  if (!open || !message) return { status: 404, body: 'Unknown message' };
  const part = findPart(message.parsed, match[4]!);
  if (!part) return { status: 404, body: 'Unknown part' };
  if (match[4] === '') return { headers: { 'Content-Type': 'message/rfc822' }, body: message.raw };
  const type = `${part.type}/${part.subtype}`;
  const body = part.type === 'message' ? Buffer.from(part.body) : part.body;
  return { headers: { 'Content-Type': type }, body };
});
