// @vitest-environment node
// The office stand-ins beside a test server: the bridge's registration, its WOPI calls on the
// account's storage, the PDF converter (read back with a PDF reader), and the editor page's
// server side loading and saving through the bridge.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { htmlToText, startTestServer, textToPdf, type TestServer } from '../src/index';

const PASSWORD = 'office & <pw>';
let server: TestServer;

beforeAll(async () => {
  server = await startTestServer({
    office: { editorTls: false },
    accounts: [
      { userName: 'ola', password: PASSWORD, realName: 'Ola Nordmann' },
      { userName: 'kim', password: 'kim-pw' },
    ],
  });
  await fetch(server.url + '/__control/files/ola', {
    method: 'PUT',
    body: JSON.stringify({ files: { 'Docs/report.docx': 'first draft', 'top.odt': 'at the top' } }),
  });
});

afterAll(async () => {
  await server?.close();
});

const bridge = () => server.office!.bridge;

async function post(path: string, body: unknown): Promise<{ status: number; json: Record<string, unknown> }> {
  const answer = await fetch(bridge().url + path, { method: 'POST', body: JSON.stringify(body) });
  return { status: answer.status, json: (await answer.json()) as Record<string, unknown> };
}

async function register(username = 'ola', password = PASSWORD): Promise<string> {
  const { status, json } = await post('/register', { username, password });
  expect(status).toBe(200);
  return json.token as string;
}

const wopi = (path: string, token: string, suffix = '') =>
  `${bridge().wopiSourceBase}/${encodeURIComponent(path)}${suffix}?access_token=${encodeURIComponent(token)}`;

async function storedFiles(user = 'ola'): Promise<Record<string, string>> {
  return (await (await fetch(`${server.url}/__control/files/${user}`)).json()) as Record<string, string>;
}

describe('the WOPI bridge stand-in', () => {
  it.each([
    ['a wrong password', { username: 'ola', password: 'nope' }, 401],
    ['an unknown account', { username: 'nobody', password: PASSWORD }, 401],
    ['no password', { username: 'ola' }, 400],
    ['a body that is no object', 'register me', 400],
  ])('refuses registration with %s', async (_, body, status) => {
    const answer = await post('/register', body);
    expect(answer.status).toBe(status);
    expect(answer.json.token).toBeUndefined();
  });

  it('answers CheckFileInfo and GetFile with its own token only, in the registering account', async () => {
    const token = await register();
    const info = (await (await fetch(wopi('/Docs/report.docx', token))).json()) as Record<string, unknown>;
    expect(info).toMatchObject({
      BaseFileName: 'report.docx',
      Size: 11,
      OwnerId: 'ola',
      UserFriendlyName: 'Ola Nordmann',
      UserCanWrite: true,
    });
    const top = (await (await fetch(wopi('top.odt', token))).json()) as Record<string, unknown>;
    expect(top.BaseFileName).toBe('top.odt');
    expect(await (await fetch(wopi('/Docs/report.docx', token, '/contents'))).text()).toBe('first draft');

    for (const wrong of ['', 'forged', token + 'x']) {
      expect((await fetch(wopi('/Docs/report.docx', wrong, '/contents'))).status).toBe(401);
    }
    // Another account's token opens that account's storage, not this one's.
    const other = await register('kim', 'kim-pw');
    expect((await fetch(wopi('/Docs/report.docx', other, '/contents'))).status).toBe(404);
  });

  it('writes PutFile into the storage and forgets a token at unregister', async () => {
    const token = await register();
    const put = await fetch(wopi('/Docs/report.docx', token, '/contents'), {
      method: 'POST',
      headers: { 'X-WOPI-Override': 'PUT' },
      body: 'second draft',
    });
    expect(put.status).toBe(200);
    expect((await storedFiles())['/Docs/report.docx']).toBe('second draft');

    await post('/unregister', { token });
    expect((await fetch(wopi('/Docs/report.docx', token, '/contents'))).status).toBe(401);
  });
});

describe('the PDF converter stand-in', () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'plenx-pdf-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  /** The text a PDF reader takes out of the document; it fails on a broken file. */
  function readPdf(bytes: Buffer): string {
    const file = join(dir, 'out.pdf');
    writeFileSync(file, bytes);
    return execFileSync('pdftotext', ['-layout', file, '-'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  }

  it('answers a PDF of the page text that a reader opens', async () => {
    const html =
      '<html><head><title>Quarterly</title><style>p{color:red}</style></head><body>' +
      '<h1>Report &amp; summary</h1><p>Line one (with parens) \\ backslash</p><script>alert(1)</script>' +
      '<table><tr><td>A1</td><td>B1</td></tr></table></body></html>';
    const { status, json } = await post('/convert-to-pdf', { html });
    expect(status).toBe(200);
    const pdf = Buffer.from(json.pdf as string, 'base64');
    expect(pdf.subarray(0, 5).toString()).toBe('%PDF-');
    const text = readPdf(pdf);
    expect(text).toContain('Report & summary');
    expect(text).toContain('Line one (with parens) \\ backslash');
    expect(text).toMatch(/A1\s+B1/);
    expect(text).not.toContain('alert');
    expect(text).not.toContain('color:red');
  });

  it('wraps long text over several pages', () => {
    const text = Array.from({ length: 130 }, (_, i) => `line ${i + 1} ` + 'word '.repeat(30)).join('\n');
    const out = readPdf(textToPdf(text));
    expect(out).toContain('line 1 ');
    expect(out).toContain('line 130 ');
    expect(out.split('\f').filter((page) => page.trim() !== '').length).toBeGreaterThan(2);
  });

  it('refuses a request without html', async () => {
    const { status, json } = await post('/convert-to-pdf', { text: 'x' });
    expect(status).toBe(400);
    expect(json.error).toBeTruthy();
  });

  it.each([
    ['<p>a</p><p>b</p>', 'a\nb'],
    ['x<br>y', 'x\ny'],
    ['&lt;tag&gt; &#65;&#x42; &nbsp;z', '<tag> AB z'],
    ['<!-- hidden --><b>shown</b>', 'shown'],
  ])('takes the text of %s', (html, text) => {
    expect(htmlToText(html)).toBe(text);
  });
});

describe('the office editor stand-in', () => {
  const editor = () => server.office!.editor;

  it('loads a document through the bridge and saves the text back with PutFile', async () => {
    const token = await register();
    const query = new URLSearchParams({
      WOPISrc: `${bridge().wopiSourceBase}/${encodeURIComponent('top.odt')}`,
      access_token: token,
    });
    const page = await fetch(editor().url + '/browser/dist/cool.html?' + query);
    expect(page.status).toBe(200);
    expect(await page.text()).toContain('Host_PostmessageReady');

    const loaded = (await (await fetch(`${editor().url}/browser/dist/load?${query}`)).json()) as Record<
      string,
      unknown
    >;
    expect(loaded).toEqual({ fileName: 'top.odt', canWrite: true, text: 'at the top' });

    const saved = await fetch(`${editor().url}/browser/dist/save?${query}`, {
      method: 'POST',
      body: 'änderung',
    });
    expect(saved.status).toBe(200);
    expect((await storedFiles())['/top.odt']).toBe('änderung');

    editor().faults.neverAnswerSave = true;
    try {
      const ignored = (await (
        await fetch(`${editor().url}/browser/dist/save?${query}`, { method: 'POST', body: 'lost' })
      ).json()) as Record<string, unknown>;
      expect(ignored.ignored).toBe(true);
      expect((await storedFiles())['/top.odt']).toBe('änderung');
    } finally {
      editor().faults.neverAnswerSave = false;
    }
  });

  it('reaches no WOPI address off this machine and no document without a token', async () => {
    const outside = new URLSearchParams({ WOPISrc: 'http://192.0.2.1/wopi/files/x', access_token: 't' });
    expect((await fetch(`${editor().url}/browser/dist/load?${outside}`)).status).toBe(502);
    const noToken = new URLSearchParams({
      WOPISrc: `${bridge().wopiSourceBase}/${encodeURIComponent('top.odt')}`,
      access_token: '',
    });
    const answer = (await (await fetch(`${editor().url}/browser/dist/load?${noToken}`)).json()) as Record<
      string,
      unknown
    >;
    expect(answer.error).toContain('401');
  });
});
