// The contacts wrappers of the engine bridge against the real WebAssembly build: values in and
// out, the host's random source behind new card UIDs, and a rewrite that keeps unedited data.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import * as bridge from '../../src/engine';
import { loadRealEngine } from '../mail-service/support';

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await loadRealEngine();
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function uidIn(xml: string): string {
  return /<UID><VALUE>([^<]*)<\/VALUE><\/UID>/.exec(xml)?.[1] ?? '';
}

describe('contact cards', () => {
  it('give every new card its own version 4 UUID from the host', () => {
    const uids = new Set<string>();
    for (let i = 0; i < 20; i++) {
      const uid = uidIn(bridge.buildVCardXml(JSON.stringify({ displayName: 'Ann', emails: [] })));
      expect(uid).toMatch(UUID);
      uids.add(uid);
    }
    expect(uids.size).toBe(20);
  });

  it('rewrite a stored card keeping what the edit leaves alone, and write it as XML', () => {
    const card = {
      _tagName: 'vCard',
      _children: [
        { _tagName: 'PHOTO', _children: [{ _tagName: 'BINVAL', _text: 'AAAA' }] },
        {
          _tagName: 'EMAIL',
          _children: [
            { _tagName: 'HOME' },
            { _tagName: 'PREF' },
            { _tagName: 'USERID', _text: 'ann@example.com' },
            { _tagName: 'VALUE', _text: 'ann@example.com' },
          ],
        },
      ],
    };
    const rewritten = bridge.updateVCardWithFormData(card, {
      displayName: 'Ann',
      emails: [{ type: 'home', value: 'ann@example.com' }],
    });
    expect(bridge.serializeVCardToXml(rewritten)).toBe(
      '<vCard><FN><VALUE>Ann</VALUE></FN><PHOTO><BINVAL>AAAA</BINVAL></PHOTO>' +
        '<EMAIL><HOME/><PREF/><USERID>ann@example.com</USERID><VALUE>ann@example.com</VALUE></EMAIL>' +
        '<X-FILE-AS><VALUE>Ann</VALUE></X-FILE-AS></vCard>',
    );
    expect(bridge.updateVCardWithFormData(card, '{broken')).toEqual(card);
  });

  it('read the address book, group members, CSV rows, phones and signatures as values', () => {
    expect(
      bridge.parseContactEntries([
        { _tagName: 'folderReport', UID: '3', _children: [{ _tagName: 'E-To', _text: 'GROUP' }] },
      ]),
    ).toEqual([
      {
        email: '',
        name: 'Group',
        source: 'group',
        sourceIcon: 'group',
        isGroup: true,
        members: [],
        memberCount: 0,
        uid: '3',
      },
    ]);
    expect(
      bridge.extractGroupMembers({
        _tagName: 'MEMBER',
        CN: 'Zoë',
        _children: [{ _tagName: 'VALUE', _text: 'zoe@example.fr' }],
      }),
    ).toEqual(['Zoë <zoe@example.fr>']);
    expect(bridge.parseCsvText('a,"b ""c"""\n')).toEqual([['a', 'b "c"']]);
    expect(bridge.normalizePhone('030 1234-56')).toBe('+49301234' + '56');
    expect(bridge.parseEmailSignature('Hi\nTel: +49 30 1234567', 'Ann', 'ann@example.com')).toEqual({
      phones: [{ type: 'work', value: '+49 30 1234567' }],
    });
  });
});
