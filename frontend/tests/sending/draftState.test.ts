import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtocolError, type AccountSeed, type TestServer } from '../../../test-server/src/index';
import { autoSaveSeconds, useComposerDraft } from '../../src/composables/useComposerDraft';
import { updateCachedPref } from '../../src/services/prefs';
import { unlockSMIME } from '../../src/services/accountSecurity';
import type { ComposerContent } from '../../src/services/sendService';
import {
  captureConsole,
  loadRealEngine,
  seedAccounts,
  sent,
  signIn,
  startMailServer,
  until,
} from '../mail-service/support';

const ALICE = 'alice@example.com';
const BOB = 'bob@example.com';

const seeds = (): AccountSeed[] =>
  [
    {
      userName: ALICE,
      password: 'pw',
      data: {
        prefs: { SentBox: 'Sent', DraftsBox: 'Drafts', AccountName: ALICE },
        smime: { key: 'key', cert: 'cert', password: 'storage pw', unlocked: false },
      },
      mail: { mailboxes: [{ path: 'INBOX' }, { path: 'Sent' }, { path: 'Drafts' }] },
    },
    { userName: BOB, password: 'pw', mail: { mailboxes: [{ path: 'INBOX' }] } },
  ] as AccountSeed[];

let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());
beforeEach(async () => {
  captureConsole();
  seedAccounts(server, seeds());
  await signIn(server, ALICE);
});
afterEach(() => {
  vi.useRealTimers();
});

function composer(fields: Partial<ComposerContent> = {}) {
  const content = {
    to: [BOB],
    cc: [] as string[],
    bcc: [] as string[],
    subject: 'Plan',
    editorHtml: '<p>first</p>',
    quoted: '',
    options: {
      signature: '',
      priority: 'normal' as const,
      requestReadReceipt: false,
      requestDeliveryReceipt: false,
      signMessage: false,
      encryptMessage: false,
    },
    attachments: [],
    ...fields,
  };
  const saved: Array<[number, string]> = [];
  const draft = useComposerDraft({ collect: () => content, onSaved: (uid, box) => saved.push([uid, box]) });
  return { content, draft, saved };
}

const appends = () => sent(server, 'messageAppend').length;
const drafts = () => server.mail.messages(ALICE, 'Drafts').map((m) => m.subject);

describe('the auto-save period', () => {
  it.each([
    ['60', 60],
    ['2m', 120],
    ['45s', 45],
    ['0', 0],
    ['-5', 0],
    ['', 60],
    ['soon', 60],
    ['xm', 60],
  ])('"%s" saves every %i seconds', (value, seconds) => {
    expect(autoSaveSeconds(value)).toBe(seconds);
  });
});

describe('saving a draft', () => {
  it('saves once; a second save without changes sends nothing', async () => {
    const { draft, saved } = composer();
    draft.takeSnapshot();
    const before = appends();
    expect(await draft.saveDraft()).toBe(true);
    expect(await draft.saveDraft()).toBe(true);
    expect(appends() - before).toBe(1);
    expect(draft.state.status).toBe('saved');
    expect(saved).toHaveLength(1);
    expect(saved[0]![1]).toBe('Drafts');
    expect(drafts()).toEqual(['Plan']);
  });

  it('a failed save keeps the stored draft and says so', async () => {
    const { content, draft } = composer();
    await draft.saveDraft();
    const uid = draft.state.draftUID;
    content.subject = 'Plan 2';
    server.faults.add({ on: 'sync', request: 'messageAppend', status: 500, times: 1 });
    expect(await draft.saveDraft()).toBe(false);
    expect(draft.state).toMatchObject({
      status: 'error',
      errorMessage: 'Failed to save draft',
      draftUID: uid,
    });
    expect(draft.isChanged()).toBe(true);
    expect(await draft.saveDraft()).toBe(true);
    expect(drafts()).toEqual(['Plan 2']);
  });

  it('an edit marks the composer modified only when it differs from what was stored', async () => {
    const { content, draft } = composer();
    draft.takeSnapshot();
    draft.noteChange();
    expect(draft.state.status).toBe('idle');
    content.editorHtml = '<p>second</p>';
    draft.noteChange();
    expect(draft.state.status).toBe('modified');
  });
});

describe('auto-save', () => {
  it.each([
    ['2m', 120_000, 1],
    ['0', 600_000, 0],
  ])('with period "%s" an edited composer saves %#', async (period, wait, expected) => {
    updateCachedPref('AutoSavePeriod', period);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { content, draft } = composer();
    draft.start();
    await vi.advanceTimersByTimeAsync(100);
    content.editorHtml = '<p>changed</p>';
    await vi.advanceTimersByTimeAsync(wait - 1000);
    expect(drafts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    if (expected) await until(() => draft.state.status === 'saved', 'auto-save');
    expect(drafts()).toHaveLength(expected);
    // Unchanged since, so the next turn stores nothing new.
    const before = appends();
    await vi.advanceTimersByTimeAsync(wait);
    expect(appends()).toBe(before);
    draft.stop();
  });

  it('stops when the composer closes', async () => {
    updateCachedPref('AutoSavePeriod', '10s');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { content, draft } = composer();
    draft.start();
    await vi.advanceTimersByTimeAsync(100);
    content.subject = 'changed';
    draft.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(drafts()).toEqual([]);
  });
});

describe('sending', () => {
  it('removes the stored draft once sent', async () => {
    const { draft } = composer();
    await draft.saveDraft();
    expect(drafts()).toEqual(['Plan']);
    await expect(draft.send()).resolves.toEqual({ ok: true });
    expect(drafts()).toEqual([]);
    expect(server.mail.messages(BOB, 'INBOX').map((m) => m.subject)).toEqual(['Plan']);
  });

  it('a locked key is told apart; once unlocked the same composer sends signed', async () => {
    const signed = { ...composer().content.options, signMessage: true };
    const { draft } = composer({ options: signed });
    // A draft is stored unsigned, so saving works with the key locked.
    expect(await draft.saveDraft()).toBe(true);
    expect(await draft.send()).toEqual({ ok: false, lockedKey: true });
    expect(draft.state.sending).toBe(false);
    expect(await unlockSMIME('wrong')).toBe(false);
    expect(await unlockSMIME('storage pw')).toBe(true);
    await expect(draft.send()).resolves.toEqual({ ok: true });
    expect(drafts()).toEqual([]);
  });

  it('the same refusal without signing or encryption is an ordinary failure', async () => {
    server.handlers.register('messageSubmit', () => {
      throw new ProtocolError('Error: no active private key');
    });
    const { draft } = composer();
    expect(await draft.send()).toEqual({ ok: false, error: 'Error: no active private key' });
  });
});
