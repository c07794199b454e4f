// The preferences service against the test server over real HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  defaultHandlers,
  ProtocolError,
  startTestServer,
  type TestServer,
} from '../../../test-server/src/index';
import { createTELVOClient, resetTransport, type TELVOClient } from '../../src/session';
import {
  clearPrefsCache,
  getAutoSavePeriod,
  getDirectoryBooks,
  getMailboxSort,
  getMailboxType,
  getPrefs,
  getSignatures,
  readPrefs,
  saveMailboxSort,
  updateCachedPref,
} from '../../src/services/prefs';
import { runCleanups } from '../../src/utils/cleanup';
import { useRealEngine } from './realEngine';

let server: TestServer;
let client: TELVOClient;

beforeAll(async () => {
  await useRealEngine();
  server = await startTestServer({ pollSecondMs: 5 });
});
afterAll(async () => {
  await server.close();
});

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  server.store.addAccount({
    userName: 'pat',
    password: 'pw',
    data: {
      prefs: { SentBox: 'Gesendet', AutoSavePeriod: '2m', Signature: 'Pat\nExample', Language: 'de' },
      prefsXml: {
        MailboxesSort:
          '<subKey key="INBOX"><subKey key="field">SUBJECT</subKey><subKey key="order">asc</subKey></subKey>',
        DirectoryBooks: '<subKey key="Staff">ou=staff,dc=example</subKey>',
      },
    },
  });
  clearPrefsCache();
  client = createTELVOClient({ baseUrl: server.url });
  await client.login('pat', 'pw');
  client.stopAsyncPoll();
});

afterEach(async () => {
  client.stopAsyncPoll();
  resetTransport();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('reading preferences', () => {
  it('lays the server values over the defaults and answers from the copy', async () => {
    const prefs = await readPrefs();
    expect(prefs).toMatchObject({
      SentBox: 'Gesendet',
      DraftsBox: 'Drafts',
      AutoSavePeriod: '2m',
      Language: 'de',
    });
    expect(getPrefs()).toBe(prefs);
    expect(getMailboxType('Gesendet')).toBe('sent');
    expect(getMailboxType('Sent Items')).toBe('folder');
    expect(getAutoSavePeriod()).toBe(120);
    expect(getSignatures()).toEqual([{ name: 'Default', text: 'Pat<br>Example' }]);
    expect(getMailboxSort('INBOX')).toEqual({ field: 'SUBJECT', order: 'asc' });
    expect(getMailboxSort('Drafts')).toEqual({ field: 'INTERNALDATE', order: 'desc' });
    expect(getDirectoryBooks()).toEqual([
      { baseDN: 'ou=staff,dc=example', name: 'Staff' },
      { baseDN: '$domain$', name: '(My Domain)' },
    ]);
    expect(server.requests('sync', 'prefsRead')).toHaveLength(1);
  });

  it('answers fresh defaults with a warning before the first read', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const a = getPrefs();
    a.SentBox = 'changed';
    expect(getPrefs().SentBox).toBe('Sent Items');
    expect(warn).toHaveBeenCalledWith('[getPrefs] Prefs not loaded yet, using defaults');
    updateCachedPref('SentBox', 'ignored');
    expect(getPrefs().SentBox).toBe('Sent Items');
  });

  it('a failed read propagates and leaves the copy as it was', async () => {
    await readPrefs();
    updateCachedPref('RealName', 'Pat Example');
    server.handlers.register('prefsRead', () => {
      throw new ProtocolError('Preferences are locked');
    });
    try {
      await expect(readPrefs()).rejects.toThrow('Preferences are locked');
      expect(getPrefs().RealName).toBe('Pat Example');
    } finally {
      const original = defaultHandlers.get('prefsRead')!;
      server.handlers.register('prefsRead', original.handle, original);
    }
  });

  it('is emptied by the sign-out cleanup', async () => {
    await readPrefs();
    await runCleanups();
    expect(getPrefs().SentBox).toBe('Sent Items');
    expect(getMailboxSort('INBOX')).toEqual({ field: 'INTERNALDATE', order: 'desc' });
  });
});

describe('saving the mailbox sort order', () => {
  it('stores the whole table, escaped, and reads back the same', async () => {
    await readPrefs();
    const awkward = 'Kunden & "Partner" <alt>';
    await saveMailboxSort(awkward, { field: 'FROM', order: 'asc' });
    const body = server.requests('sync', 'prefsStore')[0]!.body;
    expect(body).toContain('key="Kunden &amp; &quot;Partner&quot; &lt;alt&gt;"');
    clearPrefsCache();
    await readPrefs();
    expect(getMailboxSort(awkward)).toEqual({ field: 'FROM', order: 'asc' });
    expect(getMailboxSort('INBOX')).toEqual({ field: 'SUBJECT', order: 'asc' });
  });

  it('writes quotes in a sort text escaped, as in a name, and reads the text back unchanged', async () => {
    await readPrefs();
    const field = `O'Neil "first" & <rest>`;
    await saveMailboxSort('INBOX', { field, order: 'asc' });
    const body = server.requests('sync', 'prefsStore').at(-1)!.body;
    expect(body).toContain('<subKey key="field">O&apos;Neil &quot;first&quot; &amp; &lt;rest&gt;</subKey>');
    clearPrefsCache();
    await readPrefs();
    expect(getMailboxSort('INBOX')).toEqual({ field, order: 'asc' });
  });

  it('a sort text read from the server cannot add elements to what is stored', async () => {
    server.store.getAccount('pat')!.data.prefsXml = {
      MailboxesSort:
        '<subKey key="INBOX"><subKey key="field">A&lt;/subKey&gt;&lt;Injected/&gt;</subKey></subKey>',
    };
    await readPrefs();
    expect(getMailboxSort('INBOX').field).toBe('A</subKey><Injected/>');
    await saveMailboxSort('Drafts', { field: 'DATE', order: 'asc' });
    const stored = server.store.getAccount('pat')!.data as { prefsXml: Record<string, string> };
    expect(stored.prefsXml.MailboxesSort).not.toContain('<Injected');
    clearPrefsCache();
    await readPrefs();
    expect(getMailboxSort('INBOX').field).toBe('A</subKey><Injected/>');
  });
});
