// Address books of the demo accounts: a few dozen contacts and groups in the main book, a
// subfolder, a second book, a book the team account shares, and the recent addresses.

import type { MailboxSeed } from '../mail/model';
import type { MessageSeed } from '../mail/mime';
import { parseRequestXml } from '../xml';
import { cardMessage, cardXml, type ContactSeed } from './cards';

/** Stored messages of contact seeds, favourites flagged. */
export function contactMessages(seeds: ContactSeed[]): MessageSeed[] {
  return seeds.map((seed) => ({
    raw: cardMessage(parseRequestXml(cardXml(seed))),
    flags: seed.favorite ? ['Flagged'] : [],
  }));
}

const PEOPLE: Array<[string, string, string, string?]> = [
  ['Anna', 'Albers', 'Albers Architektur'],
  ['Bruno', 'Brandt', 'Brandt & Söhne'],
  ['Chiara', 'Conti', 'Conti Design'],
  ['Dmitri', 'Dostoevsky', 'Literaturhaus'],
  ['Emma', 'Eriksson', 'Nordlicht AB'],
  ['Farid', 'Farouk', 'Oasis Trading'],
  ['Gisela', 'Grün', 'Stadtwerke Köln', 'Einkauf'],
  ['Hiroshi', 'Hayashi', '林株式会社'],
  ['Inès', 'Iglesias', 'Iglesias Abogados'],
  ['Jürgen', 'Jansen', 'Jansen Bau'],
  ['Kateřina', 'Kovářová', 'Praha Tech'],
  ['Lars', 'Lindqvist', 'Nordlicht AB', 'Vertrieb'],
  ['Marie', 'Martin', 'Boulangerie Martin'],
  ['Nils', 'Nyberg', ''],
  ['Olivia', "O'Brien", 'Dublin Media'],
  ['Pedro', 'Pereira', 'Porto Vinhos'],
  ['Quynh', 'Quach', 'Saigon Foods'],
  ['Rafael', 'Ruiz', 'Ruiz & Partner'],
  ['Sophie', 'Schäfer', 'Schäfer GmbH', 'Buchhaltung'],
  ['Tomás', 'Torres', ''],
  ['Ulla', 'Udet', 'Luftbild Udet'],
  ['Viktor', 'Volkov', 'Volkov Logistics'],
  ['Wiebke', 'Wagner', 'Wagner Musik'],
  ['Xavier', 'Xu', 'Xu Import'],
  ['Yasmin', 'Yilmaz', 'Yilmaz Textil'],
  ['Zoë', 'Zimmermann', 'Zimmermann AG'],
  ['Amelie', 'Arndt', ''],
  ['Bernd', 'Bauer', 'Bauer Landtechnik'],
];

function person(i: number, [first, last, org, unit]: (typeof PEOPLE)[number]): ContactSeed {
  const local = `${first}.${last}`
    .normalize('NFD')
    .replace(/[^\x20-\x7e]/g, '')
    .replace(/[^A-Za-z.]/g, '')
    .toLowerCase();
  return {
    name: `${first} ${last}`,
    firstName: first,
    lastName: last,
    emails: [
      { type: 'work', value: `${local}@example.org` },
      ...(i % 4 === 0 ? [{ type: 'home', value: `${local}@home.example` }] : []),
    ],
    phones:
      i % 3 === 2 ? [] : [{ type: i % 2 ? 'mobile' : 'work', value: `+49 30 ${String(4000000 + i * 7919)}` }],
    organization: org || undefined,
    department: unit,
    title: i % 5 === 0 ? 'Geschäftsführung' : undefined,
    birthday: i % 6 === 0 ? `19${60 + i}0${(i % 9) + 1}1${i % 10}` : undefined,
    website: org && i % 4 === 1 ? `https://www.${local.split('.')[1]}.example` : undefined,
    favorite: i % 9 === 0,
  };
}

export function demoContactBooks(): MailboxSeed[] {
  const people = PEOPLE.map((p, i) => person(i, p));
  const member = (c: ContactSeed) => ({ name: c.name, email: (c.emails![0] as { value: string }).value });
  const groups: ContactSeed[] = [
    { name: 'Nordlicht Team', members: [people[4]!, people[11]!].map(member) },
    { name: 'Lieferanten', members: [people[1]!, people[9]!, people[21]!, people[27]!].map(member) },
    { name: 'Newsletter', members: people.slice(0, 12).map(member), notes: 'Monthly update' },
    {
      name: 'Stammtisch',
      members: [member(people[13]!), member(people[19]!), { email: 'friend@example.net' }],
    },
  ];
  return [
    { path: 'Contacts', mailboxClass: 'IPF.Contact', messages: contactMessages([...people, ...groups]) },
    {
      path: 'Contacts/Family',
      mailboxClass: 'IPF.Contact',
      messages: contactMessages([
        {
          name: 'Mama',
          firstName: 'Helga',
          lastName: 'User',
          emails: ['helga@family.example'],
          phones: [{ type: 'home', value: '+49 221 123456' }],
          favorite: true,
        },
        { name: 'Papa', firstName: 'Klaus', lastName: 'User', emails: ['klaus@family.example'] },
        {
          name: 'Lena User',
          firstName: 'Lena',
          lastName: 'User',
          emails: ['lena@family.example'],
          birthday: '20050612',
        },
      ]),
    },
    {
      path: 'Clients',
      mailboxClass: 'IPF.Contact',
      messages: contactMessages([
        { name: 'Acme Purchasing', emails: ['purchasing@acme.example'], organization: 'Acme Corp' },
        { name: 'Globex Support', emails: ['support@globex.example'], organization: 'Globex' },
        {
          name: 'Initech Billing',
          emails: ['billing@initech.example'],
          organization: 'Initech',
          phones: ['+1 555 0199'],
        },
      ]),
    },
  ];
}

/** The team account's shared book. */
export function teamContactBook(): MailboxSeed {
  return {
    path: 'Team Contacts',
    mailboxClass: 'IPF.Contact',
    acl: { demo: 'lr' },
    messages: contactMessages([
      { name: 'Front Desk', emails: ['frontdesk@example.com'], phones: ['+49 30 5550000'] },
      { name: 'IT Helpdesk', emails: ['helpdesk@example.com'], phones: ['+49 30 5550911'] },
    ]),
  };
}

export const DEMO_RECENT_ADDRESSES = [
  'emma.eriksson@example.org',
  'newcomer@partner.example',
  'sophie.schafer@example.org',
];
