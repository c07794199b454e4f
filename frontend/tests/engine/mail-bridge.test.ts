// The mail wrappers of the engine bridge against the real WebAssembly build: JSON in and out,
// date revival of message records, absent results, and the summary failure logged once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindingUrl, importBinding, readModuleBytes } from './real-engine';

type Bridge = typeof import('../../src/engine');

let bridge: Bridge;

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.resetModules();
  bridge = await import('../../src/engine');
  bridge.setEngineSource({
    importBinding: async () => importBinding(bindingUrl),
    fetchModule: async () => readModuleBytes(),
  });
  await bridge.initEngine();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const item = {
  _tagName: 'item',
  UID: '1069',
  _children: [
    { _tagName: 'E-From', _text: 'jane@example.com', realName: 'Doe, Jane' },
    { _tagName: 'Subject', _text: 'Grüße' },
    { _tagName: 'INTERNALDATE', _text: '20260118T201547' },
    { _tagName: 'FLAGS', _text: '(Seen)' },
  ],
};

describe('message summaries', () => {
  it('read an item into an Email with a Date', () => {
    const email = bridge.parseEmailSummary(item, 'INBOX');
    expect(email).toMatchObject({
      uid: '1069',
      folder: 'INBOX',
      from: '"Doe, Jane" <jane@example.com>',
      subject: 'Grüße',
      read: true,
    });
    expect(email?.date).toBeInstanceOf(Date);
    expect(email?.date.getTime()).toBe(new Date('2026-01-18T20:15:47').getTime());
    expect('cc' in (email ?? {})).toBe(false);
  });

  it('give undefined for items that are no message and for unreadable ones, logging one failure', () => {
    expect(bridge.parseEmailSummary({ _tagName: 'item', UID: '1' }, 'INBOX')).toBeUndefined();
    const broken = { _children: [] } as unknown as typeof item;
    expect(bridge.parseEmailSummary(broken, 'INBOX')).toBeUndefined();
    expect(bridge.parseEmailSummary(broken, 'Sent')).toBeUndefined();
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe('[Engine] parseEmailSummary failed:');
  });

  it('read a list of items in one call as each would be read alone, leaving out what is no message', () => {
    const items = [
      item,
      { _tagName: 'item', UID: '1' },
      {
        ...item,
        UID: '7',
        _children: [
          { _tagName: 'Subject', _text: 'Zwei "Anführungszeichen"' },
          { _tagName: 'INTERNALDATE', _text: '20260119T080000' },
        ],
      },
      { _children: [] } as unknown as typeof item,
    ];
    const alone = items.map((i) => bridge.parseEmailSummary(i, 'Sent')).filter((e) => e !== undefined);
    const together = bridge.parseEmailSummaries(items, 'Sent');
    expect(together.map((e) => e.uid)).toEqual(['1069', '7']);
    expect(together).toEqual(alone);
    expect(together[0]!.date).toBeInstanceOf(Date);
    expect(bridge.parseEmailSummaries([], 'Sent')).toEqual([]);
  });

  it('write a failure object that parses, with control characters escaped', () => {
    const argument = '{"_text":"a\\\u0001\n"' + 'é'.repeat(120);
    const answer = JSON.parse(bridge.getEngine().parseEmailSummary(argument, 'INBOX')) as {
      _error: string;
      _preview: string;
    };
    expect(Object.keys(answer)).toEqual(['_error', '_preview']);
    // 15 single-byte characters, then 92 two-byte ones: the 93rd would cross byte 200
    expect(answer._preview).toBe("{'_text':'a\\\u0001\n'" + 'é'.repeat(92));
  });

  it('clean flag lists', () => {
    expect(bridge.resolveFlags(['Seen', '-Seen', '$Label1'])).toEqual(['Seen', '$Label1']);
  });
});

describe('opened messages', () => {
  const mail = {
    _tagName: 'EMail',
    _children: [
      { _tagName: 'Subject', _text: 'Fwd: offer' },
      { _tagName: 'Date', _text: '20260118T201547' },
      {
        _tagName: 'MIME',
        type: 'multipart',
        subtype: 'mixed',
        _children: [
          {
            _tagName: 'MIME',
            type: 'text',
            subtype: 'plain',
            _text: 'See below.',
          },
          {
            _tagName: 'MIME',
            type: 'message',
            subtype: 'rfc822',
            partID: '2',
            _children: [
              {
                _tagName: 'EMail',
                _children: [
                  { _tagName: 'Subject', _text: 'Offer' },
                  { _tagName: 'Date', _text: '20251201T090000' },
                ],
              },
            ],
          },
        ],
      },
    ],
  };

  it('read a reply into a record whose date is a Date; an attached message keeps its text date', () => {
    const content = bridge.parseFullEmail(
      [{ _tagName: 'folderMessage', SIZE: '77', _children: [mail] }],
      'INBOX',
      '5',
    );
    expect(content.date).toBeInstanceOf(Date);
    expect(content.size).toBe(77);
    expect(content.textBody).toBe('See below.');
    expect(content.attachments).toHaveLength(1);
    expect(content.attachments[0].filename).toBe('Offer.eml');
    expect(content.attachments[0].innerEmail?.date).toBe('20251201T090000');
    expect(content.headers).toMatchObject({ Date: '20260118T201547' });
  });

  it('give undefined, not null, without a calendar request', () => {
    expect(bridge.extractICalendarRequest(mail)).toBeUndefined();
    const request = bridge.extractICalendarRequest({
      _tagName: 'MIME',
      type: 'text',
      subtype: 'calendar',
      _children: [
        {
          _tagName: 'iCalendar',
          _children: [
            {
              _tagName: 'vCalendar',
              method: 'request',
              _children: [
                {
                  _tagName: 'vevent',
                  _children: [{ _tagName: 'summary', _text: 'Planning' }],
                },
              ],
            },
          ],
        },
      ],
    });
    expect(request).toMatchObject({
      type: 'vevent',
      method: 'REQUEST',
      summary: 'Planning',
    });
  });
});

describe('mailboxes, dictionary text, favourites and labels', () => {
  it('nest mailboxes and keep their other keys', () => {
    const tree = bridge.buildMailboxTree(
      [
        { path: 'Archive', type: 'folder', name: 'Archive', unseen: 2 },
        { path: 'INBOX', type: 'inbox', name: 'INBOX' },
        { path: 'Archive/2025', type: 'folder', name: '2025' },
      ],
      { inbox: 0 },
    );
    expect(tree.map((n) => n.path)).toEqual(['INBOX', 'Archive']);
    expect(tree[1].unseen).toBe(2);
    expect(tree[1].children.map((n) => n.name)).toEqual(['2025']);
  });

  it('read dictionary text', () => {
    expect(bridge.parseHVXDictionary('{"INBOX"=(#1069,#1117);}')).toEqual({
      INBOX: [1069, 1117],
    });
  });

  it('write favourites and labels as XML and read them back from elements', () => {
    expect(bridge.buildFavoritesXml(['Tom & Jerry'])).toBe(
      '<FavoriteMailboxesList><subKey key="Tom &amp; Jerry"/></FavoriteMailboxesList>',
    );
    expect(
      bridge.parseFavoritesXml([
        {
          _tagName: 'FavoriteMailboxesList',
          _children: [{ _tagName: 'subKey', key: 'INBOX' }],
        },
      ]),
    ).toEqual(['INBOX']);
    expect(
      bridge.buildMessageTagsXml([{ flag: '$Label1', title: 'Important', color: '#f00', editable: false }]),
    ).toBe('');
    expect(
      bridge.parseMessageTagsXml({
        _tagName: 'MessageTags',
        _children: [
          {
            _tagName: 'subKey',
            key: '$CustomLabel1',
            _children: [{ _tagName: 'subKey', key: 'color', _text: '#abc' }],
          },
        ],
      }),
    ).toEqual({ $CustomLabel1: { color: '#AABBCC' } });
  });
});

describe('composer helpers', () => {
  it("pass the compose record's JSON text through to the MIME builder", () => {
    const text = bridge.buildMimeMessage(
      JSON.stringify({ to: 'a@x', subject: 's', htmlBody: '<p>x</p>' }),
      'b1',
    );
    expect(text.startsWith('To: a@x\r\nSubject: s\r\n')).toBe(true);
    expect(bridge.buildMimeMessage('{', 'b1')).toBe('');
  });

  it('wrap at 900 bytes unless told otherwise', () => {
    const line = 'x'.repeat(1000);
    expect(
      bridge
        .wrapLongLines(line)
        .split('\n')
        .map((l) => l.length),
    ).toEqual([900, 100]);
    expect(bridge.wrapLongLines(line, 600).split('\n')[0]).toHaveLength(600);
  });

  it('extract pasted images, split and parse addresses, and clean file names', () => {
    const result = bridge.extractInlineImages('<img src="data:image/png;base64,AAAA">');
    expect(result.images).toEqual([
      {
        contentId: expect.stringMatching(/^inline-image-\d+-1@lumitrex$/),
        data: 'AAAA',
        mimeType: 'image/png',
      },
    ]);
    expect(result.html).toBe(`<img src="cid:${result.images[0].contentId}">`);
    expect(bridge.splitAddresses("O'Brien <a@x>, Bob <b@y>")).toEqual(["O'Brien <a@x>", 'Bob <b@y>']);
    expect(bridge.parseAddresses('Anna <a@x>')).toEqual([{ email: 'a@x', name: 'Anna' }]);
    expect(bridge.sanitizeFilename('Bericht (final).pdf')).toBe('Bericht_final_.pdf');
  });
});
