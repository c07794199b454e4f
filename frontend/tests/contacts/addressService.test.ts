// The address service against the test server: the address data from the contacts book, the
// recent addresses and the directory; suggestions and their ranking; group members; writing
// cards; directory searches with escaped filters; recognising where an address comes from.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ProtocolError, type TestServer } from '../../../test-server/src/index';
import {
  addRecentAddress,
  buildDirectoryFilter,
  clearAutocompleteCache,
  contactAppend,
  escapeLdapValue,
  getAutocompleteCache,
  getUnloadedGroupCount,
  listDirectory,
  loadAllGroupMembers,
  loadAutocompleteData,
  loadGroupMembers,
  lookupAddressSource,
  parseAddresses,
  searchRecipients,
  serializeVCardToXML,
} from '../../src/services/addressService';
import { getFolderHandle } from '../../src/services/mailService';
import { captureConsole, loadRealEngine, sent, startMailServer } from '../mail-service/support';
import { ANN, annAccount, prop, signInFresh, storedCards } from './support';

let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

function signInAnn(prefs: Record<string, string> = {}) {
  return signInFresh(server, [annAccount(prefs)]);
}

describe('loading the address data', () => {
  beforeEach(() => signInAnn());

  it('gathers contacts, groups, recent addresses and the directory once, sharing a running load', async () => {
    const [a, b] = await Promise.all([loadAutocompleteData(), loadAutocompleteData()]);
    expect(a).toBe(b);
    expect(a.contacts.map((c) => [c.name, c.email, c.sourceIcon])).toEqual([
      ['Jürgen Müller', 'jm@beispiel.de', '👤'],
      ['Mary Ann de la Cruz', 'mary@example.org', '👤'],
      ['Zoë Lefèvre', 'zoe@exemple.fr', '👤'],
    ]);
    expect(a.groups).toMatchObject([{ name: 'Team', isGroup: true, memberCount: 0, source: 'group' }]);
    expect(a.recentAddresses.map((r) => r.email)).toEqual(['Zoe@Exemple.fr', 'recent@example.net']);
    expect(a.domainDirectory.map((d) => d.name)).toEqual([
      'A* Star',
      'Abby Anders',
      'Bob (Sales)',
      'Zoë at the directory',
    ]);
    await loadAutocompleteData();
    expect(sent(server, 'folderBrowse')).toHaveLength(1);
    // The book was opened for this read alone, so it is closed again.
    expect(sent(server, 'folderClose')).toEqual([{ folder: 'Contacts-MM-1' }]);
    expect(sent(server, 'listDirectory')[0]).toMatchObject({
      baseDN: '$domain$',
      scope: 'sub',
      limit: '200',
    });
  });

  it('leaves the directory out when domain books are off, and survives a failing loader', async () => {
    await signInAnn({ EnableDomainBooks: 'NO' });
    const logs = captureConsole();
    server.handlers.register('datasetList', () => {
      throw new ProtocolError('dataset gone');
    });
    const cache = await loadAutocompleteData();
    expect(cache.loaded).toBe(true);
    expect(cache.contacts).toHaveLength(3);
    expect(cache.recentAddresses).toEqual([]);
    expect(cache.domainDirectory).toEqual([]);
    expect(sent(server, 'listDirectory')).toEqual([]);
    expect(logs()).toContain('[loadAutocompleteData] recent load failed: dataset gone');
  });

  it('never closes a book that someone else holds open', async () => {
    const handle = await getFolderHandle('Contacts');
    await loadAutocompleteData();
    expect(sent(server, 'folderClose')).toEqual([]);
    // The other holder's handle still works.
    const reply = await (await import('../../src/session')).getTELVOClient().request('folderBrowse', {
      folder: handle,
    });
    expect(reply.data.length).toBeGreaterThan(0);
  });
});

describe('suggestions', () => {
  beforeEach(() => signInAnn());

  it('rank groups, then contacts, recent and directory addresses, each address once in any case', async () => {
    const found = await searchRecipients('E');
    expect(found.map((f) => `${f.source}:${f.email || f.name}`)).toEqual([
      'group:Team',
      'contact:jm@beispiel.de',
      'contact:mary@example.org',
      'contact:zoe@exemple.fr',
      'recent:recent@example.net',
      'domain:astar@example.com',
      'domain:abby@example.com',
      'domain:bob.sales@example.com',
    ]);
    expect((await searchRecipients('zoe')).map((f) => f.source)).toEqual(['contact']);
  });

  it('give at most ten', async () => {
    for (let i = 0; i < 20; i++) addRecentAddress(`person${i}@many.example`);
    expect(await searchRecipients('many')).toHaveLength(10);
  });

  it('keep fifty recent addresses, newest first, ignoring repeats and non-addresses', async () => {
    await loadAutocompleteData();
    addRecentAddress('');
    addRecentAddress('no-at-sign');
    addRecentAddress('RECENT@example.net');
    expect(getAutocompleteCache().recentAddresses).toHaveLength(2);
    for (let i = 0; i < 49; i++) addRecentAddress(`n${i}@x.example`);
    const recent = getAutocompleteCache().recentAddresses;
    expect(recent).toHaveLength(50);
    expect(recent[0]!.email).toBe('n48@x.example');
    expect(recent.some((r) => r.email === 'recent@example.net')).toBe(false);
  });
});

describe('group members', () => {
  beforeEach(() => signInAnn());

  it('are read from the group card once, and all groups can be filled at once', async () => {
    const cache = await loadAutocompleteData();
    expect(getUnloadedGroupCount()).toBe(1);
    const team = cache.groups[0]!;
    expect(await loadGroupMembers(team)).toEqual(['Zoë Lefèvre <zoe@exemple.fr>', 'bob@example.com']);
    expect(team.memberCount).toBe(2);
    expect(await loadGroupMembers(team)).toHaveLength(2);
    expect(sent(server, 'folderRead')).toHaveLength(1);
    expect(getUnloadedGroupCount()).toBe(0);
    expect(lookupAddressSource('Bob <BOB@example.com>')).toEqual({
      source: 'group',
      name: 'Team',
      icon: '👥',
    });

    clearAutocompleteCache();
    await loadAutocompleteData();
    expect(await loadAllGroupMembers()).toBe(1);
    expect(getAutocompleteCache().groups[0]!.members).toHaveLength(2);
    expect(await loadAllGroupMembers()).toBe(0);
  });

  it('of something that is no group are empty', async () => {
    expect(
      await loadGroupMembers({ name: 'x', email: 'x@y.z', source: 'contact', sourceIcon: '👤' }),
    ).toEqual([]);
  });
});

describe('writing cards', () => {
  beforeEach(() => signInAnn());

  it('appends a new card with a random UID and answers the stored UID', async () => {
    const uid = await contactAppend({
      displayName: 'Neu & Co',
      emails: [{ type: 'home', value: 'neu@example.de' }],
      department: 'Einkauf',
      organization: 'Co',
    });
    const cards = storedCards(server, ANN, 'Contacts');
    const stored = cards.find((c) => String(c.uid) === uid)!;
    expect(prop(stored.card, 'FN')).toBe('Neu & Co');
    expect(prop(stored.card, 'UID')).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    const org = stored.card.children.find((c) => c.name === 'ORG')!;
    expect(org.children.map((c) => [c.name, c.text])).toEqual([
      ['ORGNAME', 'Co'],
      ['ORGUNIT', 'Einkauf'],
    ]);
    expect(sent(server, 'contactAppend').at(-1)).toEqual({
      folder: 'Contacts-MM-1',
      targetMailbox: 'Contacts',
      report: 'uid',
    });
  });

  it('replaces a stored card, rewriting the card it was read from and keeping its favourite mark', async () => {
    const zoe = storedCards(server, ANN, 'Contacts').find((c) => prop(c.card, 'FN') === 'Zoë Lefèvre')!;
    const raw = { _tagName: 'vCard', _children: [] as object[] };
    for (const child of zoe.card.children) {
      raw._children.push(
        child.children.length
          ? {
              _tagName: child.name,
              _children: child.children.map((g) => ({
                _tagName: g.name,
                ...(g.text ? { _text: g.text } : {}),
              })),
            }
          : { _tagName: child.name, _text: child.text },
      );
    }
    raw._children.push({ _tagName: 'X-PRONOUNS', _text: 'she/her' });
    const uid = await contactAppend(
      {
        displayName: 'Zoë Lefèvre-Martin',
        emails: [{ type: 'work', value: 'zoe@exemple.fr' }],
        rawVCard: raw as never,
      },
      { uid: String(zoe.uid) },
    );
    const cards = storedCards(server, ANN, 'Contacts');
    expect(cards.some((c) => c.uid === zoe.uid)).toBe(false);
    const now = cards.find((c) => String(c.uid) === uid)!;
    expect(now.flags).toContain('Flagged');
    expect(prop(now.card, 'FN')).toBe('Zoë Lefèvre-Martin');
    expect(prop(now.card, 'X-PRONOUNS')).toBe('she/her');
    expect(prop(now.card, 'TEL')).toBe('+33 1 23 45 67 89');
    expect(prop(now.card, 'UID')).toBe(prop(zoe.card, 'UID'));
    expect(sent(server, 'contactAppend').at(-1)).toMatchObject({
      replacesUID: String(zoe.uid),
      checkOld: 'yes',
    });
  });

  it('passes the server refusal on, and reopens a folder whose open fails', async () => {
    await expect(contactAppend({ displayName: 'x', emails: [] }, { uid: '424242' })).rejects.toThrow(
      /424242/,
    );
    server.handlers.register('folderOpen', () => {
      throw new Error('temporarily refused');
    });
    await signInAnn();
    server.handlers.register('folderOpen', () => {
      throw new Error('temporarily refused');
    });
    await expect(contactAppend({ displayName: 'y', emails: [] })).resolves.toMatch(/^\d+$/);
    expect(sent(server, 'folderReopen')).toHaveLength(1);
  });
});

describe('directory searches', () => {
  beforeEach(() => signInAnn());

  it('escape typed text in RFC 4515 form, asterisks and a leading parenthesis included', async () => {
    expect(escapeLdapValue('a*(b)\\c\0')).toBe('a\\2a\\28b\\29\\5cc\\00');
    const star = await listDirectory({ filter: 'A*' });
    expect(star.map((e) => e.fields.cn)).toEqual(['A* Star']);
    expect(sent(server, 'listDirectory').at(-1)!.filter).toBe('(|(cn=*A\\2a*)(mail=*A\\2a*))');
    // Text that looks like a filter is still only text.
    const injected = await listDirectory({ filter: '(mail=*)' });
    expect(injected).toEqual([]);
    expect(sent(server, 'listDirectory').at(-1)!.filter).toBe(
      '(|(cn=*\\28mail=\\2a\\29*)(mail=*\\28mail=\\2a\\29*))',
    );
    expect((await listDirectory({ filter: '(Sales)' })).map((e) => e.dn)).toEqual(['uid=paren,ou=people']);
  });

  it('send a filter built here as it is, with the fields asked for', async () => {
    const entries = await listDirectory({
      filter: buildDirectoryFilter('abby', ['cn', 'mail', 'uid']),
      fields: ['cn', 'mail'],
      limit: 5,
    });
    expect(entries).toEqual([
      { dn: 'uid=abby,ou=people', fields: { cn: 'Abby Anders', mail: 'abby@example.com' } },
    ]);
    expect(sent(server, 'listDirectory').at(-1)).toMatchObject({
      limit: '5',
      cookie: '',
      filter: '(|(cn=*abby*)(mail=*abby*)(uid=*abby*))',
    });
  });
});

describe('recognising addresses', () => {
  beforeEach(() => signInAnn());

  it('names the first source that knows the address', async () => {
    await loadAutocompleteData();
    expect(lookupAddressSource('"Z" <ZOE@exemple.fr>')).toEqual({
      source: 'contact',
      name: 'Zoë Lefèvre',
      icon: '👤',
    });
    expect(lookupAddressSource('recent@example.net')).toEqual({ source: 'recent', icon: '🕐' });
    expect(lookupAddressSource('abby@example.com')).toEqual({
      source: 'domain',
      name: 'Abby Anders',
      icon: '🏢',
    });
    expect(lookupAddressSource('nobody@example.com')).toEqual({ source: 'manual', icon: '' });
    expect(lookupAddressSource('')).toEqual({ source: 'manual', icon: '' });
  });

  it('passes cards and address lists to the engine', () => {
    expect(serializeVCardToXML(undefined)).toBe('');
    expect(serializeVCardToXML({ _tagName: 'WORK' })).toBe('<WORK/>');
    expect(parseAddresses('')).toEqual([]);
    expect(parseAddresses('Ann <ann@example.com>')[0]).toMatchObject({ email: 'ann@example.com' });
  });
});
