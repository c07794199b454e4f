// The files service against the test server's file storage: what each operation leaves on the
// server, refusals (an existing name, a missing file, a lock another account holds), share
// links and access lists, subscriptions, templates, downloads, and the server's HTTP call
// against a stand-in web service.

import http from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  describeTree,
  startWebStandIn,
  subscriptionsOf,
  treeOf,
  type AccountSeed,
  type FileNode,
  type TestServer,
  type WebStandIn,
} from '../../../test-server/src/index';
import {
  HttpCallError,
  copyItem,
  createDirectory,
  createDocumentFromTemplate,
  fetchItemAttributes,
  fileCopy,
  fileList,
  fileRead,
  fileStore,
  formatRightsStr,
  getACL,
  getDownloadUrl,
  getFileAttributes,
  getPublicUrl,
  getSharedFolders,
  httpCall,
  listFiles,
  lockFileItem,
  newPublicKey,
  removeACL,
  removeItem,
  renameItem,
  saveAttachmentToFiles,
  setACL,
  setShared,
  unlockFileItem,
  unsubscribe,
  uploadFile,
  type FileEntry,
} from '../../src/services/filesService';
import { getTELVOClient } from '../../src/session';
import {
  captureConsole,
  loadRealEngine,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
} from '../mail-service/support';

const ALICE = 'alice@example.com';
const BOB = 'bob@example.com';

function accounts(): AccountSeed[] {
  return [
    {
      userName: ALICE,
      password: 'pw',
      data: {
        filesSeed: {
          '/Documents/report.txt': 'Quarterly report',
          '/Documents/Ärger.txt': 'umlaut',
          '/Documents/apple.txt': 'a',
          '/Documents/Zeta/': null,
          '/Documents/$index.db': 'bookkeeping',
          '/Shared/plan.txt': { content: 'the plan', acl: { [BOB]: 'rw' } },
          '/notes.txt': 'top',
          '/.hidden': 'secret',
          '/private/IM/bob.log': 'chat log',
        },
        fileSubscriptions: ['~bob@example.com/Team'],
      },
    },
    {
      userName: BOB,
      password: 'pw',
      data: { filesSeed: { '/Team/': { acl: { [ALICE]: 'lr' } }, '/Team/agenda.txt': 'agenda' } },
    },
  ];
}

let server: TestServer;
let web: WebStandIn;
let log: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
  web = await startWebStandIn();
});
afterAll(async () => {
  await server.close();
  await web.close();
});

beforeEach(async () => {
  log = captureConsole();
  server.faults.clear();
  web.reset();
  seedAccounts(server, accounts());
  await signIn(server, ALICE);
  server.clearLog();
});

const account = (user = ALICE) => server.store.getAccount(user)!;
const files = (user = ALICE) => describeTree(treeOf(account(user)));
function node(path: string, user = ALICE): FileNode | undefined {
  let at: FileNode | undefined = treeOf(account(user));
  for (const name of path.split('/').filter(Boolean)) at = at?.children.get(name);
  return at;
}

/** A multipart upload to the session, as the composer sends one. */
function upload(uploadID: string, name: string, content: Buffer): Promise<number> {
  const boundary = 'plenx-test-boundary';
  const body = Buffer.concat([
    Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="fileData"; filename="${name}"\r\n` +
        'Content-Type: application/octet-stream\r\n\r\n',
    ),
    content,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  const url = new URL(`${server.url}/Session/${getTELVOClient().getSessionId()}/UPLOAD/${uploadID}`);
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      { method: 'POST', headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode ?? 0));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

function download(url: string): Promise<{ status: number; body: Buffer }> {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks) }));
      })
      .on('error', reject);
  });
}

describe('listing', () => {
  it('lists folders first, then by name in the locale, without bookkeeping files, with paths as the caller named the folder', async () => {
    const entries = await listFiles('Documents');
    expect(sent(server, 'fileList')).toEqual([{ directory: '/Documents' }]);
    expect(entries.map((e) => [e.name, e.path, e.isDirectory])).toEqual([
      ['Zeta', 'Documents/Zeta', true],
      ['apple.txt', 'Documents/apple.txt', false],
      ['Ärger.txt', 'Documents/Ärger.txt', false],
      ['report.txt', 'Documents/report.txt', false],
    ]);
    expect(entries.find((e) => e.name === 'report.txt')?.size).toBe('Quarterly report'.length);
  });

  it.each([
    ['/', undefined, '/notes.txt'],
    ['', undefined, '/notes.txt'],
    ['~bob@example.com/Team', '~bob@example.com/Team', '~bob@example.com/Team/agenda.txt'],
  ])('lists %j with the directory %j', async (path, directory, firstFile) => {
    const entries = await listFiles(path);
    expect(sent(server, 'fileList')).toEqual([directory === undefined ? {} : { directory }]);
    expect(entries.find((e) => !e.isDirectory)?.path).toBe(firstFile);
  });

  it('filters by name, shows hidden files only when asked, and refuses a folder of another account without rights', async () => {
    expect((await fileList('private/IM', { filter: '*.log' })).map((e) => e.name)).toEqual(['bob.log']);
    expect((await fileList('')).map((e) => e.name)).not.toContain('.hidden');
    expect((await fileList('', { showHidden: true })).map((e) => e.name)).toContain('.hidden');
    expect(sent(server, 'fileList')).toEqual([
      { directory: 'private/IM', filter: '*.log' },
      {},
      { showHidden: 'yes' },
    ]);
    await expect(fileList('~bob@example.com/')).rejects.toThrow('Permission denied');
    await expect(listFiles('/Missing')).rejects.toThrow('File not found');
  });

  it('reads a file whole or a slice of it, and tells its full size', async () => {
    expect(await fileRead('/Documents/report.txt')).toEqual({
      content: 'Quarterly report',
      mimeType: null,
      size: 16,
    });
    expect(await fileRead('private/IM/bob.log', { position: 5, limit: 3 })).toMatchObject({
      content: 'log',
      size: 8,
    });
    expect(sent(server, 'fileRead')[1]).toEqual({
      fileName: 'private/IM/bob.log',
      position: '5',
      limit: '3',
    });
    await expect(fileRead('/nope.txt')).rejects.toThrow('File not found');
  });

  it('marks shared entries one request after the other; an entry that fails keeps its flags unset', async () => {
    node('/Documents/report.txt')!.accessPwd = 'KEY12345';
    const entries: FileEntry[] = [
      { name: 'Shared', path: '/Shared', type: 'directory', size: 0, modified: '' },
      { name: 'plan.txt', path: '/Shared/plan.txt', type: 'file', size: 0, modified: '' },
      { name: 'gone.txt', path: '/gone.txt', type: 'file', size: 0, modified: '' },
      { name: 'report.txt', path: 'Documents/report.txt', type: 'file', size: 0, modified: '' },
    ];
    await fetchItemAttributes(entries);
    expect(entries.map((e) => [e.isShared, e.hasACL, e.hasPublicLink])).toEqual([
      [false, false, false],
      [true, true, false],
      [undefined, undefined, undefined],
      [true, false, true],
    ]);
    expect(sent(server, 'fileAttrRead').map((a) => a.fileName)).toEqual([
      '/Shared',
      '/Shared/plan.txt',
      '/gone.txt',
      '/Documents/report.txt',
    ]);
  });
});

describe('changing the storage', () => {
  it('uploads a file byte for byte and reports it done', async () => {
    const bytes = new Uint8Array([0, 255, 128, 10, 13, 0x80, 0xfe]);
    const progress: number[] = [];
    await uploadFile('Documents/blob.bin', new Blob([bytes]), (p) => progress.push(p));
    expect([...node('/Documents/blob.bin')!.content]).toEqual([...bytes]);
    expect(progress).toEqual([100]);
    expect(sent(server, 'fileWrite')).toEqual([
      { fileName: '/Documents/blob.bin', type: 'binary', position: 'new' },
    ]);
  });

  it.each([
    ['upload onto an existing file', () => uploadFile('/notes.txt', new Blob(['new']))],
    ['create an existing folder', () => createDirectory('Documents')],
    ['rename onto an existing name', () => renameItem('/notes.txt', '/Documents/report.txt')],
    ['copy onto an existing name', () => copyItem('/notes.txt', '/Documents/report.txt')],
  ])('refuses to %s and changes nothing', async (_what, act) => {
    const before = files();
    await expect(act()).rejects.toThrow('File already exists');
    expect(files()).toEqual(before);
  });

  it.each([
    ['remove', () => removeItem('/gone.txt')],
    ['rename', () => renameItem('gone.txt', 'other.txt')],
    ['copy', () => copyItem('/gone.txt', '/other.txt')],
    ['lock', () => lockFileItem('/gone.txt')],
  ])('refuses to %s a missing file', async (_what, act) => {
    const before = files();
    await expect(act()).rejects.toThrow('File not found');
    expect(files()).toEqual(before);
  });

  it('creates, renames, copies and removes, and the server holds the result', async () => {
    await createDirectory('Archive');
    await renameItem('notes.txt', 'Archive/notes-2026.txt');
    await copyItem('/Archive', '/Archive copy');
    await removeItem('/Documents');
    expect(files()).toEqual({
      '/.hidden': 'secret',
      '/Archive/': '',
      '/Archive/notes-2026.txt': 'top',
      '/Archive copy/': '',
      '/Archive copy/notes-2026.txt': 'top',
      '/Shared/': '',
      '/Shared/plan.txt': 'the plan',
      '/private/': '',
      '/private/IM/': '',
      '/private/IM/bob.log': 'chat log',
    });
    expect(sent(server, 'fileRename')).toEqual([
      { fileName: '/notes.txt', newName: '/Archive/notes-2026.txt' },
    ]);
    expect(sent(server, 'fileCopy')).toEqual([{ fileName: '/Archive', newName: '/Archive copy' }]);
  });

  it('copies over an existing file only when asked to overwrite', async () => {
    await expect(fileCopy('/notes.txt', '/Documents/report.txt')).rejects.toThrow('File already exists');
    await fileCopy('/notes.txt', '/Documents/report.txt', { overwrite: true });
    expect(files()['/Documents/report.txt']).toBe('top');
    expect(sent(server, 'fileCopy').at(-1)).toEqual({
      fileName: '/notes.txt',
      newName: '/Documents/report.txt',
      overwrite: 'yes',
    });
  });

  it('stores a file uploaded to the session, and refuses an unknown upload', async () => {
    expect(await upload('4711', 'scan.pdf', Buffer.from('%PDF-1.7 scan'))).toBe(200);
    await fileStore('4711', '/Documents/scan.pdf');
    expect(files()['/Documents/scan.pdf']).toBe('%PDF-1.7 scan');
    await expect(fileStore('4711', '/Documents/scan.pdf')).rejects.toThrow('File already exists');
    await expect(fileStore('999', '/Documents/other.pdf')).rejects.toThrow('Unknown upload');
  });

  it('creates a document from its template of the plenx skin, and names a template the server does not have', async () => {
    await createDocumentFromTemplate('documenttemplate_text.docx', 'Letter.docx');
    expect(files()['/Letter.docx']).toBe('stand-in documenttemplate_text.docx');
    expect(sent(server, 'skinFileRead')).toEqual([
      { fileName: 'documenttemplate_text.docx', type: 'binary', skinName: 'plenx' },
    ]);
    await expect(createDocumentFromTemplate('documenttemplate_text.docx', 'Letter.docx')).rejects.toThrow(
      'File already exists',
    );
    server.handlers.register('skinFileRead', () => undefined);
    await expect(createDocumentFromTemplate('nothing.docx', 'x.docx')).rejects.toThrow(
      'Template not found: nothing.docx',
    );
    expect(files()['/x.docx']).toBeUndefined();
  });

  it('saves an attachment fetched over HTTP into the storage, and names a failed fetch', async () => {
    const source = getDownloadUrl('/Documents/report.txt')!;
    await saveAttachmentToFiles(source, 'Saved/report copy.txt').catch((e: Error) => {
      expect(e.message).toBe('Folder not found');
    });
    await createDirectory('/Saved');
    await saveAttachmentToFiles(source, 'Saved/report copy.txt');
    expect(files()['/Saved/report copy.txt']).toBe('Quarterly report');
    await expect(saveAttachmentToFiles(getDownloadUrl('/missing.txt')!, '/Saved/x')).rejects.toThrow(
      'Failed to fetch attachment: 404',
    );
  });
});

describe('locks', () => {
  it('keeps another account from changing or unlocking what it locked, until it unlocks', async () => {
    await signIn(server, BOB);
    await lockFileItem('~alice@example.com/Shared/plan.txt', 600);
    expect(sent(server, 'fileLock')).toEqual([
      { fileName: '~alice@example.com/Shared/plan.txt', timeout: '600' },
    ]);

    await signIn(server, ALICE);
    const refusals = await Promise.allSettled([
      lockFileItem('/Shared/plan.txt'),
      unlockFileItem('/Shared/plan.txt'),
      uploadFile('/Shared/plan.txt', new Blob(['mine'])),
      renameItem('/Shared/plan.txt', '/Shared/renamed.txt'),
      removeItem('/Shared/plan.txt'),
      removeItem('/Shared'),
      copyItem('/notes.txt', '/Shared/plan.txt').then(() =>
        fileCopy('/notes.txt', '/Shared/plan.txt', { overwrite: true }),
      ),
    ]);
    expect(refusals.map((r) => (r.status === 'rejected' ? (r.reason as Error).message : 'done'))).toEqual([
      'File is locked by bob@example.com',
      'File is locked by bob@example.com',
      'File is locked by bob@example.com',
      'File is locked by bob@example.com',
      'File is locked by bob@example.com',
      'File is locked by bob@example.com',
      'File already exists',
    ]);
    expect(files()['/Shared/plan.txt']).toBe('the plan');
    expect(await getFileAttributes('/Shared/plan.txt')).toMatchObject({ isLocked: true, lockedBy: BOB });

    await signIn(server, BOB);
    await unlockFileItem('~alice@example.com/Shared/plan.txt');
    await signIn(server, ALICE);
    await lockFileItem('/Shared/plan.txt');
    expect(await getFileAttributes('/Shared/plan.txt')).toMatchObject({ isLocked: true, lockedBy: ALICE });
    await unlockFileItem('/Shared/plan.txt');
    expect(node('/Shared/plan.txt')!.lock).toBeUndefined();
  });
});

describe('sharing', () => {
  it('makes a public link with a fresh key and takes it away again', async () => {
    const shared = await setShared('Documents/report.txt', true);
    const stored = node('/Documents/report.txt')!.accessPwd;
    expect(stored).toMatch(/^[A-Za-z0-9]{8}$/);
    expect(shared).toEqual({
      isShared: true,
      key: stored,
      publicUrl: `https://example.com/~alice@example.com/protected/pwd/${stored}/report.txt`,
    });
    expect(await getFileAttributes('Documents/report.txt')).toMatchObject({
      path: 'Documents/report.txt',
      accessPwd: stored,
      isShared: true,
      publicUrl: shared.publicUrl,
    });
    expect(await setShared('Documents/report.txt', false)).toEqual({
      isShared: false,
      key: null,
      publicUrl: null,
    });
    expect(node('/Documents/report.txt')!.accessPwd).toBeUndefined();
    expect(await getFileAttributes('Documents/report.txt')).toMatchObject({
      isShared: false,
      publicUrl: null,
    });
  });

  it('draws public-link keys from the secure random source only', () => {
    const random = vi.spyOn(Math, 'random').mockImplementation(() => {
      throw new Error('Math.random used');
    });
    const keys = new Set(Array.from({ length: 50 }, () => newPublicKey()));
    expect(random).not.toHaveBeenCalled();
    expect(keys.size).toBe(50);
    for (const key of keys) expect(key).toMatch(/^[A-Za-z0-9]{8}$/);
  });

  it.each([
    ['alice@example.com', 'https://example.com/~alice@example.com/protected/pwd/K/a%20b%23.txt'],
    ['alice@localhost', `${window.location.origin}/~alice@localhost/protected/pwd/K/a%20b%23.txt`],
    ['alice', `${window.location.origin}/~alice/protected/pwd/K/a%20b%23.txt`],
  ])('builds the public link of %s', (user, link) => {
    getTELVOClient().session!.userName = user;
    expect(getPublicUrl('/Docs/a b#.txt', 'K')).toBe(link);
    expect(getPublicUrl('/Docs/a b#.txt', '')).toBeNull();
  });

  it('grants, changes and revokes rights; the last revocation sends the delete form', async () => {
    await setACL('/Documents', BOB, 'rw');
    await setACL('/Documents', 'carol@example.com', 'r');
    await setACL('/Documents', BOB, 'rwa');
    expect(node('/Documents')!.acl).toEqual([
      { user: 'carol@example.com', rights: 'r' },
      { user: BOB, rights: 'rwa' },
    ]);
    expect(await getACL('Documents')).toEqual([
      { user: 'carol@example.com', rights: 'r', displayRights: 'Read' },
      { user: BOB, rights: 'rwa', displayRights: 'Read, Write, Admin' },
    ]);
    await removeACL('/Documents', BOB);
    expect(node('/Documents')!.acl).toEqual([{ user: 'carol@example.com', rights: 'r' }]);
    server.clearLog();
    await removeACL('/Documents', 'carol@example.com');
    expect(node('/Documents')!.acl).toEqual([]);
    const write = server.requests('sync', 'fileAttrWrite')[0]!.body;
    expect(write).toContain('<ACL mode="delete"/>');
  });

  it('escapes the user and rights of an access list', async () => {
    await setACL('/Documents', 'o"brien&<x>@example.com', "r'w");
    expect(node('/Documents')!.acl).toEqual([{ user: 'o"brien&<x>@example.com', rights: "r'w" }]);
  });

  it.each([
    ['rwa', 'Read, Write, Admin'],
    ['awr', 'Read, Write, Admin'],
    ['lr', 'Read'],
    ['w', 'Write'],
    ['lx', 'Custom'],
    ['', 'None'],
  ])('words the rights %j as %j', (rights, words) => {
    expect(formatRightsStr(rights)).toBe(words);
  });
});

describe('subscriptions and downloads', () => {
  it('lists the folders shared with us by owner, and unsubscribes', async () => {
    const folders = await getSharedFolders();
    expect(folders).toMatchObject([
      {
        type: 'sharedOwner',
        name: 'bob',
        owner: BOB,
        path: '~bob@example.com',
        children: [{ type: 'sharedFolder', name: 'Team', path: '~bob@example.com/Team' }],
      },
    ]);
    await unsubscribe('~bob@example.com/Team');
    expect(subscriptionsOf(account())).toEqual([]);
    expect(sent(server, 'fileSubUpdate')).toEqual([
      { fileName: '~bob@example.com/Team', subscription: 'no' },
    ]);
    expect(await getSharedFolders()).toEqual([]);
  });

  it('answers an empty list when the shared folders cannot be read', async () => {
    server.faults.add({ on: 'sync', request: 'fileSubList', status: 500 });
    expect(await getSharedFolders()).toEqual([]);
    expect(log()).toContain('[Files] Could not list the shared folders');
  });

  it('downloads a stored file by its address, each path segment encoded', async () => {
    await uploadFile('/Documents/my report #1.txt', new Blob(['sums']));
    const url = getDownloadUrl('Documents/my report #1.txt')!;
    expect(url).toBe(
      `${server.url}/Session/${getTELVOClient().getSessionId()}/DOWNLOAD/Documents/my%20report%20%231.txt`,
    );
    expect((await download(url)).body.toString()).toBe('sums');
    expect((await download(getDownloadUrl('~bob@example.com/Team/agenda.txt')!)).body.toString()).toBe(
      'agenda',
    );
    getTELVOClient().session = null;
    expect(getDownloadUrl('/Documents/report.txt')).toBeNull();
  });
});

describe('the server’s HTTP call', () => {
  it('carries method, media type, headers and body to the web service and answers its reply', async () => {
    web.route('POST', '/api/echo', (request) => ({
      status: 201,
      statusText: 'Created',
      body: JSON.stringify({
        type: request.headers['content-type'],
        auth: request.headers.authorization,
        body: request.body,
      }),
    }));
    const result = await httpCall(web.url + '/api/echo', {
      method: 'POST',
      contentType: 'application',
      contentSubtype: 'json',
      body: '{"a":"<&>\'\\""}',
      headers: { Authorization: 'Bearer t<o>&"k\'' },
      timeout: 5,
    });
    expect(result).toEqual({
      responseCode: 201,
      responseText: 'Created',
      body: JSON.stringify({ type: 'application/json', auth: 'Bearer t<o>&"k\'', body: '{"a":"<&>\'\\""}' }),
    });
    expect(sent(server, 'retrieveURL')).toEqual([
      {
        url: web.url + '/api/echo',
        timeout: '5',
        method: 'POST',
        'Content-Type': 'application',
        'Content-Subtype': 'json',
      },
    ]);
  });

  it('fails on a failure status and keeps the answer on the error', async () => {
    web.route('GET', '/broken', () => ({ status: 503, statusText: 'Service Unavailable', body: 'down' }));
    const failure = await httpCall(web.url + '/broken').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HttpCallError);
    expect(failure).toMatchObject({
      responseCode: 503,
      body: 'down',
      message: expect.stringContaining('HTTP 503'),
    });
    await expect(httpCall(web.url + '/unrouted')).rejects.toThrow('HTTP 404');
  });

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'ftp://127.0.0.1/x', 'not a url'])(
    'refuses %s without asking the server',
    async (url) => {
      await expect(httpCall(url)).rejects.toThrow();
      expect(sent(server, 'retrieveURL')).toEqual([]);
    },
  );

  it('stops waiting when aborted', async () => {
    web.route(
      'GET',
      '/slow',
      () => new Promise((resolve) => setTimeout(() => resolve({ body: 'late' }), 2000)),
    );
    const controller = new AbortController();
    const call = httpCall(web.url + '/slow', { signal: controller.signal });
    setTimeout(() => controller.abort(), 50);
    await expect(call).rejects.toThrow();
  });
});
