// The local mail index against the test server: the download and its checks, what IndexedDB
// keeps, deltas (inside the event and as a separate file), removals, and a server-given file
// name that would leave the download folder.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { openDB } from 'idb';
import type { AccountSeed, TestServer } from '../../../test-server/src/index';
import { indexDataOf } from '../../../test-server/src/search/indexTasks';
import { INDEX_DB_NAME } from '../../src/services/indexStore';
import {
  closeLocalIndex,
  deleteLocalIndex,
  initLocalIndex,
  isLocalIndexReady,
  localIndexState,
  removeFromLocalIndex,
  searchLocalIndex,
  syncIncremental,
} from '../../src/services/sqliteIndex';
import {
  captureConsole,
  loadRealEngine,
  resetMailLayer,
  seedAccounts,
  signIn,
  startMailServer,
} from '../mail-service/support';
import { buildMailDbFrom, useNodeSqlite } from './support';

const USER = 'ida@example.com';
const ODD = "Ole's: Archiv";

function seed(): AccountSeed[] {
  return [
    {
      userName: USER,
      password: 'pw',
      mail: {
        mailboxes: [
          {
            path: 'INBOX',
            messages: [
              { from: 'ole@example.com', subject: 'Grillfest', text: 'Würstchen und Salat' },
              { from: 'ada@example.com', subject: 'Rechnung', text: 'bezahlt', flags: ['Seen'] },
            ],
          },
          { path: ODD, messages: [{ from: 'kai@example.com', subject: 'Alt', text: 'Strandkorb' }] },
        ],
      },
    },
  ];
}

let server: TestServer;
let logs: () => string;

async function storedKeys(): Promise<Record<string, Uint8Array>> {
  const db = await openDB(INDEX_DB_NAME, 1, {
    upgrade(d) {
      d.createObjectStore('databases', { keyPath: 'key' });
    },
  });
  const all = (await db.getAll('databases')) as Array<{ key: string; data: Uint8Array }>;
  db.close();
  return Object.fromEntries(all.map((r) => [r.key, r.data]));
}

beforeAll(async () => {
  useNodeSqlite();
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(async () => {
  await server.close();
});
beforeEach(async () => {
  logs = captureConsole();
  seedAccounts(server, seed());
  await signIn(server, USER);
  await deleteLocalIndex();
});
afterEach(() => {
  closeLocalIndex();
  resetMailLayer();
  vi.restoreAllMocks();
});

const switches = () => indexDataOf(server.store.getAccount(USER)!).switches;
const subjects = (query: string) => searchLocalIndex(query).map((r) => r.subject);

describe('mail index', () => {
  it('downloads the database, keeps it under the user and searches it', async () => {
    expect(await initLocalIndex()).toBe(true);
    expect(localIndexState.rowCount).toBe(3);
    const stored = (await storedKeys())[`mail.db:${USER}`];
    expect(new TextDecoder().decode(stored!.subarray(0, 15))).toBe('SQLite format 3');
    expect(subjects('würstchen')).toEqual(['Grillfest']);
    expect(searchLocalIndex('strandkorb')[0]).toMatchObject({ mailbox: ODD, subject: 'Alt' });
    expect(searchLocalIndex('bezahlt')[0]).toMatchObject({ read: true, from: 'ada@example.com' });
  });

  it.each([
    ['99 bytes', async () => new Uint8Array(99)],
    ['no SQLite header', async () => new TextEncoder().encode('<html>' + 'x'.repeat(200))],
    [
      'a row without mailbox',
      () => buildMailDbFrom({ INBOX: [{ uid: 1 }] }, ['INSERT INTO mail (uid) VALUES (2)']),
    ],
    [
      'no table the searches read',
      () => buildMailDbFrom({}, ['DROP TABLE mail', 'CREATE TABLE mail (x TEXT)']),
    ],
    ['no attachment contents', () => buildMailDbFrom({}, ['DROP TABLE attachments'])],
  ])('refuses a database with %s and keeps nothing of it', async (_, bytes) => {
    switches().mailDbBytes = await bytes();
    expect(await initLocalIndex()).toBe(false);
    expect(isLocalIndexReady()).toBe(false);
    expect(localIndexState.error).toBe('Failed to load index');
    expect(await storedKeys()).toEqual({});
    expect(searchLocalIndex('anything')).toEqual([]);
  });

  it('drops a stored database with rows without mailbox and downloads it again', async () => {
    expect(await initLocalIndex()).toBe(true);
    closeLocalIndex();
    const ghost = await buildMailDbFrom({ INBOX: [{ uid: 9, subject: 'Gespenst' }] }, [
      'INSERT INTO mail (uid, subject) VALUES (10, "Gespenst")',
    ]);
    const db = await openDB(INDEX_DB_NAME, 1);
    await db.put('databases', { key: `mail.db:${USER}`, data: ghost, timestamp: 0 });
    db.close();
    server.clearLog();
    expect(await initLocalIndex()).toBe(true);
    expect(subjects('gespenst')).toEqual([]);
    expect(subjects('grillfest')).toEqual(['Grillfest']);
    expect(server.log.some((r) => r.path.endsWith('/DOWNLOAD/private/index/mail.db'))).toBe(true);
  });

  it('applies a delta: new messages in, gone ones out, a present UID replaced', async () => {
    expect(await initLocalIndex()).toBe(true);
    server.mail.deliver(USER, ODD, { from: 'neu@example.com', subject: 'Fähre', text: 'Abfahrt um acht' });
    server.mail.remove(USER, 'INBOX', 1);
    await syncIncremental();
    expect(subjects('abfahrt')).toEqual(['Fähre']);
    expect(subjects('würstchen')).toEqual([]);
    expect(localIndexState.rowCount).toBe(3);
    expect(localIndexState.lastSync).toBeGreaterThan(0);
    expect(logs()).toContain('SYNC SUMMARY: 1 inserted, 1 deleted, 0 delete-not-found');
    const start = server
      .requests('sync', 'taskStart')
      .at(-1)!
      .elements.find((e) => e.name === 'taskStart')!;
    const command = JSON.parse(start.text) as Record<string, string>;
    expect(command).toMatchObject({
      command: 'fetchIndex',
      sinceUID: `INBOX:2|${ODD}:1`,
      knownUIDs: `INBOX:1,2|${ODD}:1`,
    });
    // The stored copy follows: a new load reads the delta's rows.
    closeLocalIndex();
    expect(await initLocalIndex()).toBe(true);
    expect(subjects('abfahrt')).toEqual(['Fähre']);
  });

  it('takes large additions from the file the delta names', async () => {
    expect(await initLocalIndex()).toBe(true);
    switches().deltaFile = 'index-delta-7.json';
    server.mail.deliver(USER, 'INBOX', { from: 'x@example.com', subject: 'Paket', text: 'zugestellt' });
    await syncIncremental();
    expect(subjects('zugestellt')).toEqual(['Paket']);
  });

  it.each(['../index/mail.db', '/etc/passwd', 'sub/delta.json', '..', 'C:\\delta.json'])(
    'refuses the delta file name %s and goes on without additions',
    async (name) => {
      expect(await initLocalIndex()).toBe(true);
      switches().deltaFile = name;
      server.mail.deliver(USER, 'INBOX', { from: 'x@example.com', subject: 'Paket', text: 'zugestellt' });
      server.clearLog();
      await syncIncremental();
      expect(subjects('zugestellt')).toEqual([]);
      expect(server.log.filter((r) => r.method === 'GET' && r.path.includes('/DOWNLOAD/'))).toEqual([]);
      expect(logs()).toContain('Refused download file name');
    },
  );

  it('removes a message by mailbox and UID, the UID compared as a number', async () => {
    expect(await initLocalIndex()).toBe(true);
    await removeFromLocalIndex(ODD, '01');
    expect(subjects('strandkorb')).toEqual([]);
    expect(localIndexState.rowCount).toBe(2);
    await removeFromLocalIndex('INBOX', '77');
    expect(logs()).toContain('removeFromLocalIndex: row not found for');
  });
});
