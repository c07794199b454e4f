import { describe, expect, it, vi } from 'vitest';
import { parseXml, readReply, replyErrors, sessionGone, toTELVOElement } from '../../src/session';
import { escapeXml } from '../../src/session/xml';

const element = (text: string) => toTELVOElement(parseXml(text));

describe('reply reader', () => {
  it.each([
    [
      'entities and character references in attributes and text',
      `<a t="&lt;x&gt; &amp; &quot;q&quot; &apos;s&apos; &#233;&#x1F600;">x &amp; y</a>`,
      { _tagName: 'a', t: `<x> & "q" 's' é😀`, _text: 'x & y' },
    ],
    [
      'CDATA kept as text',
      '<a><![CDATA[<b>bold</b> & more]]></a>',
      { _tagName: 'a', _text: '<b>bold</b> & more' },
    ],
    ['white space only gives no text', '<a k="">  \n </a>', { _tagName: 'a', k: '' }],
    [
      'mixed text beside children is dropped, case of names kept',
      `<?xml version="1.0" encoding="UTF-8"?><!-- c --><Root aB='1'>lead<Child/>tail</Root>`,
      { _tagName: 'Root', aB: '1', _children: [{ _tagName: 'Child' }] },
    ],
    ['attributes in document order', '<a z="1" b="2" m="3"/>', { _tagName: 'a', z: '1', b: '2', m: '3' }],
  ])('reads %s', (_name, text, expected) => {
    const got = element(text);
    expect(got).toEqual(expected);
    // Attributes keep the document's order.
    expect(Object.keys(got)).toEqual(Object.keys(expected));
  });

  it.each([
    ['an unknown entity', '<a>&nbsp;</a>'],
    ['a bare ampersand', '<a>fish & chips</a>'],
    ['mismatched tags', '<a><b></a></b>'],
    ['an unterminated element', '<a><b/>'],
    ['two roots', '<a/><b/>'],
    ['a repeated attribute', '<a x="1" x="2"/>'],
    ['text that is no XML', 'Service Unavailable'],
    ['an empty text', ''],
  ])('rejects %s', (_name, text) => {
    expect(() => parseXml(text)).toThrow();
  });

  it('ignores a document type instead of expanding its entities', () => {
    const text = '<!DOCTYPE a [<!ENTITY e "boom">]><a>&e;</a>';
    expect(() => parseXml(text)).toThrow(/Unknown entity/);
  });

  it('escapes the five XML characters, ampersand first', () => {
    expect(escapeXml(`&<>"'&amp;`)).toBe('&amp;&lt;&gt;&quot;&apos;&amp;amp;');
  });
});

describe('current client', () => {
  it('fails with "TELVO client not initialized" before one was created', async () => {
    vi.resetModules();
    const fresh = await import('../../src/session/telvoClient');
    expect(() => fresh.getTELVOClient()).toThrow('TELVO client not initialized');
    const created = fresh.createTELVOClient({ baseUrl: 'http://127.0.0.1:1' });
    expect(fresh.getTELVOClient()).toBe(created);
  });
});

describe('error markers and lost sessions', () => {
  const reply = (inner: string) => readReply(`<TELVO>${inner}</TELVO>`)!;

  it.each([
    [
      'a failing response',
      '<response id="req_1" errorText="No such folder"/>',
      ['No such folder'],
      ['No such folder'],
    ],
    ['an empty error text', '<response errorText=""/>', [''], ['']],
    ['an error on a data element', '<folder id="req_1" errorText="busy"/>', ['busy'], ['busy']],
    ['a nested error', '<login><response errorText="Wrong &amp; old"/></login>', [], ['Wrong & old']],
    [
      'markers in document order',
      '<response errorText="first"/><x2auth user="1"/><response errorText="last"/>',
      ['first', 'last'],
      ['first', 'last'],
    ],
    ['a successful response', '<response id="req_1"/><folder id="req_1"/>', [], []],
  ])('%s', (_label, inner, markers, anywhere) => {
    expect(replyErrors(reply(inner))).toEqual(markers);
    expect(replyErrors(reply(inner), 'anywhere')).toEqual(anywhere);
  });

  it('answers nothing for a text that is no XML', () => {
    expect(readReply('<html><body>Bad Gateway')).toBeUndefined();
    expect(readReply('{"error":"relay failed"}')).toBeUndefined();
  });

  it.each([
    [404, {}],
    [550, {}],
    [200, false],
    [500, false],
    [{ sessionExpired: true, message: 'gone' }, { reason: 'gone' }],
    [{ status: 550 }, {}],
    [{ status: '404', message: '' }, {}],
    [{ error: 'timeout', status: 500 }, false],
  ])('a lost session is told from %j', (answer, expected) => {
    expect(sessionGone(answer)).toEqual(expected);
  });
});
