// The compose store against the test server and the real engine build: replies, replies to
// all and forwards of a small set of messages, and the windows they open.

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import type { TestServer } from '../../../test-server/src/index';
import type { EmailAttachment } from '../../src/engine';
import { initI18n, setLocale } from '../../src/i18n';
import { getTELVOClient } from '../../src/session';
import { readPrefs, updateCachedPref } from '../../src/services/prefs';
import {
  replyQuote,
  resetComposerWindows,
  useComposeStore,
  type ComposerWindow,
  type ReplySource,
} from '../../src/stores/compose';
import { runCleanups } from '../../src/utils/cleanup';
import { loadRealEngine, seedAccounts, signIn, startMailServer } from '../mail-service/support';

const USER = 'ann@example.com';
let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  initI18n();
  server = await startMailServer();
  seedAccounts(server, [{ userName: USER, password: 'pw' }]);
  await signIn(server, USER);
});
afterAll(() => server.close());

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  setActivePinia(createPinia());
  resetComposerWindows();
  await readPrefs();
  setLocale('en');
  updateCachedPref('AccountName', USER);
});

const DATE = new Date('2026-03-01T10:00:00Z');

function message(fields: Partial<ReplySource>): ReplySource {
  return {
    uid: '7',
    folder: 'INBOX',
    from: 'Ole Berg <ole@example.com>',
    to: USER,
    subject: 'Grillfest',
    date: DATE,
    htmlBody: '',
    textBody: '',
    ...fields,
  };
}

const logo: EmailAttachment = {
  partId: '2',
  filename: 'logo.png',
  type: 'image/png',
  size: 120,
  contentID: '<Logo@Mail>',
  disposition: 'inline',
};
const plan: EmailAttachment = { partId: '3', filename: 'Plan Mai.pdf', type: 'application/pdf', size: 4096 };

function partUrl(uid: string, partId: string, name: string): string {
  const c = getTELVOClient();
  return `${c.getBaseUrl().replace(/\/+$/, '')}/Session/${c.getSessionId()}/MIME/INBOX-MM-1/${uid}-${partId}-B/${encodeURIComponent(name)}`;
}

function only(store: ReturnType<typeof useComposeStore>): ComposerWindow {
  expect(store.all).toHaveLength(1);
  return store.all[0]!;
}

describe('replies and forwards', () => {
  const cases: Array<{
    name: string;
    message: Partial<ReplySource>;
    action: 'replyTo' | 'replyAll' | 'forwardEmail';
    to: string[];
    cc: string[];
    subject: string;
    title: string;
    body?: () => string;
    quoted?: () => string;
    forwards?: unknown[];
  }> = [
    {
      name: 'a plain reply',
      message: { textBody: 'Bring <salad> & bread\nSee you' },
      action: 'replyTo',
      to: ['Ole Berg <ole@example.com>'],
      cc: [],
      subject: 'Re: Grillfest',
      title: 'viewer.reply',
    },
    {
      name: 'a reply to a subject that already has the prefix',
      message: { subject: 'Re: Grillfest', htmlBody: '<p>Yes</p>' },
      action: 'replyTo',
      to: ['Ole Berg <ole@example.com>'],
      cc: [],
      subject: 'Re: Grillfest',
      title: 'viewer.reply',
      quoted: () => '<p>Yes</p>',
    },
    {
      name: 'a sender whose name holds a comma',
      message: { from: 'Berg, Ole <ole@example.com>' },
      action: 'replyTo',
      to: ['"Berg, Ole" <ole@example.com>'],
      cc: [],
      subject: 'Re: Grillfest',
      title: 'viewer.reply',
    },
    {
      name: 'a reply to all with the user in To and Cc and a look-alike address',
      message: {
        to: `Ann <${USER.toUpperCase()}>, Joann <joann@example.com>`,
        cc: `kai@example.com, ${USER}, "Lee, Mo" <mo@example.com>`,
      },
      action: 'replyAll',
      to: ['Ole Berg <ole@example.com>'],
      cc: ['Joann <joann@example.com>', 'kai@example.com', '"Lee, Mo" <mo@example.com>'],
      subject: 'Re: Grillfest',
      title: 'viewer.replyAll',
    },
    {
      name: 'a reply to all that reads the parsed lists when the message has them',
      message: { to: 'ignored@example.com', toList: [USER, 'bo@example.com'], ccList: ['cy@example.com'] },
      action: 'replyAll',
      to: ['Ole Berg <ole@example.com>'],
      cc: ['bo@example.com', 'cy@example.com'],
      subject: 'Re: Grillfest',
      title: 'viewer.replyAll',
    },
    {
      name: 'a forward of an HTML message with an inline image and an attachment',
      message: {
        uid: '9',
        htmlBody: '<p>Plan</p><img src="cid:logo@mail"><img src="cid:logo@mailer">',
        attachments: [logo, plan],
      },
      action: 'forwardEmail',
      to: [],
      cc: [],
      subject: 'Fwd: Grillfest',
      title: 'viewer.forward',
      body: () => `<p>Plan</p><img src="${partUrl('9', '2', 'logo.png')}"><img src="cid:logo@mailer">`,
      forwards: [
        {
          partId: '3',
          name: 'Plan Mai.pdf',
          size: 4096,
          type: 'application/pdf',
          mailbox: 'INBOX',
          uid: '9',
        },
      ],
    },
    {
      name: 'a forward of a message without attachments',
      message: { subject: 'Fwd: Grillfest', htmlBody: '<p>x</p>' },
      action: 'forwardEmail',
      to: [],
      cc: [],
      subject: 'Fwd: Grillfest',
      title: 'viewer.forward',
      body: () => '<p>x</p>',
    },
  ];

  it.each(cases)('$name', (c) => {
    const store = useComposeStore();
    store[c.action](message(c.message));
    const w = only(store);
    expect(w.draft.to).toEqual(c.to);
    expect(w.draft.cc).toEqual(c.cc);
    expect(w.draft.bcc).toEqual([]);
    expect(w.draft.subject).toBe(c.subject);
    expect(w.title).toBe(c.title);
    if (c.action === 'forwardEmail') {
      expect(w.draft.replyTo).toBeUndefined();
      if (c.body) expect(w.draft.body).toBe(c.body());
      expect(w.draft.forwardAttachments).toEqual(c.forwards);
    } else {
      expect(w.draft.body).toBe('');
      expect(w.draft.replyTo?.from).toBe(message(c.message).from);
      expect(w.draft.replyTo?.date).toEqual(DATE);
      if (c.quoted) expect(w.draft.replyTo?.body).toBe(c.quoted());
    }
  });

  // The mail profile itself is the sanitiser's and checked in Chromium; here the header.
  it('quotes the original in a reply under who wrote when, escaped', () => {
    const store = useComposeStore();
    store.replyTo(
      message({
        from: 'Ole <ole@example.com> & <b>co</b>',
        htmlBody: '<p onclick="x()">Hi</p><script>alert(1)</script>',
      }),
    );
    const quote = replyQuote(only(store).draft.replyTo!);
    expect(quote).toContain('Ole &lt;ole@example.com&gt; &amp; &lt;b&gt;co&lt;/b&gt; wrote:');
    expect(quote).toMatch(
      /^<div style="border-left: 2px solid #ccc; padding-left: 10px; margin-left: 5px; color: #666;"><p>On .*2026.*, Ole/,
    );
  });

  it('puts the German forward prefix in front once', () => {
    setLocale('de');
    const store = useComposeStore();
    store.forwardEmail(message({ subject: 'Grillfest' }));
    store.forwardEmail(message({ subject: 'Wg: Grillfest' }));
    expect(store.all.map((w) => w.draft.subject)).toEqual(['Wg: Grillfest', 'Wg: Grillfest']);
  });

  it('removes nothing from a reply to all when the account name is empty', () => {
    updateCachedPref('AccountName', '');
    const store = useComposeStore();
    store.replyAll(message({ to: USER, cc: 'bo@example.com' }));
    expect(only(store).draft.cc).toEqual([USER, 'bo@example.com']);
  });
});

describe('windows', () => {
  it('numbers windows from 1 after start-up and again after a sign-out', async () => {
    const store = useComposeStore();
    const first = store.openComposer({ to: 'a@example.com, B <b@example.com>', subject: 'S' });
    const second = store.openComposer({ draftUID: 4, draftMailbox: 'Drafts' });
    expect(first).toMatch(/^composer-1-\d+$/);
    expect(second).toMatch(/^composer-2-\d+$/);
    expect(store.all.map((w) => w.title)).toEqual(['compose.newMessage', 'viewer.editDraft']);
    expect(store.all[0]!.draft.to).toEqual(['a@example.com', 'B <b@example.com>']);
    expect(store.composeState).toMatchObject({ draftUID: 4 });
    await runCleanups();
    expect(store.all).toEqual([]);
    expect(store.openComposer()).toMatch(/^composer-1-\d+$/);
  });

  it('minimises, restores and closes windows, keeping what was typed', () => {
    const store = useComposeStore();
    const a = store.openComposer();
    const b = store.openComposer();
    store.updateDraft(a, { subject: 'Typed', body: '<p>Text</p>', to: ['x@example.com'] });
    store.minimize(a);
    expect(store.minimized.map((w) => w.id)).toEqual([a]);
    expect(store.composers.map((w) => w.id)).toEqual([b]);
    expect(store.showComposer).toBe(true);
    store.minimize(b);
    expect(store.showComposer).toBe(false);
    store.restore(a);
    expect(store.composers[0]!.draft).toMatchObject({
      subject: 'Typed',
      body: '<p>Text</p>',
      to: ['x@example.com'],
    });
    store.toggleComposerFullScreen(a);
    expect(store.all[0]!.isFullScreen).toBe(true);
    store.closeComposer();
    expect(store.all.map((w) => w.id)).toEqual([b]);
    // Unknown ids change nothing.
    store.minimize('composer-99-1');
    store.closeComposer('composer-99-1');
    expect(store.all.map((w) => w.id)).toEqual([b]);
  });
});
