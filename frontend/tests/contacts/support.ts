// Shared pieces of the contacts tests: an account with address books, recent addresses and a
// small directory on the test server, and what the server holds of a book afterwards.

import {
  cardOf,
  contactMessages,
  type AccountSeed,
  type ContactSeed,
  type DirectoryEntry,
  type TestServer,
} from '../../../test-server/src/index';
import type { RequestElement } from '../../../test-server/src/xml';
import { mailOf } from '../../../test-server/src/mail/model';
import { clearAutocompleteCache } from '../../src/services/addressService';
import { captureConsole, seedAccounts, signIn } from '../mail-service/support';

export const ANN = 'ann@example.com';

export const PEOPLE: ContactSeed[] = [
  {
    name: 'Zoë Lefèvre',
    firstName: 'Zoë',
    lastName: 'Lefèvre',
    emails: ['zoe@exemple.fr'],
    phones: ['+33 1 23 45 67 89'],
    organization: 'Lefèvre SA',
    favorite: true,
  },
  { name: 'Jürgen Müller', firstName: 'Jürgen', lastName: 'Müller', emails: ['jm@beispiel.de'] },
  { name: 'Mary Ann de la Cruz', emails: ['mary@example.org'], organization: 'Cruz Ltd' },
  { name: 'Team', members: [{ name: 'Zoë Lefèvre', email: 'zoe@exemple.fr' }, { email: 'bob@example.com' }] },
];

export const DIRECTORY: DirectoryEntry[] = [
  { dn: 'uid=a.star,ou=people', fields: { cn: 'A* Star', mail: 'astar@example.com', uid: 'a.star' } },
  { dn: 'uid=abby,ou=people', fields: { cn: 'Abby Anders', mail: 'abby@example.com', uid: 'abby' } },
  { dn: 'uid=paren,ou=people', fields: { cn: 'Bob (Sales)', mail: 'bob.sales@example.com', uid: 'paren' } },
  {
    dn: 'uid=zed,ou=people',
    fields: { cn: 'Zed', mail: 'ZOE@EXEMPLE.FR', displayName: 'Zoë at the directory' },
  },
];

export function annAccount(prefs: Record<string, string> = {}, extra: ContactSeed[] = []): AccountSeed {
  return {
    userName: ANN,
    password: 'pw',
    data: {
      prefs: { OutboxDisplay: '', ...prefs },
      recentAddresses: ['Zoe@Exemple.fr', 'recent@example.net', 'not an address'],
      directory: DIRECTORY,
    },
    mail: {
      mailboxes: [
        { path: 'INBOX' },
        { path: 'Contacts', mailboxClass: 'IPF.Contact', messages: contactMessages([...PEOPLE, ...extra]) },
      ],
    },
  };
}

/** Seeds the accounts and signs the first in with empty address caches and a fresh request log. */
export async function signInFresh(server: TestServer, accounts: AccountSeed[]): Promise<void> {
  seedAccounts(server, accounts);
  clearAutocompleteCache();
  captureConsole();
  await signIn(server, accounts[0]!.userName);
  server.clearLog();
}

export interface StoredCard {
  uid: number;
  flags: string[];
  card: RequestElement;
}

/** The cards a book holds on the server, oldest first. */
export function storedCards(server: TestServer, user: string, mailbox: string): StoredCard[] {
  const box = mailOf(server.store.getAccount(user)!).mailboxes.get(mailbox)!;
  return box.messages.map((m) => ({ uid: m.uid, flags: m.flags, card: cardOf(m.raw)! }));
}

/** A property's value in a stored card. */
export function prop(card: RequestElement, name: string, inner = 'VALUE'): string | undefined {
  const el = card.children.find((c) => c.name === name);
  if (!el) return undefined;
  const v = el.children.find((c) => c.name === inner);
  return v ? v.text : el.text;
}
