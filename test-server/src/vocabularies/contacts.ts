// The contacts vocabulary: contact cards appended into (and replacing cards of) folders of class
// "IPF.Contact", folders opened again under a handle already in use, the recent-addresses
// dataset, and the domain directory with LDAP filters.
//
// Contacts are messages (see contacts/cards.ts), so listing, reading, marking and removing them
// are the mail vocabulary's requests. An account's data may hold `recentAddresses` (a list of
// addresses) and `directory` (a list of {dn, fields} replacing the generated directory).

import { ProtocolError, type RequestContext } from '../protocol';
import { defaultHandlers, registerHandler } from '../routes';
import { cardMessage, isCard } from '../contacts/cards';
import { defaultDirectory, matches, parseFilter, type DirectoryEntry } from '../contacts/directory';
import { MailService, openFoldersOf, type Mailbox } from '../mail/model';
import type { Account } from '../store';
import { xmlElement } from '../xml';

function integer(value: string | undefined, fallback: number): number {
  const n = Number(value);
  return value !== undefined && value !== '' && Number.isInteger(n) && n >= 0 ? n : fallback;
}

registerHandler('contactAppend', (ctx) => {
  const service = new MailService(ctx.store);
  const handle = ctx.element.attr('folder');
  let owner: Account;
  let mailbox: Mailbox;
  if (handle) {
    const open = openFoldersOf(ctx.session).get(handle);
    if (!open || !service.live(open)) throw new ProtocolError(`Unknown folder ${handle}`);
    owner = service.account(open.owner);
    mailbox = open.mailbox;
  } else {
    const target = ctx.element.attr('targetMailbox');
    if (!target) throw new ProtocolError('Missing targetMailbox');
    ({ owner, mailbox } = service.resolve(ctx.account, target));
  }
  if (mailbox.mailboxClass !== 'IPF.Contact') throw new ProtocolError('Not a contacts folder');
  const card = ctx.element.children.find(isCard);
  if (!card) throw new ProtocolError('No contact card');
  const replaces = integer(ctx.element.attr('replacesUID'), 0);
  const old = replaces ? mailbox.messages.find((m) => m.uid === replaces) : undefined;
  if (replaces && !old && ctx.element.attr('checkOld') === 'yes') {
    throw new ProtocolError(`Unknown message UID ${replaces}`);
  }
  // A replacement keeps the card's marks (the favourite flag) under its new UID.
  const added = service.append(owner, mailbox, cardMessage(card), old?.flags ?? []);
  if (old) service.remove(owner, mailbox, [old.uid]);
  if (ctx.element.attr('report') === 'uid') {
    return xmlElement('contactAdded', { id: ctx.id, UID: added.uid, mailbox: mailbox.path });
  }
});

// Opens a folder even when the handle is in use, closing the earlier one first.
registerHandler('folderReopen', (ctx: RequestContext) => {
  const handle = ctx.element.attr('folder');
  if (handle) openFoldersOf(ctx.session).delete(handle);
  return defaultHandlers.get('folderOpen')!.handle(ctx);
});

registerHandler('datasetList', (ctx) => {
  const dataset = ctx.element.attr('dataset') ?? '';
  if (dataset !== 'RecentAddresses') throw new ProtocolError(`Unknown dataset ${dataset}`);
  const recent = (ctx.account.data.recentAddresses as string[] | undefined) ?? [];
  return recent.map((address) =>
    xmlElement('datasetData', { id: ctx.id }, [xmlElement('subKey', { key: 'addressbook.Email' }, address)]),
  );
});

function directoryOf(account: Account): DirectoryEntry[] {
  const own = account.data.directory as DirectoryEntry[] | undefined;
  if (own) return own;
  account.data.directory = defaultDirectory();
  return account.data.directory as DirectoryEntry[];
}

registerHandler('listDirectory', (ctx) => {
  const el = ctx.element;
  const base = el.attr('baseDN') || '$domain$';
  const limit = integer(el.attr('limit'), 50) || 50;
  const filterText = el.attr('filter');
  const filter = filterText ? parseFilter(filterText) : undefined;
  const fields = el.children.filter((c) => c.name === 'field').map((c) => c.text.trim());
  const inBase = (e: DirectoryEntry) =>
    base === '$domain$' || e.dn.toLowerCase().endsWith(base.toLowerCase());
  return directoryOf(ctx.account)
    .filter((e) => inBase(e) && (!filter || matches(filter, e)))
    .slice(0, limit)
    .map((e) =>
      xmlElement(
        'directoryData',
        { id: ctx.id, name: e.dn },
        Object.entries(e.fields)
          .filter(([name]) => fields.length === 0 || fields.includes(name))
          .map(([name, value]) => xmlElement('field', { name }, value)),
      ),
    );
});
