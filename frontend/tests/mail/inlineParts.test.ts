// Inline parts: "cid:" references of a message body pointed at the parts' download addresses.

import { describe, expect, it } from 'vitest';
import { replaceCidReferences } from '../../src/utils/emailHtml';

const parts = [
  { contentID: '<a@x>', address: 'https://s/MIME/INBOX-MM-1/7-2-B/a.png' },
  { contentID: 'ab@x', address: 'https://s/MIME/INBOX-MM-1/7-3-B/ab.png' },
  { contentID: 'odd.(id)+1', address: 'https://s/MIME/INBOX-MM-1/7-4-B/odd.png' },
];

describe('inline parts', () => {
  it.each([
    ['<img src="cid:a@x">', '<img src="https://s/MIME/INBOX-MM-1/7-2-B/a.png">'],
    ['<img src="CID:&lt;a@x&gt;">', '<img src="https://s/MIME/INBOX-MM-1/7-2-B/a.png">'],
    // One id that begins another is not rewritten inside it.
    ['<img src="cid:ab@x">', '<img src="https://s/MIME/INBOX-MM-1/7-3-B/ab.png">'],
    // The id is taken literally, not as a pattern.
    ["<img src='cid:odd.(id)+1'>", "<img src='https://s/MIME/INBOX-MM-1/7-4-B/odd.png'>"],
    ['<img src="cid:oddX(id)+1">', '<img src="cid:oddX(id)+1">'],
    ['<img src="cid:unknown@x">', '<img src="cid:unknown@x">'],
  ])('%s', (html, expected) => {
    expect(replaceCidReferences(html, parts)).toBe(expected);
  });
});
