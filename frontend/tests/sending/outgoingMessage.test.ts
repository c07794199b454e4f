import { beforeAll, describe, expect, it } from 'vitest';
import { serializeElement } from '../../src/session';
import {
  buildEmailXml,
  htmlToPlainText,
  parseRecipient,
  renderTaskListsForMail,
  splitStoredDraft,
  type OutgoingMessage,
} from '../../src/services/outgoingMessage';
import { loadRealEngine } from '../mail-service/support';

beforeAll(loadRealEngine);

describe('the plain-text alternative', () => {
  it.each([
    ['<p>One</p><p>Two</p>', 'One\n\nTwo'],
    ['a<br>b<BR/>c', 'a\nb\nc'],
    ['<h1>Title</h1>text', 'Title\n\ntext'],
    ['<a href="https://x.test/p?a=1&amp;b=2">site</a>', 'site (https://x.test/p?a=1&b=2)'],
    ['<a href="https://x.test"><b>bold</b></a>', 'bold'],
    ['<blockquote>quoted</blockquote>after', '> quoted\nafter'],
    ['<ul><li>one</li><li>two</li></ul>', '• one\n• two'],
    ['☑ done ☐ open', '[x] done [ ] open'],
    ['above<hr>below', 'above\n---\nbelow'],
    ['&lt;tag&gt; &amp; &QUOT;q&quot; it&#39;s&nbsp;&mdash;&ndash;', '<tag> & "q" it\'s —–'],
    ['<p>a</p>\n\n  \n<p>b</p><div></div><div></div>', 'a\n\nb'],
    ['a  \t  b', 'a b'],
  ])('%s reads %j', (html, text) => {
    expect(htmlToPlainText(html)).toBe(text);
  });
});

describe('task lists for mail', () => {
  it('become plain lists with ballot boxes and lose their check boxes', () => {
    const html =
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked><span></span></label><div><p>done</p></div></li>' +
      '<li data-type="taskItem" data-checked="false"><label><input type="checkbox"></label><div><p>open</p></div></li></ul>';
    const doc = new DOMParser().parseFromString(renderTaskListsForMail(html), 'text/html');
    const list = doc.querySelector('ul')!;
    expect(list.getAttribute('data-type')).toBeNull();
    expect(list.getAttribute('style')).toBe('list-style: none; padding-left: 0;');
    expect(doc.querySelectorAll('input, label')).toHaveLength(0);
    const items = Array.from(doc.querySelectorAll('li')).map((li) => li.textContent);
    expect(items).toEqual(['☑ done', '☐ open']);
    expect(doc.querySelector('li')!.hasAttribute('data-checked')).toBe(false);
  });

  it('leaves other HTML as it is', () => {
    expect(renderTaskListsForMail('<p>plain <b>text</b></p>')).toBe('<p>plain <b>text</b></p>');
  });
});

describe('a stored draft opened again', () => {
  it('gives back the editor content and the kept quote, without the signature', () => {
    const body =
      '<p>mine</p><br><div class="signature">-- me</div><br><div data-plenx-quoted-body="true"><p>theirs</p></div>';
    expect(splitStoredDraft(body)).toEqual({ editor: '<p>mine</p><br><br>', quoted: '<p>theirs</p>' });
  });

  it('runs nothing while reading the body', () => {
    (window as unknown as { hit?: number }).hit = 0;
    splitStoredDraft('<img src=x onerror="window.hit=1"><script>window.hit=2</script>');
    expect((window as unknown as { hit?: number }).hit).toBe(0);
  });
});

describe('recipients', () => {
  it.each([
    ['Bob <bob@x.test>', { address: 'bob@x.test', realName: 'Bob' }],
    ['"Doe, Jane" <jane@x.test>', { address: 'jane@x.test', realName: 'Doe, Jane' }],
    ['<only@x.test>', { address: 'only@x.test', realName: undefined }],
    ['plain@x.test', { address: 'plain@x.test' }],
    ['not an address', { address: 'not an address' }],
    ['   ', undefined],
  ])('%j', (entry, parsed) => {
    expect(parseRecipient(entry)).toEqual(parsed);
  });
});

function message(fields: Partial<OutgoingMessage> = {}): OutgoingMessage {
  return {
    to: 'bob@x.test',
    cc: '',
    bcc: '',
    subject: 's',
    body: '<p>b</p>',
    textBody: 'b',
    priority: 'normal',
    requestReadReceipt: false,
    requestDeliveryReceipt: false,
    signMessage: false,
    encryptMessage: false,
    ...fields,
  };
}

describe('the EMail element', () => {
  it('keeps the headers outside and the signed copy with the body tree inside when encrypting', () => {
    const root = buildEmailXml(message({ signMessage: true, encryptMessage: true }));
    const outer = root.children[0]!;
    expect(outer.attributes).toEqual(
      expect.arrayContaining([
        ['encrypt', 'yes'],
        ['addressBook', 'Contacts'],
      ]),
    );
    expect(outer.children.some((c) => c.name === 'MIME')).toBe(false);
    expect(outer.children.map((c) => c.name)).toContain('Subject');
    const inner = outer.children.at(-1)!;
    expect(inner.name).toBe('EMail');
    expect(inner.attributes).toContainEqual(['sign', 'yes']);
    expect(inner.children.some((c) => c.name === 'MIME')).toBe(true);
  });

  it.each([
    ['normal', false],
    ['high', true],
  ] as const)('priority %s adds X-Priority and Importance: %s', (priority, present) => {
    const xml = serializeElement(buildEmailXml(message({ priority })));
    expect(xml.includes('<X-Priority>1</X-Priority>')).toBe(present);
    expect(xml.includes('<Importance>high</Importance>')).toBe(present);
  });

  it('a single part when there is no plain text', () => {
    const email = buildEmailXml(message({ textBody: '' })).children[0]!;
    const body = email.children.find((c) => c.name === 'MIME')!;
    expect(body.attributes).toEqual([
      ['type', 'text'],
      ['subtype', 'html'],
      ['charset', 'utf-8'],
    ]);
  });
});
