import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSeed, TestServer } from '../../../test-server/src/index';
import type { TELVOElement } from '../../src/engine';
import {
  cleanupFolderSync,
  onMailboxModified,
  registerFolderSync,
  type FolderChange,
} from '../../src/services/folderSync';
import { getFolderHandle } from '../../src/services/mailService';
import type { Harness } from '../session/support';
import {
  captureConsole,
  loadRealEngine,
  realSleep,
  resetMailLayer,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
  until,
} from './support';

const USER = 'dora@example.com';
const seed = (): AccountSeed[] => [
  {
    userName: USER,
    password: 'pw',
    mail: {
      mailboxes: [
        {
          path: 'INBOX',
          messages: [
            { from: 'a@example.com', subject: 'Erste', text: '1', flags: ['Seen'] },
            { from: 'b@example.com', subject: 'Zweite', text: '2' },
          ],
        },
        { path: 'Contacts', mailboxClass: 'IPF.Contact' },
      ],
    },
  },
];

let server: TestServer;
let h: Harness;
let log: () => string;

interface Seen {
  added: FolderChange[];
  updated: FolderChange[];
  removed: string[];
  modified: Array<[string, number | undefined, number | undefined]>;
}

function watch(handle: string, mailbox = 'INBOX'): Seen {
  const seen: Seen = { added: [], updated: [], removed: [], modified: [] };
  registerFolderSync(handle, mailbox, {
    onAdded: (c) => seen.added.push(c),
    onUpdated: (c) => seen.updated.push(c),
    onRemoved: (uid) => seen.removed.push(uid),
  });
  offs.push(onMailboxModified((m, messages, unseen) => seen.modified.push([m, messages, unseen])));
  return seen;
}

const offs: Array<() => void> = [];
const childText = (el: TELVOElement, name: string) => el._children?.find((c) => c._tagName === name)?._text;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

beforeEach(async () => {
  log = captureConsole();
  server.faults.clear();
  seedAccounts(server, seed());
  h = await signIn(server, USER);
  server.clearLog();
});

afterEach(() => {
  offs.splice(0).forEach((off) => off());
  vi.useRealTimers();
  resetMailLayer();
});

describe('changes over the long poll', () => {
  it('reach the callbacks through a folder synchronisation and raise mailboxModified', async () => {
    const handle = await getFolderHandle('INBOX');
    const seen = watch(handle);
    const uid = server.mail.deliver(USER, 'INBOX', {
      from: 'neu@example.com',
      subject: 'Neuigkeit über Änderungen',
      text: 'x',
    });
    await until(() => seen.added.length === 1, 'the added message');
    expect(seen.added[0]!.uid).toBe(String(uid));
    expect(childText(seen.added[0]!.data, 'Subject')).toBe('Neuigkeit über Änderungen');
    expect(seen.modified).toEqual([['INBOX', 3, 2]]);

    server.mail.flag(USER, 'INBOX', 2, { add: ['Seen', 'Flagged'] });
    await until(() => seen.updated.length === 1, 'the flag change');
    expect(seen.updated[0]).toMatchObject({ uid: '2', mode: 'updated' });
    expect(childText(seen.updated[0]!.data, 'FLAGS')).toBe('Seen,Flagged');
    await until(() => seen.modified.length === 2, 'the counter change');
    expect(seen.modified[1]).toEqual(['INBOX', 3, 1]);

    server.mail.remove(USER, 'INBOX', [1]);
    await until(() => seen.removed.length === 1, 'the removal');
    expect(seen.removed).toEqual(['1']);
    expect(sent(server, 'folderSync')).toEqual(Array(3).fill({ folder: handle, limit: '300' }));
  });

  it('fetch a change made while a synchronisation is on the wire, after it', async () => {
    const handle = await getFolderHandle('INBOX');
    const seen = watch(handle);
    // The first synchronisation is answered as the folder stood, and held back a while.
    const original = server.handlers.get('folderSync')!.handle;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let calls = 0;
    server.handlers.register('folderSync', async (ctx) => {
      const answer = original(ctx);
      if (++calls === 1) await held;
      return answer;
    });

    const first = server.mail.deliver(USER, 'INBOX', { from: 'a@example.com', subject: 'A', text: 'a' });
    await until(() => calls === 1, 'the first synchronisation');
    const second = server.mail.deliver(USER, 'INBOX', { from: 'b@example.com', subject: 'B', text: 'b' });
    await until(
      () => log().includes('[FolderSync] Sync already in progress'),
      'the notice during the synchronisation',
    );
    release();
    await until(() => seen.added.length === 2, 'both messages');
    expect(seen.added.map((c) => c.uid)).toEqual([String(first), String(second)]);
    expect(calls).toBe(2);
  });

  it('leave notices for handles nobody registered alone', async () => {
    const handle = await getFolderHandle('INBOX');
    watch('Contacts-MM-1', 'Contacts');
    server.mail.deliver(USER, 'INBOX', { from: 'a@example.com', subject: 'A', text: 'a' });
    await until(() => log().includes('[FolderSync] mailboxModified:'), 'the counter change');
    await realSleep(300);
    expect(handle).toBe('INBOX-MM-1');
    expect(sent(server, 'folderSync')).toEqual([]);
  });
});

describe('reports handed to the protocol client', () => {
  beforeEach(() => {
    // Only the elements dispatched here: no long poll, and the page's timers under control.
    h.client.stopAsyncPoll();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });

  const report = (attrs: Record<string, string>, children?: TELVOElement[]): TELVOElement => ({
    _tagName: 'folderReport',
    ...attrs,
    ...(children ? { _children: children } : {}),
  });

  it('give one synchronisation 200 ms after the last of a burst of notices', async () => {
    const handle = await getFolderHandle('INBOX');
    watch(handle);
    for (const at of [0, 50, 100]) {
      vi.advanceTimersByTime(at === 0 ? 0 : 50);
      h.client.dispatchAsync(report({ folder: handle, mode: 'notify' }));
    }
    vi.advanceTimersByTime(199);
    await realSleep(30);
    expect(sent(server, 'folderSync')).toEqual([]);
    vi.advanceTimersByTime(1);
    await until(() => sent(server, 'folderSync').length === 1, 'the synchronisation');
    vi.advanceTimersByTime(1000);
    await realSleep(30);
    expect(sent(server, 'folderSync')).toHaveLength(1);
  });

  it('go straight to the callbacks by mode, and a failing callback stops nothing', async () => {
    const seen = watch('INBOX-MM-1');
    registerFolderSync('Other-MM-1', 'Other', {
      onAdded: () => {
        throw new Error('store broke');
      },
    });
    const flags = { _tagName: 'FLAGS', _text: 'Seen' };
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'added', UID: '7' }, [flags]));
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'attrsUpdated', UID: '7' }, [flags]));
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'removed', UID: '7' }));
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'init', UID: '8' }));
    h.client.dispatchAsync(report({ folder: 'Other-MM-1', mode: 'added', UID: '1' }));
    h.client.dispatchAsync(report({ mode: 'added', UID: '9' }));
    expect(seen.added.map((c) => [c.uid, c.mode, c.data.UID])).toEqual([['7', 'added', '7']]);
    expect(seen.updated.map((c) => [c.uid, c.mode])).toEqual([['7', 'attrsUpdated']]);
    expect(seen.removed).toEqual(['7']);
    expect(log()).toContain('[FolderSync] onAdded callback error:');
  });

  it.each([
    [{ mailbox: 'Calendar', Messages: '12', Unseen: '3' }, [['Calendar', 12, 3]]],
    [{ mailbox: 'Tasks', Messages: '4' }, [['Tasks', 4, undefined]]],
    [{ Messages: '4' }, []],
  ])('turn mailboxModified %o into the application-wide event', (attrs, expected) => {
    const seen = watch('INBOX-MM-1');
    const details: unknown[] = [];
    const listener = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener('mailboxModified', listener);
    h.client.dispatchAsync({ _tagName: 'mailboxModified', ...attrs });
    window.removeEventListener('mailboxModified', listener);
    expect(seen.modified).toEqual(expected);
    expect(details).toEqual(
      expected.map(([mailbox, messages, unseen]) => ({
        mailbox,
        ...(messages !== undefined ? { messages } : {}),
        ...(unseen !== undefined ? { unseen } : {}),
      })),
    );
  });

  it('stop reaching the callbacks after unregistering or cleaning up', async () => {
    const seen: string[] = [];
    const off = registerFolderSync('INBOX-MM-1', 'INBOX', { onRemoved: (uid) => seen.push(uid) });
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'notify' }));
    off();
    vi.advanceTimersByTime(1000);
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'removed', UID: '1' }));
    registerFolderSync('INBOX-MM-1', 'INBOX', { onRemoved: (uid) => seen.push(uid) });
    cleanupFolderSync();
    h.client.dispatchAsync(report({ folder: 'INBOX-MM-1', mode: 'removed', UID: '2' }));
    await realSleep(30);
    expect(seen).toEqual([]);
    expect(sent(server, 'folderSync')).toEqual([]);
  });
});

describe('handlers and sessions', () => {
  it('deliver to a subscriber from before sign-in, and move to the client of a new session', async () => {
    resetMailLayer();
    vi.resetModules();
    const session = await import('../../src/session');
    const folderSync = await import('../../src/services/folderSync');
    const got: string[] = [];
    folderSync.onMailboxModified((mailbox) => got.push(mailbox));
    expect(log()).toContain('[FolderSync] Could not register handlers (client not ready)');

    const first = session.createTELVOClient({ baseUrl: server.url });
    await first.login(USER, 'pw');
    first.stopAsyncPoll();
    folderSync.registerFolderSync('INBOX-MM-1', 'INBOX', {});
    first.dispatchAsync({ _tagName: 'mailboxModified', mailbox: 'One' });

    // Sign-out cleans up; the next session's client gets the handlers at its first registration.
    folderSync.cleanupFolderSync();
    const second = session.createTELVOClient({ baseUrl: server.url });
    await second.login(USER, 'pw');
    second.stopAsyncPoll();
    folderSync.registerFolderSync('INBOX-MM-1', 'INBOX', {});
    first.dispatchAsync({ _tagName: 'mailboxModified', mailbox: 'Old' });
    second.dispatchAsync({ _tagName: 'mailboxModified', mailbox: 'Two' });
    folderSync.cleanupFolderSync();
    expect(got).toEqual(['One', 'Two']);
  });
});
