import { describe, expect, it } from 'vitest';
import { getErrorMessage } from '../../src/utils/errors';
import { isNonMailMailboxIn, mailboxTypeIn, parseAutoSavePeriod } from '../../src/utils/mailboxTypes';
import { signaturesIn } from '../../src/utils/signatures';
import { avatarColor, avatarInitials, AVATAR_COLORS } from '../../src/utils/avatar';
import { currentBuddyRequest } from '../../src/utils/buddyRequests';
import { PREF_DEFAULTS } from '../../src/services/prefs';

describe('getErrorMessage', () => {
  it.each<[string, unknown, string]>([
    ['an error', new Error('Disk full'), 'Disk full'],
    ['a text', 'Refused', 'Refused'],
    ['an object with a message', { message: 42 }, '42'],
    ['an object whose message is missing', { message: undefined }, 'fallback'],
    ['nothing', undefined, 'fallback'],
    ['a number', 7, 'fallback'],
  ])('%s', (_label, failure, expected) => {
    expect(getErrorMessage(failure, 'fallback')).toBe(expected);
  });

  it('falls back to the general text', () => {
    expect(getErrorMessage(null)).toBe('An error occurred');
  });
});

describe('mailbox types', () => {
  const prefs = { ...PREF_DEFAULTS, SentBox: 'Gesendet' };
  it.each([
    ['INBOX', 'inbox'],
    ['Drafts', 'drafts'],
    ['Gesendet', 'sent'],
    ['Sent Items', 'folder'],
    ['Trash', 'trash'],
    ['Junk', 'junk'],
    ['Archive', 'archive'],
    ['Outbox', 'outbox'],
    ['INBOX/Projects', 'folder'],
    ['inbox', 'folder'],
  ])('%s is %s', (mailbox, type) => {
    expect(mailboxTypeIn(prefs, mailbox)).toBe(type);
  });

  it('"Sent Items" is the sent folder with the default preferences', () => {
    expect(mailboxTypeIn(PREF_DEFAULTS, 'Sent Items')).toBe('sent');
  });

  it.each([
    ['Contacts', true],
    ['Contacts/Family', true],
    ['ContactsOld', false],
    ['Calendar/Work', true],
    ['Notes', true],
    ['INBOX', false],
  ])('non-mail: %s → %s', (mailbox, expected) => {
    expect(isNonMailMailboxIn(PREF_DEFAULTS, mailbox)).toBe(expected);
  });

  it('an empty role preference names no folder', () => {
    expect(isNonMailMailboxIn({ ...PREF_DEFAULTS, NotesBox: '' }, 'Notes')).toBe(false);
  });
});

describe('auto-save period', () => {
  it.each<[string | undefined, number]>([
    ['2m', 120],
    ['45s', 45],
    ['90', 90],
    ['0', 60],
    ['', 60],
    [undefined, 60],
    ['soon', 60],
    ['0m', 60],
    ['xs', 60],
  ])('%j gives %i seconds', (value, seconds) => {
    expect(parseAutoSavePeriod(value)).toBe(seconds);
  });
});

describe('signatures', () => {
  it.each([
    ['two plain lines', { Signature: 'Jane\nExample Ltd' }, 'Jane<br>Example Ltd'],
    ['Windows line breaks', { Signature: 'Jane\r\nExample' }, 'Jane<br>Example'],
    ['HTML kept as it is', { Signature: '<p>Jane</p>\n<p>Ltd</p>' }, '<p>Jane</p>\n<p>Ltd</p>'],
    ['HTMLSignature first', { Signature: 'plain', HTMLSignature: '<b>rich</b>' }, '<b>rich</b>'],
    ['a lone "<" is no tag', { Signature: 'a < b\nc' }, 'a < b<br>c'],
  ])('%s', (_label, prefs, text) => {
    expect(signaturesIn(prefs)[0]).toEqual({ name: 'Default', text });
  });

  it('appends the named signatures after the default one', () => {
    const named = [{ name: 'Short', text: 'J.' }];
    expect(signaturesIn({ Signature: 'Jane', QuorlSignatures: JSON.stringify(named) })).toEqual([
      { name: 'Default', text: 'Jane' },
      ...named,
    ]);
  });

  it.each([
    ['text that is not JSON', '{oops'],
    ['a JSON object instead of a list', '{"name":"x","text":"y"}'],
  ])('ignores %s', (_label, value) => {
    expect(signaturesIn({ Signature: 'Jane', QuorlSignatures: value })).toEqual([
      { name: 'Default', text: 'Jane' },
    ]);
  });

  it('no signature at all gives an empty list', () => {
    expect(signaturesIn(PREF_DEFAULTS)).toEqual([]);
  });
});

describe('letter avatars', () => {
  it.each([
    ['Ada Lovelace', 'AL'],
    ['ada', 'AD'],
    ['Jean Paul Sartre', 'JS'],
    ['  Grace   Hopper ', 'GH'],
    ['', ''],
  ])('%j → %j', (name, initials) => {
    expect(avatarInitials(name)).toBe(initials);
  });

  it('gives the same colour for the same name, the first for an empty name', () => {
    expect(avatarColor('')).toBe(AVATAR_COLORS[0]);
    // "ab": h = 97, then 98 + (97 << 5) - 97 = 3105; 3105 mod 14 = 11.
    expect(avatarColor('ab')).toBe(AVATAR_COLORS[11]);
    expect(avatarColor('Ada Lovelace')).toBe(avatarColor('Ada Lovelace'));
  });

  it('keeps the running value exact where only the shift wraps', () => {
    // A long name drives h past 32 bits; the colour must still be one of the table's.
    const name = 'Wolfgang Amadeus Mozart von Salzburg und Wien';
    let h = 0;
    for (let i = 0; i < name.length; i++) h = name.charCodeAt(i) + (((h | 0) << 5) | 0) - h;
    expect(avatarColor(name)).toBe(AVATAR_COLORS[Math.abs(h) % 14]);
  });
});

describe('buddy requests', () => {
  const first = { jid: 'ann@example.com', name: 'Ann' };
  const second = { jid: 'bob@example.com', name: 'Bob' };

  it('shows only the first request, and not while it is dismissed', () => {
    expect(currentBuddyRequest([first, second], new Set())).toBe(first);
    expect(currentBuddyRequest([first, second], new Set([first.jid]))).toBeUndefined();
    // Once the first is answered, the second shows at once.
    expect(currentBuddyRequest([second], new Set([first.jid]))).toBe(second);
    expect(currentBuddyRequest([], new Set())).toBeUndefined();
  });
});
