// The contacts store against the test server: the address-book tree, book loading in the list
// form, reading full cards (XML, text and groups), every write with what the server then holds,
// the folder watch, directory books and the card display preferences.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  cardMessage,
  contactMessages,
  type AccountSeed,
  type TestServer,
} from '../../../test-server/src/index';
import { parseRequestXml } from '../../../test-server/src/xml';
import { loadAutocompleteData } from '../../src/services/addressService';
import { useContactsStore, type ContactFolderNode } from '../../src/stores/contacts';
import { loadRealEngine, sent, startMailServer, until } from '../mail-service/support';
import { ANN, DIRECTORY, PEOPLE, prop, signInFresh, storedCards } from './support';

let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

const RICH_CARD =
  '<vCard><FN><VALUE>Rich Person</VALUE></FN>' +
  '<N><FAMILY>Person</FAMILY><GIVEN>Rich</GIVEN><MIDDLE>R.</MIDDLE><SUFFIX>Jr.</SUFFIX></N>' +
  '<PHOTO><TYPE>image/png</TYPE><BINVAL>iVBORw0KGgo=</BINVAL></PHOTO>' +
  '<EMAIL><INTERNET/><HOME/><PREF/><USERID>rich@home.example</USERID><VALUE>rich@home.example</VALUE></EMAIL>' +
  '<TEL><CELL/><NUMBER>+49 171 1</NUMBER><VALUE>+49 171 1</VALUE></TEL>' +
  '<ADR TYPE="home"><STREET>Ring 1</STREET><LOCALITY>Köln</LOCALITY><PCODE>50667</PCODE></ADR>' +
  '<ORG><ORGNAME>Rich AG</ORGNAME><ORGUNIT>Board</ORGUNIT></ORG><TITLE><VALUE>CEO</VALUE></TITLE>' +
  '<BDAY>19700101</BDAY><URL><VALUE>https://rich.example</VALUE></URL><URL><VALUE>https://blog.rich.example</VALUE></URL>' +
  '<IMPP TYPE="xmpp">rich@chat.example</IMPP><X-FILE-AS><VALUE>Person, Rich</VALUE></X-FILE-AS>' +
  '<KEY><BINVAL>MIIB</BINVAL></KEY><UID><VALUE>rich-1</VALUE></UID></vCard>';

const TEXT_CARD = [
  'BEGIN:VCARD',
  'VERSION:3.0',
  'FN:Text Card',
  'N:Card;Text;Middle;Dr.;',
  'EMAIL;TYPE=home:text@example.com',
  'TEL;TYPE=cell:+1 555 0100',
  'ORG:Text Inc;Research',
  'BDAY:1990-05-06',
  'ADR;TYPE=work:;Suite 5;1 Main St;Springfield;IL;62701;USA',
  'END:VCARD',
].join('\r\n');

// Built once: writing and checking 510 cards is the slow part of seeding.
const BIG_BOOK = contactMessages(
  Array.from({ length: 510 }, (_, i) => ({
    name: `Person ${String(i).padStart(3, '0')}`,
    emails: [`p${i}@big.example`],
  })),
);

function account(): AccountSeed[] {
  return [
    {
      userName: ANN,
      password: 'pw',
      data: { prefs: { OutboxDisplay: '' }, recentAddresses: ['recent@example.net'], directory: DIRECTORY },
      mail: {
        mailboxes: [
          { path: 'INBOX' },
          {
            path: 'Contacts',
            mailboxClass: 'IPF.Contact',
            messages: [
              ...contactMessages(PEOPLE),
              { raw: cardMessage(parseRequestXml(RICH_CARD)) },
              {
                raw:
                  'Subject: Text Card\r\nTo: <text@example.com>\r\nMIME-Version: 1.0\r\n' +
                  'Content-Type: text/vcard; charset=utf-8\r\n\r\n' +
                  TEXT_CARD,
              },
              ...contactMessages([
                { name: 'Anna Maria  von Berg', emails: ['avb@example.com'], organization: 'Berg' },
              ]),
            ],
          },
          { path: 'Contacts/Family', mailboxClass: 'IPF.Contact' },
          { path: 'Contacts/Family/Kids', mailboxClass: 'IPF.Contact' },
          { path: 'Contacts/Alpha', mailboxClass: 'IPF.Contact' },
          { path: 'Big', mailboxClass: 'IPF.Contact', messages: BIG_BOOK },
          { path: 'Big/Old', mailboxClass: 'IPF.Contact' },
        ],
        subscriptions: ['~bob/Contacts', '~bob/INBOX', '~gone/Contacts'],
      },
    },
    {
      userName: 'bob',
      password: 'pw',
      mail: {
        mailboxes: [
          { path: 'INBOX', acl: { [ANN]: 'lr' } },
          {
            path: 'Contacts',
            mailboxClass: 'IPF.Contact',
            acl: { [ANN]: 'lr' },
            messages: contactMessages([{ name: 'Bob Friend', emails: ['friend@bob.example'] }]),
          },
        ],
      },
    },
  ];
}

async function freshStore(prefs: Record<string, string> = {}) {
  const seeds = account();
  Object.assign((seeds[0]!.data as { prefs: Record<string, string> }).prefs, prefs);
  setActivePinia(createPinia());
  await signInFresh(server, seeds);
  const store = useContactsStore();
  await store.loadFolders();
  return store;
}

function node(store: ReturnType<typeof useContactsStore>, path: string): ContactFolderNode {
  const found = (function find(list: ContactFolderNode[]): ContactFolderNode | undefined {
    for (const n of list) {
      if (n.path === path) return n;
      const inner = n.children && find(n.children);
      if (inner) return inner;
    }
    return undefined;
  })(store.folders);
  if (!found) throw new Error(`no node ${path}`);
  return found;
}

const byName = (store: ReturnType<typeof useContactsStore>, name: string) =>
  store.contacts.find((c) => c.name === name)!;

afterEach(() => {
  vi.useRealTimers();
  useContactsStore().$reset();
});

describe('the address-book tree', () => {
  it('holds the own books with subfolders, the directory, shared books by owner and Recent', async () => {
    const store = await freshStore();
    expect(store.folders.map((n) => [n.path, n.type, n.depth, n.hasChildren])).toEqual([
      ['Contacts', 'contacts', 0, true],
      ['Contacts/Alpha', 'contacts', 1, false],
      ['Contacts/Family', 'contacts', 1, true],
      ['Contacts/Family/Kids', 'contacts', 2, false],
      ['Big', 'contacts', 0, true],
      ['Big/Old', 'contacts', 1, false],
      ['$directory:$domain$$', 'domain', 0, false],
      ['$shared$', 'shared-root', 0, true],
      ['$recent$', 'recent', 0, false],
    ]);
    expect(node(store, 'Big').count).toBe(510);
    const owner = node(store, '$shared:bob@example.com$');
    expect(owner).toMatchObject({ name: 'bob', depth: 1, count: 1 });
    expect(owner.children!.map((c) => [c.path, c.owner, c.depth])).toEqual([
      ['~bob/Contacts', 'bob@example.com', 2],
    ]);
    expect(node(store, '$shared$').count).toBe(1);
    expect(store.selectedFolder?.path).toBe('Contacts');
    expect(sent(server, 'mailboxList')[0]).toEqual({
      filter: '%',
      pureFolder: 'no',
      mailboxClass: 'IPF.Contact',
    });
  });

  it('shows subfolders and shared books only under expanded nodes', async () => {
    const store = await freshStore();
    const visible = () => store.visibleFolders.map((n) => n.path);
    expect(visible()).toEqual(['Contacts', 'Big', '$directory:$domain$$', '$shared$', '$recent$']);
    store.toggleFolderExpand('Contacts');
    expect(visible()).toEqual([
      'Contacts',
      'Contacts/Alpha',
      'Contacts/Family',
      'Big',
      '$directory:$domain$$',
      '$shared$',
      '$recent$',
    ]);
    store.toggleFolderExpand('Contacts/Family');
    expect(visible()).toContain('Contacts/Family/Kids');
    store.toggleFolderExpand('Contacts');
    expect(visible()).not.toContain('Contacts/Family/Kids');
    store.toggleFolderExpand('$shared$');
    store.toggleFolderExpand('$shared:bob@example.com$');
    expect(visible().slice(-4)).toEqual([
      '$shared$',
      '$shared:bob@example.com$',
      '~bob/Contacts',
      '$recent$',
    ]);
  });

  it('names the configured directory books instead of the default one', async () => {
    const store = await freshStore({ EnableDomainBooks: 'NO' });
    expect(store.folders.filter((n) => n.type === 'domain')).toEqual([
      expect.objectContaining({ path: '$directory:$domain$$', name: 'Domain Directory', baseDN: '$domain$' }),
    ]);
  });
});

describe('loading a book', () => {
  it('reads the list form: name parts, groups, organisation, favourites first, letters', async () => {
    const store = await freshStore();
    await store.loadContacts();
    expect(store.loading).toBe(false);
    expect(byName(store, 'Anna Maria  von Berg')).toMatchObject({
      firstName: 'Anna',
      lastName: 'Maria von Berg',
      organization: 'Berg',
      email: 'avb@example.com',
    });
    expect(byName(store, 'Mary Ann de la Cruz')).toMatchObject({
      firstName: 'Mary',
      lastName: 'Ann de la Cruz',
    });
    expect(byName(store, 'Team')).toMatchObject({ isGroup: true, members: [] });
    expect(byName(store, 'Zoë Lefèvre')).toMatchObject({
      favorite: true,
      phone: '+33 1 23 45 67 89',
      organization: 'Lefèvre SA',
    });
    expect(store.filteredContacts[0]!.name).toBe('Zoë Lefèvre');
    expect(store.contactsByLetter.map((g) => g.letter)).toEqual(['A', 'C', 'L', 'M', 'P', 'T']);
    store.searchQuery = 'müller';
    expect(store.filteredContacts.map((c) => c.name)).toEqual(['Jürgen Müller']);
    store.setSortField('firstName');
    store.searchQuery = '';
    expect(store.contactsByLetter.map((g) => g.letter)).toEqual(['A', 'J', 'M', 'R', 'T', 'Z']);
    expect(sent(server, 'folderOpen').at(-1)).toMatchObject({
      mailboxClass: 'IPF.Contact',
      sortField: 'Subject',
    });
  });

  it('lists the first 500 of a larger book in subject order', async () => {
    const store = await freshStore();
    await store.selectFolder(node(store, 'Big'));
    expect(store.contacts).toHaveLength(500);
    expect(store.contacts[0]!.name).toBe('Person 000');
    expect(store.contacts.at(-1)!.name).toBe('Person 499');
  });

  it('ends a failed load in the error and an empty list, and drops a load while one runs', async () => {
    const store = await freshStore();
    server.handlers.register('folderBrowse', () => {
      throw new Error('browse refused');
    });
    const first = store.loadContacts();
    await store.loadContacts();
    await first;
    expect(store.error).toContain('browse refused');
    expect(store.contacts).toEqual([]);
    expect(store.getOpenFolder()).toBeNull();
    store.clearError();
    expect(store.error).toBeNull();
  });

  it('searches a directory book, escaping what was typed, and lists Recent', async () => {
    const store = await freshStore();
    await store.selectFolder(node(store, '$directory:$domain$$'));
    expect(store.contacts).toHaveLength(4);
    await store.searchContacts('a');
    expect(sent(server, 'listDirectory').at(-1)!.filter).toBeUndefined();
    await store.searchContacts('a*');
    expect(sent(server, 'listDirectory').at(-1)!.filter).toBe('(|(cn=*a\\2a*)(mail=*a\\2a*)(uid=*a\\2a*))');
    expect(store.contacts.map((c) => [c.name, c.email, c.isDomainUser])).toEqual([
      ['A* Star', 'astar@example.com', true],
    ]);
    await store.selectFolder(node(store, '$recent$'));
    expect(store.contacts).toEqual([
      {
        uid: 'recent@example.net',
        name: 'recent@example.net',
        email: 'recent@example.net',
        isRecentAddress: true,
      },
    ]);
  });
});

describe('opening a contact', () => {
  it('reads the whole XML card once', async () => {
    const store = await freshStore();
    await store.loadContacts();
    await store.selectContact(byName(store, 'Rich Person'));
    const rich = store.selectedContact!;
    expect(rich).toMatchObject({
      vCardLoaded: true,
      middleName: 'R.',
      nameSuffix: 'Jr.',
      organization: 'Rich AG',
      department: 'Board',
      title: 'CEO',
      birthday: '1970-01-01',
      website: 'https://rich.example',
      websites: ['https://rich.example', 'https://blog.rich.example'],
      fileAs: 'Person, Rich',
      vcardUid: 'rich-1',
      typedEmails: [{ type: 'home', value: 'rich@home.example' }],
      typedPhones: [{ type: 'mobile', value: '+49 171 1' }],
      imppAddresses: [{ type: 'xmpp', value: 'rich@chat.example' }],
      addressFormatted: 'Ring 1, Köln, 50667',
    });
    expect(rich.addresses![0]!.type).toBe('home');
    expect(rich.rawVCard?._tagName).toBe('vCard');
    await store.selectContact(byName(store, 'Rich Person'));
    expect(sent(server, 'folderRead')).toHaveLength(1);
  });

  it('reads a text card and a group, handing the members to the address service', async () => {
    const store = await freshStore();
    await store.loadContacts();
    await store.selectContact(byName(store, 'Text Card'));
    expect(store.selectedContact).toMatchObject({
      firstName: 'Text',
      lastName: 'Card',
      middleName: 'Middle',
      organization: 'Text Inc',
      department: 'Research',
      birthday: '1990-05-06',
      phones: ['+1 555 0100'],
      addressFormatted: '1 Main St, Springfield, IL, 62701, USA',
    });
    const team = byName(store, 'Team');
    await store.selectContact(team);
    expect(store.selectedContact!.members).toEqual([
      { name: 'Zoë Lefèvre', email: 'zoe@exemple.fr' },
      { name: '', email: 'bob@example.com' },
    ]);
    const cache = await loadAutocompleteData();
    expect(cache.groups.find((g) => g.name === 'Team')).toMatchObject({
      members: ['Zoë Lefèvre <zoe@exemple.fr>', 'bob@example.com'],
      memberCount: 2,
    });
  });
});

describe('writing', () => {
  it('creates a contact in the open book with a random card UID', async () => {
    const store = await freshStore();
    await store.loadContacts();
    const uid = await store.createContact({
      displayName: 'New Person',
      firstName: 'New',
      lastName: 'Person',
      emails: [{ type: 'home', value: 'new@example.com' }],
      phones: [{ type: 'mobile', value: '+49 1' }],
      addresses: [{ type: 'work', city: 'Bonn', zip: '53111' }],
      department: 'Sales',
      website: 'https://new.example',
    });
    const stored = storedCards(server, ANN, 'Contacts').find((c) => String(c.uid) === uid)!;
    expect(prop(stored.card, 'FN')).toBe('New Person');
    expect(prop(stored.card, 'UID')).toMatch(/^[0-9a-f-]{36}$/);
    expect(prop(stored.card, 'URL')).toBe('https://new.example');
    expect(byName(store, 'New Person')).toMatchObject({
      email: 'new@example.com',
      addressFormatted: 'Bonn, 53111',
      department: 'Sales',
    });
  });

  it('updates a contact keeping every part of the card the editor did not change', async () => {
    const store = await freshStore();
    await store.loadContacts();
    const rich = byName(store, 'Rich Person');
    await store.selectContact(rich);
    const newUid = await store.updateContact(rich.uid, { title: 'Chair', department: 'Supervisory Board' });
    const cards = storedCards(server, ANN, 'Contacts');
    expect(cards.some((c) => c.uid === Number(rich.uid))).toBe(false);
    const card = cards.find((c) => String(c.uid) === newUid)!.card;
    expect(prop(card, 'TITLE')).toBe('Chair');
    for (const kept of ['PHOTO', 'KEY', 'IMPP', 'X-FILE-AS', 'UID']) expect(prop(card, kept)).toBeDefined();
    expect(prop(card, 'X-FILE-AS')).toBe('Person, Rich');
    const names = (tag: string) => card.children.find((c) => c.name === tag)!.children.map((c) => c.name);
    expect(names('EMAIL')).toEqual(['INTERNET', 'HOME', 'PREF', 'USERID', 'VALUE']);
    expect(names('TEL')).toEqual(['CELL', 'NUMBER', 'VALUE']);
    expect(names('N')).toEqual(['FAMILY', 'GIVEN', 'MIDDLE', 'SUFFIX']);
    expect(card.children.filter((c) => c.name === 'URL')).toHaveLength(2);
    expect(card.children.find((c) => c.name === 'ORG')!.children.map((c) => c.text)).toEqual([
      'Rich AG',
      'Supervisory Board',
    ]);
    expect(card.children.find((c) => c.name === 'ADR')!.attr('TYPE')).toBe('home');
    expect(store.selectedContact).toMatchObject({ uid: newUid, title: 'Chair', fileAs: 'Person, Rich' });
    // A second edit straight away rewrites the card the first one stored.
    const third = await store.updateContact(newUid, { notes: 'second edit' });
    const latest = storedCards(server, ANN, 'Contacts').find((c) => String(c.uid) === third)!.card;
    expect(prop(latest, 'NOTE')).toBe('second edit');
    expect(prop(latest, 'TITLE')).toBe('Chair');
    for (const kept of ['PHOTO', 'KEY', 'IMPP']) expect(prop(latest, kept)).toBeDefined();
  });

  it('writes new and edited groups, keeping the favourite mark', async () => {
    const store = await freshStore();
    await store.loadContacts();
    const uid = await store.updateGroup(undefined, {
      displayName: 'Friends & "Family"',
      members: [
        { name: 'Zoë', email: 'zoe@exemple.fr' },
        { name: '', email: 'x@example.com' },
        { name: 'No address', email: '' },
      ],
      notes: 'n',
    });
    let card = storedCards(server, ANN, 'Contacts').find((c) => String(c.uid) === uid)!.card;
    expect(card.name).toBe('vCardGroup');
    expect(prop(card, 'FN')).toBe('Friends & "Family"');
    expect(prop(card, 'UID')).toMatch(/^[0-9a-f-]{36}$/);
    expect(card.children.filter((c) => c.name === 'MEMBER').map((m) => [m.attr('CN'), m.text])).toEqual([
      ['Zoë', 'zoe@exemple.fr'],
      [undefined, 'x@example.com'],
    ]);
    const group = byName(store, 'Friends & "Family"');
    expect(group).toMatchObject({
      isGroup: true,
      members: [
        { name: 'Zoë', email: 'zoe@exemple.fr' },
        { name: '', email: 'x@example.com' },
      ],
    });
    const id = prop(card, 'UID');
    await store.selectContact(group);
    const again = await store.updateGroup(uid, {
      displayName: 'Friends',
      members: [{ name: '', email: 'y@example.com' }],
    });
    card = storedCards(server, ANN, 'Contacts').find((c) => String(c.uid) === again)!.card;
    expect(prop(card, 'UID')).toBe(id);
    expect(storedCards(server, ANN, 'Contacts').some((c) => String(c.uid) === uid)).toBe(false);
  });

  it('deletes a contact and marks favourites, failing without an open book', async () => {
    const store = await freshStore();
    await expect(store.deleteContact('1')).rejects.toThrow('No folder open');
    const zoe = { uid: '1', name: 'x', favorite: false };
    store.contacts = [zoe];
    await expect(store.toggleFavorite(zoe)).rejects.toThrow('No folder open');
    expect(store.contacts[0]!.favorite).toBe(false);

    await store.loadContacts();
    const jm = byName(store, 'Jürgen Müller');
    await store.toggleFavorite(jm);
    expect(byName(store, 'Jürgen Müller').favorite).toBe(true);
    expect(storedCards(server, ANN, 'Contacts').find((c) => c.uid === Number(jm.uid))!.flags).toContain(
      'Flagged',
    );
    server.handlers.register('messageMark', () => {
      throw new Error('mark refused');
    });
    await expect(store.toggleFavorite(byName(store, 'Jürgen Müller'))).rejects.toThrow('mark refused');
    expect(byName(store, 'Jürgen Müller').favorite).toBe(true);

    await store.selectContact(byName(store, 'Jürgen Müller'));
    await store.deleteContact(jm.uid);
    expect(store.selectedContact).toBeNull();
    expect(store.contacts.some((c) => c.uid === jm.uid)).toBe(false);
    expect(storedCards(server, ANN, 'Contacts').some((c) => c.uid === Number(jm.uid))).toBe(false);
  });
});

describe('the folder watch', () => {
  it('adds, updates and removes contacts as the server reports them', async () => {
    const store = await freshStore();
    await store.loadContacts();
    const [seed] = contactMessages([{ name: 'Arrived Later', emails: ['late@example.com'] }]);
    const uid = server.mail.deliver(ANN, 'Contacts', seed!);
    await until(() => store.contacts.some((c) => c.uid === String(uid)), 'the added contact');
    server.mail.flag(ANN, 'Contacts', uid, { add: ['Flagged'] });
    await until(() => byName(store, 'Arrived Later').favorite === true, 'the flag change');
    // A flags-only report leaves the name and address as they were.
    expect(byName(store, 'Arrived Later')).toMatchObject({ email: 'late@example.com' });
    server.mail.remove(ANN, 'Contacts', uid);
    await until(() => !store.contacts.some((c) => c.uid === String(uid)), 'the removal');
  });
});

describe('card display preferences', () => {
  it('read over the defaults and saved once, two seconds after the last change', async () => {
    const store = await freshStore({ QuorlContactsCardPrefs: '{"cardWidth":320,"showPhone":false}' });
    expect(store.cardDisplayPrefs).toEqual({
      showEmail: true,
      showPhone: false,
      showOrganization: false,
      showAllEmails: false,
      showAllPhones: false,
      cardWidth: 320,
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    store.$reset();
    await store.loadFolders();
    vi.advanceTimersByTime(150);
    store.setCardDisplayPref('cardWidth', 300);
    vi.advanceTimersByTime(1000);
    store.setCardDisplayPref('cardWidth', 340);
    vi.advanceTimersByTime(1999);
    expect(sent(server, 'prefsStore')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await until(() => server.requests('sync', 'prefsStore').length === 1, 'the preference store');
    const stored = server.store.getAccount(ANN)!.data.prefs as Record<string, string>;
    await until(
      () => JSON.parse(stored.QuorlContactsCardPrefs ?? '{}').cardWidth === 340,
      'the stored width',
    );
    expect(server.requests('sync', 'prefsStore')).toHaveLength(1);
  });

  it('fall back to the defaults when the stored text is unreadable', async () => {
    const store = await freshStore({ QuorlContactsCardPrefs: '{not json' });
    expect(store.cardDisplayPrefs.cardWidth).toBe(280);
  });
});
