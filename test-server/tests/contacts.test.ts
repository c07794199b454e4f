// @vitest-environment node
// The directory's filter reader is as strict as a real directory, so the client's escaping is
// checked against something that would notice; and the demo account's address books are there.
import { describe, expect, it } from 'vitest';
import { defaultDirectory, matches, parseFilter, type DirectoryEntry } from '../src/contacts/directory';
import { cardOf } from '../src/contacts/cards';
import { demoMail } from '../src/mail/demo';
import { buildMailAccount } from '../src/mail/model';

const people: DirectoryEntry[] = [
  { dn: 'a', fields: { cn: 'A* Star', mail: 'astar@example.com' } },
  { dn: 'b', fields: { cn: 'Abby (Sales)', mail: 'abby@example.com' } },
  { dn: 'c', fields: { cn: 'Back\\slash', mail: 'c@example.com' } },
];

function found(filter: string): string[] {
  const f = parseFilter(filter);
  return people.filter((p) => matches(f, p)).map((p) => p.dn);
}

describe('directory filters', () => {
  it.each([
    ['(cn=*)', ['a', 'b', 'c']],
    ['(cn=a*)', ['a', 'b']],
    ['(cn=a\\2a*)', ['a']],
    ['(cn=*\\28sales\\29)', ['b']],
    ['(cn=*\\5c*)', ['c']],
    ['(mail=ABBY@EXAMPLE.COM)', ['b']],
    ['(|(cn=*star*)(mail=c@*))', ['a', 'c']],
    ['(&(cn=a*)(!(mail=abby*)))', ['a']],
    ['(cn=a*b*y*)', ['b']],
  ])('%s finds %j', (filter, dns) => {
    expect(found(filter)).toEqual(dns);
  });

  it.each(['cn=a', '(cn=(a))', '(cn=a\\2)', '(cn=a', '(|)', '(cn=a)(cn=b)', '(c n=a)'])(
    'refuses %s',
    (filter) => {
      expect(() => parseFilter(filter)).toThrow('Invalid directory filter');
    },
  );

  it('holds a few hundred people with addresses', () => {
    const directory = defaultDirectory();
    expect(directory).toHaveLength(300);
    expect(new Set(directory.map((e) => e.fields.mail)).size).toBe(300);
  });
});

describe('the demo address books', () => {
  it('hold a few dozen readable cards, groups among them', () => {
    const mail = buildMailAccount(demoMail());
    const book = mail.mailboxes.get('Contacts')!;
    expect(book.mailboxClass).toBe('IPF.Contact');
    const cards = book.messages.map((m) => cardOf(m.raw)!);
    expect(cards.length).toBeGreaterThanOrEqual(30);
    expect(cards.filter((c) => c.name === 'vCardGroup').length).toBeGreaterThanOrEqual(3);
    expect(mail.mailboxes.get('Contacts/Family')!.messages.length).toBeGreaterThan(0);
  });
});
