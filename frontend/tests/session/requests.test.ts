import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ProtocolError, xmlElement, type TestServer } from '../../../test-server/src/index';
import { formRequestBody, getTELVOClient, type TELVOElement } from '../../src/session';
import {
  PASSWORD,
  captureConsole,
  freshClient,
  resetSessionLayer,
  startServer,
  type Harness,
} from './support';

let server: TestServer;
let h: Harness;

beforeAll(async () => {
  server = await startServer();
  // A request that answers its own attributes and text back, for checking what arrived.
  server.handlers.register('echo', ({ element, id }) =>
    xmlElement('echo', { id, ...Object.fromEntries(element.attributes) }, element.text),
  );
  server.handlers.register('twoItems', ({ id }) => [
    xmlElement('item', { id, n: '1' }),
    xmlElement('folderReport', { folder: 'INBOX' }),
    xmlElement('item', { id, n: '2' }, [xmlElement('part', {}, 'x'), xmlElement('part', {}, '  ')]),
    xmlElement('item', { id: 'req_9999', n: 'foreign' }),
  ]);
  server.handlers.register('refuse', ({ element, id }) => {
    if (element.attr('withData') === '1') return xmlElement('item', { id });
    throw new ProtocolError(element.attr('text') ?? '');
  });
});

afterAll(() => server.close());

beforeEach(async () => {
  captureConsole();
  resetSessionLayer();
  server.faults.clear();
  h = freshClient(server.url);
  await h.client.login('alice', PASSWORD);
  server.clearLog();
});

afterEach(async () => {
  h.client.stopAsyncPoll();
});

function lastSync(name: string) {
  const requests = server.requests('sync', name);
  const request = requests[requests.length - 1];
  if (!request) throw new Error(`no ${name} request arrived`);
  return request;
}

describe('request envelope', () => {
  it('numbers the first request of a session req_1 and writes the caller attributes before id', async () => {
    resetSessionLayer();
    server.clearLog();
    h = freshClient(server.url);
    await h.client.login('alice', PASSWORD);
    const first = server.requests('sync')[0]!;
    expect(first.body).toBe(
      '<TELVO><setSessionOption name="reportMailboxChanges" value="yes" id="req_1"/></TELVO>',
    );
    expect(first.elements[0]!.attributes).toEqual([
      ['name', 'reportMailboxChanges'],
      ['value', 'yes'],
      ['id', 'req_1'],
    ]);
  });

  it('escapes attribute values and sends a body unchanged', async () => {
    const tricky = `a&b <c> "d" 'e'`;
    const reply = await h.client.request('echo', {
      value: tricky,
      body: '<inner kind="raw">t&amp;t</inner>',
    });
    const request = lastSync('echo');
    expect(request.body).toContain(`value="a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;"`);
    expect(request.body).toContain('><inner kind="raw">t&amp;t</inner></echo>');
    expect(reply.data[0]!.value).toBe(tricky);
    expect(reply.data[0]!._text).toBe('t&t');
  });

  it.each([
    [
      'absent values are skipped, empty ones written',
      { a: undefined, b: '', c: null, d: 7 },
      '<echo b="" d="7" id="req_ID"/>',
    ],
    [
      'a caller id keeps its place and gets the number',
      { first: '1', id: 'mine', last: '2' },
      '<echo first="1" id="req_ID" last="2"/>',
    ],
    [
      'an empty prepared body is self-closing',
      { requestBody: formRequestBody({ xmlList: [] }) },
      '<echo id="req_ID"/>',
    ],
    [
      'a prepared body is written with every value escaped',
      {
        requestBody: formRequestBody({
          xmlList: [
            { node: 'label', atts: { name: 'R&D "x"' }, body: { text: 'a<b' } },
            { node: 'empty', body: { text: '' } },
            { node: 'bare' },
          ],
        }),
      },
      '<echo id="req_ID"><label name="R&amp;D &quot;x&quot;">a&lt;b</label><empty></empty><bare/></echo>',
    ],
  ])('%s', async (_name, attributes, expected) => {
    const reply = await h.client.request('echo', attributes as Record<string, unknown>);
    expect(lastSync('echo').body).toBe('<TELVO>' + expected.replace('req_ID', reply.id) + '</TELVO>');
  });
});

describe('reply handling', () => {
  it('keeps the elements of its number, dispatches unnumbered ones and ignores foreign numbers', async () => {
    const folderReports: TELVOElement[] = [];
    const off = h.client.onAsync('folderReport', (el) => folderReports.push(el));
    const seen: string[] = [];
    const reply = await h.client.request('twoItems', {}, (el) => seen.push(String(el.n)));
    off();
    expect(reply.data.map((el) => el.n)).toEqual(['1', '2']);
    expect(seen).toEqual(['1', '2']);
    expect(reply.data[1]!._children).toEqual([{ _tagName: 'part', _text: 'x' }, { _tagName: 'part' }]);
    expect(reply.data[1]!._text).toBeUndefined();
    expect(folderReports).toEqual([{ _tagName: 'folderReport', folder: 'INBOX' }]);
    expect(h.async.map((el) => el._tagName)).toEqual(['folderReport']);
  });

  it('dispatches unnumbered elements the server puts into an ordinary reply', async () => {
    const got: TELVOElement[] = [];
    h.client.onAsync('mailboxModified', (el) => got.push(el));
    server.store.pushInline(
      h.client.getSessionId(),
      xmlElement('mailboxModified', { mailbox: 'INBOX', unseen: '3' }),
    );
    await h.client.request('noop');
    expect(got).toEqual([{ _tagName: 'mailboxModified', mailbox: 'INBOX', unseen: '3' }]);
  });

  it('runs every handler of a name in order, guarded, and unsubscribes exactly one', async () => {
    const order: string[] = [];
    const handler = () => order.push('shared');
    h.client.onAsync('presence', () => {
      order.push('first');
      throw new Error('handler fault');
    });
    h.client.onAsync('presence', handler);
    const off = h.client.onAsync('presence', handler);
    h.client.dispatchAsync({ _tagName: 'presence' });
    off();
    h.client.dispatchAsync({ _tagName: 'presence' });
    expect(order).toEqual(['first', 'shared', 'shared', 'first', 'shared']);
  });

  it.each([
    ['the server error text', { text: 'Mailbox does not exist' }, 'Mailbox does not exist'],
    ['"Unknown error" for an empty error text', { text: '' }, 'Unknown error'],
  ])('fails with %s', async (_name, attributes, message) => {
    await expect(h.client.request('refuse', attributes)).rejects.toThrow(message);
  });

  it('hands data to onData before failing on the error marker', async () => {
    server.handlers.register('halfway', ({ id }) => [
      xmlElement('item', { id }),
      xmlElement('response', { id: 'req_0', errorText: 'Quota exceeded' }),
    ]);
    const seen: TELVOElement[] = [];
    await expect(h.client.request('halfway', {}, (el) => seen.push(el))).rejects.toThrow('Quota exceeded');
    expect(seen).toHaveLength(1);
  });

  it('answers an empty list for a reply that is not XML', async () => {
    server.faults.add({ on: 'sync', malformed: true, times: 1 });
    const reply = await h.client.request('noop');
    expect(reply.data).toEqual([]);
  });

  it.each([500, 502, 503])('fails naming the status when answered with HTTP %i', async (status) => {
    server.faults.add({ on: 'sync', status, times: 1 });
    await expect(h.client.request('noop')).rejects.toThrow(`HTTP ${status}`);
    expect(h.client.isConnected()).toBe(true);
    expect(h.disconnects).toBe(0);
  });
});

describe('client basics', () => {
  it('answers "Not connected" without a session and numbers calendar handles per session', async () => {
    expect(h.client.createCalendarHandle('Calendar')).toBe('Calendar-CMU-1');
    expect(h.client.createCalendarHandle('Calendar')).toBe('Calendar-CMU-2');
    expect(h.client.createFolderHandle('INBOX')).toBe('INBOX-MM-1');
    expect(h.client.createCacheSyncHandle('INBOX')).toBe('INBOX-CACHE-1');
    await h.client.logout();
    await expect(h.client.request('noop')).rejects.toThrow('Not connected');
    await h.client.login('alice', PASSWORD);
    expect(h.client.createCalendarHandle('Calendar')).toBe('Calendar-CMU-1');
  });

  it.each([
    ['https://mail.example.com:8443/webmail/', 'https://mail.example.com:8443/', true],
    ['http://10.0.0.5/', 'http://10.0.0.5/', false],
    ['not an address/', 'not an address/', false],
  ])('session URL base of %s', (baseUrl, expected, secure) => {
    const other = freshClient(baseUrl).client;
    expect(other.getSessionURLBase()).toBe(expected);
    expect(other.getSecure()).toBe(secure);
    expect(getTELVOClient()).toBe(other);
  });
});
