// The signed-in frame in the root component with the real router, stores and test server.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, nextTick, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import type { TestServer } from '../../../test-server/src/index';
import { mailOf } from '../../../test-server/src/mail/model';
import type { Account } from '../../../test-server/src/store';
import { bindingUrl, importBinding, readModuleBytes } from '../engine/real-engine';
import { PASSWORD, quietConsole, startServer, storedPrefs, until } from './support';

type AuthStore = import('../../src/stores/auth').AuthStore;

let server: TestServer;
let app: VueApp | undefined;

beforeAll(async () => {
  server = await startServer();
});
afterAll(() => server.close());

beforeEach(() => {
  quietConsole();
  server.clearLog();
  for (const key of Object.keys(storedPrefs(server, 'lena'))) delete storedPrefs(server, 'lena')[key];
  // Every test starts from an account that has nothing but its inbox.
  const boxes = mailOf(server.store.getAccount('lena') as Account).mailboxes;
  for (const path of [...boxes.keys()]) if (path !== 'INBOX') boxes.delete(path);
});

afterEach(async () => {
  vi.useRealTimers();
  app?.unmount();
  app = undefined;
  for (const s of server.store.sessionsOf('lena')) server.store.endSession(s.urlID);
  localStorage.clear();
  vi.restoreAllMocks();
});

interface Page {
  root: HTMLElement;
  router: Router;
  auth: AuthStore;
  i18n: typeof import('../../src/i18n');
}

/** A fresh page, signed in as lena, on the given route. */
async function signedIn(path = '/'): Promise<Page> {
  vi.resetModules();
  const engine = await import('../../src/engine');
  engine.setEngineSource({
    importBinding: () => importBinding(bindingUrl),
    fetchModule: async () => readModuleBytes(),
  });
  await engine.initEngine();
  const i18n = await import('../../src/i18n');
  const { default: App } = await import('../../src/App.vue');
  const { createAppRouter } = await import('../../src/router');
  const { useAuthStore } = await import('../../src/stores/auth');
  i18n.initI18n();
  i18n.setLocale('en');
  document.body.innerHTML = '<div id="app"></div>';
  const router = createAppRouter(createMemoryHistory());
  const pinia = createPinia();
  app = createApp(App).use(pinia).use(router).use(i18n.i18nPlugin);
  app.mount('#app');
  // The sign-in view first tries to resume a stored session; signing in before it has looked
  // would race that attempt for the one current client.
  await until(() => document.querySelector('[data-panel]') !== null, 'the sign-in view');
  const auth = useAuthStore(pinia);
  expect(await auth.login(server.url, 'lena', PASSWORD)).toBe(true);
  await router.push(path);
  const root = document.getElementById('app')!;
  await until(() => root.querySelector('[data-role=sidebar]') !== null, 'the frame');
  return { root, router, auth, i18n };
}

const q = (page: Page, selector: string) => page.root.ownerDocument.querySelector<HTMLElement>(selector);
const all = (page: Page, selector: string) => [
  ...page.root.ownerDocument.querySelectorAll<HTMLElement>(selector),
];

async function click(element: HTMLElement | null): Promise<void> {
  expect(element).not.toBeNull();
  element!.click();
  await nextTick();
}

describe('the sidebar', () => {
  it('lists the modules in their order, then settings and sign-out, in the current language', async () => {
    const page = await signedIn();
    expect(all(page, '[data-role=module-nav] [data-nav]').map((a) => a.textContent?.trim())).toEqual([
      'Mail',
      'Chat',
      'Calendar',
      'Contacts',
      'Files',
      'Notes',
      'Tasks',
    ]);
    expect(q(page, '[data-nav="/settings"]')!.textContent).toContain('Settings');
    expect(q(page, '[data-action=sign-out]')!.textContent).toContain('Sign Out');
    expect(q(page, '[data-role=app-name]')!.textContent).toBe('plenx');
    expect(q(page, '[data-role=user-initial]')!.textContent).toBe('L');

    page.i18n.setLocale('de');
    await nextTick();
    expect(q(page, '[data-nav="/"]')!.textContent?.trim()).toBe('E-Mail');
    expect(q(page, '[data-action=sign-out]')!.textContent?.trim()).toBe('Abmelden');
  });

  it.each([
    { path: '/', active: '/' },
    { path: '/calendar', active: '/calendar' },
    { path: '/settings', active: '/settings' },
    { path: '/tasks', active: '/tasks' },
  ])('on $path only $active is marked', async ({ path, active }) => {
    const page = await signedIn(path);
    await until(() => page.router.currentRoute.value.path === path, 'the route');
    await until(() => all(page, '[data-nav][aria-current=page]').length > 0, 'the mark');
    expect(all(page, '[data-nav][aria-current=page]').map((a) => a.dataset.nav)).toEqual([active]);
  });

  it('folds to icons only and stores that one second later', async () => {
    const page = await signedIn();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const sidebar = q(page, '[data-role=sidebar]')!;
    expect(sidebar.style.width).toBe('16rem');
    await click(q(page, '[data-action=toggle-sidebar]'));
    expect(sidebar.dataset.state).toBe('collapsed');
    expect(sidebar.style.width).toBe('4rem');
    expect(q(page, '[data-role=app-name]')).toBeNull();
    expect(q(page, '[data-nav="/"]')!.textContent?.trim()).toBe('');
    expect(q(page, '[data-nav="/"]')!.getAttribute('title')).toBe('Mail');

    await vi.advanceTimersByTimeAsync(1000);
    await until(() => storedPrefs(server, 'lena').Plenx !== undefined, 'the stored layout');
    expect(JSON.parse(storedPrefs(server, 'lena').Plenx!)).toMatchObject({ sidebarCollapsed: true });
  });
});

describe('start-up', () => {
  it('creates the standard mailboxes once; a change of view lists them again only after a change', async () => {
    const lena = server.store.getAccount('lena') as Account;
    expect([...mailOf(lena).mailboxes.keys()]).toEqual(['INBOX']);
    const page = await signedIn();
    await until(() => q(page, '[data-mailbox="Sent Items"]') !== null, 'the listed mailboxes');
    expect([...mailOf(lena).mailboxes.keys()].sort()).toEqual(
      ['Calendar', 'Contacts', 'Drafts', 'INBOX', 'Notes', 'Sent Items', 'Tasks', 'Trash'].sort(),
    );
    // Mail folders only: the calendar, contacts, notes and tasks folders are not listed.
    expect(all(page, '[data-mailbox]').map((b) => b.dataset.mailbox)).not.toContain('Calendar');

    const mine = page.auth.session!.urlID;
    const listings = () => server.requests('sync', 'mailboxList').filter((r) => r.sessionId === mine);
    const topListings = () =>
      listings().filter((r) =>
        r.elements.some((e) => e.attributes.some(([k, v]) => k === 'filter' && v === '%')),
      ).length;
    const before = listings().length;
    const visit = async (path: string, shown: () => boolean) => {
      await page.router.push(path);
      await until(shown, `the view of ${path}`);
    };
    const viewShown = (path: string) => () =>
      page.router.currentRoute.value.path === path &&
      q(page, path === '/' ? '[data-view=mail]' : '[data-role=view-title]') !== null;
    for (const path of ['/calendar', '/', '/notes', '/', '/tasks', '/']) await visit(path, viewShown(path));
    await until(() => q(page, '[data-mailbox="Sent Items"]') !== null, 'the tree again');
    expect(listings()).toHaveLength(before);

    // Once the server reports a change, the next frame lists again, once.
    const tops = topListings();
    server.pushAsync(mine, '<mailboxModified mailbox="INBOX" Messages="1" Unseen="1"/>');
    await until(() => page.router.currentRoute.value.path === '/', 'the mail view');
    await until(() => q(page, '[data-mailbox=INBOX] [data-role=unseen]')?.textContent === '1', 'the count');
    await visit('/calendar', () => q(page, '[data-role=view-title]')?.textContent === 'Calendar');
    await until(() => topListings() === tops + 1, 'the listing after the change');
    await visit('/', () => q(page, '[data-mailbox="Sent Items"]') !== null);
    expect(topListings()).toBe(tops + 1);
    // Nothing is created twice.
    expect(server.requests('sync', 'mailboxCreate').filter((r) => r.sessionId === mine)).toHaveLength(7);
  });

  it('reads the stored layout for the signed-in user on any view', async () => {
    storedPrefs(server, 'lena').Plenx = '{"sidebarCollapsed":true}';
    const page = await signedIn('/notes');
    await until(() => q(page, '[data-role=sidebar]')!.dataset.state === 'collapsed', 'the stored layout');
  });
});

describe('the mail view in the frame', () => {
  const LONG = 'Projektunterlagen des Jahres mit einem sehr langen Namen, der nicht in die Spalte passt';

  it.each([
    { display: {}, sent: ['Sent', 'Gesendet'] },
    { display: { OutboxDisplay: 'Lenas Versand' }, sent: ['Lenas Versand', 'Lenas Versand'] },
  ])(
    'names the role folders in the language chosen, and shows every name in full on hover ($display)',
    async ({ display, sent }) => {
      for (const path of ['Junk', 'Archive', LONG]) server.mail.createMailbox('lena', path);
      Object.assign(storedPrefs(server, 'lena'), { JunkBox: 'Junk', ArchiveBox: 'Archive', ...display });
      const page = await signedIn();
      await until(() => q(page, '[data-mailbox="Sent Items"]') !== null, 'the listed mailboxes');
      const shown = () =>
        Object.fromEntries(
          all(page, '[data-mailbox]').map((row) => [
            row.dataset.mailbox,
            [row.textContent?.trim(), row.getAttribute('title')],
          ]),
        );
      // Each folder's name in English and in German, shown and on hover.
      const expected: Array<[string, string, string]> = [
        ['INBOX', 'Inbox', 'Posteingang'],
        ['Drafts', 'Drafts', 'Entwürfe'],
        ['Sent Items', sent[0]!, sent[1]!],
        ['Trash', 'Trash', 'Papierkorb'],
        ['Junk', 'Junk', 'Spam'],
        ['Archive', 'Archive', 'Archiv'],
        [LONG, LONG, LONG],
      ];
      const names = (language: 1 | 2) =>
        Object.fromEntries(expected.map((row) => [row[0], [row[language], row[language]]]));

      expect(shown()).toEqual(names(1));
      page.i18n.setLocale('de');
      await nextTick();
      expect(shown()).toEqual(names(2));
      // The list's heading names the open folder the same way.
      await click(q(page, '[data-mailbox="Sent Items"]'));
      await until(() => q(page, '[data-view=mail]')!.textContent!.includes(sent[1]!), 'the heading');
    },
  );

  it.each([
    { folder: 'Archive', messages: 1 },
    { folder: 'Leer', messages: 0 },
  ])(
    'coming back keeps the folder chosen before ($folder, $messages messages)',
    async ({ folder, messages }) => {
      server.mail.createMailbox('lena', folder);
      server.mail.createMailbox('lena', `${folder}/Unten`);
      for (let i = 0; i < messages; i++) {
        server.mail.deliver('lena', `${folder}/Unten`, {
          from: 'a@example.org',
          subject: `kept ${i}`,
          text: 'x',
        });
      }
      const inboxOpens = () =>
        server
          .requests('sync', 'folderOpen')
          .filter((r) =>
            r.elements.some((e) => e.attributes.some(([k, v]) => k === 'mailbox' && v === 'INBOX')),
          ).length;
      const page = await signedIn();
      await until(() => q(page, `[data-mailbox="${folder}"]`) !== null, 'the listed mailboxes');
      await until(() => inboxOpens() === 1, 'the inbox opened at sign-in');
      await click(q(page, `[data-mailbox="${folder}"] [data-role=expander]`));
      await click(q(page, `[data-mailbox="${folder}/Unten"]`));
      const current = () => q(page, '[data-mailbox][data-current=true]')?.dataset.mailbox;
      await until(() => current() === `${folder}/Unten`, 'the chosen folder');

      const opensBefore = inboxOpens();

      await page.router.push('/calendar');
      await until(() => q(page, '[data-role=view-title]')?.textContent === 'Calendar', 'the calendar');
      await page.router.push('/');
      // Shown unfolded, highlighted, named above the list and listed.
      await until(() => current() === `${folder}/Unten`, 'the chosen folder again');
      const list = () => q(page, '[data-view=mail]')?.textContent ?? '';
      await until(
        () => list().includes('Unten') && (messages === 0 || list().includes('kept 0')),
        'its list',
      );
      expect(inboxOpens()).toBe(opensBefore);
    },
  );
});

describe('the "Create New" menu', () => {
  it('opens from its button and closes on any click elsewhere', async () => {
    const page = await signedIn();
    await click(q(page, '[data-action=create-new]'));
    expect(q(page, '[data-menu=create-new]')).not.toBeNull();
    await click(q(page, '[data-role=content]'));
    await until(() => q(page, '[data-menu=create-new]') === null, 'the menu to close');
  });

  it.each([
    { prefs: {}, entries: ['mail'] },
    {
      prefs: { MPZoomEnabled: 'YES', MPZoomAccountId: 'a', MPZoomClientId: 'c', MPZoomClientSecret: 's' },
      entries: ['mail', 'meeting'],
    },
    { prefs: { MPZoomEnabled: 'YES', MPZoomAccountId: 'a', MPZoomClientId: 'c' }, entries: ['mail'] },
  ])('offers $entries with preferences $prefs', async ({ prefs, entries }) => {
    Object.assign(storedPrefs(server, 'lena'), prefs);
    const page = await signedIn();
    await click(q(page, '[data-action=create-new]'));
    expect(all(page, '[data-create]').map((b) => b.dataset.create)).toEqual(entries);
    if (entries.includes('meeting')) {
      await click(q(page, '[data-create=meeting]'));
      await until(() => page.router.currentRoute.value.path === '/calendar', 'the calendar');
    }
  });

  it('"New Mail" opens composer windows stacked over the page', async () => {
    const page = await signedIn();
    for (let i = 0; i < 2; i++) {
      await click(q(page, '[data-action=create-new]'));
      await click(q(page, '[data-create=mail]'));
    }
    const layers = all(page, '[data-composer]');
    expect(layers.map((l) => l.style.zIndex)).toEqual(['50', '51']);
    expect((layers[1]!.firstElementChild as HTMLElement).style.transform).toBe('translate(20px, 20px)');
    await until(() => q(page, '[data-menu=create-new]') === null, 'the menu to close');
    // The composer's own view loads with the first window.
    await until(
      () => layers.every((l) => l.querySelector('[data-action=close-composer]') !== null),
      'the composer views',
    );

    await click(layers[1]!.querySelector<HTMLElement>('[data-action=close-composer]'));
    expect(all(page, '[data-composer]')).toHaveLength(1);

    // Minimised, the window keeps its place in the list but no longer covers the page.
    await click(layers[0]!.querySelector<HTMLElement>('[aria-label=Minimize]'));
    expect(all(page, '[data-composer]')).toHaveLength(1);
    expect(layers[0]!.style.display).toBe('none');
  });
});

describe('the user block', () => {
  it('shows the presence, and the menu sets a new one', async () => {
    const page = await signedIn();
    await until(
      () => q(page, '[data-role=presence-name]')?.textContent === 'Online',
      'the start-up presence',
    );
    await click(q(page, '[data-action=presence]'));
    expect(all(page, '[data-presence-value]').map((b) => b.dataset.presenceValue)).toEqual([
      'online',
      'away',
      'be-back',
      'busy',
      'in-meeting',
      'on-phone',
      'out-lunch',
      'offline',
    ]);
    await click(q(page, '[data-presence-value=in-meeting]'));
    await until(
      () => q(page, '[data-role=presence-name]')?.textContent === 'In a Meeting',
      'the new presence',
    );
    await until(() => q(page, '[data-menu=presence]') === null, 'the menu to close');

    // A change of view starts the frame again, but keeps the presence the user chose.
    await click(q(page, '[data-nav="/chat"]'));
    await until(() => q(page, '[data-role=view-title]')?.textContent === 'Chat', 'the chat view');
    expect(q(page, '[data-role=presence-name]')?.textContent).toBe('In a Meeting');
  });

  it('sign-out writes a waiting layout change, closes the session and shows the sign-in view', async () => {
    const page = await signedIn();
    await click(q(page, '[data-action=toggle-sidebar]'));
    await click(q(page, '[data-action=sign-out]'));
    await until(() => page.router.currentRoute.value.name === 'login', 'the sign-in view');
    expect(page.auth.isLoggedIn).toBe(false);
    expect(server.store.sessionsOf('lena')).toHaveLength(0);
    expect(JSON.parse(storedPrefs(server, 'lena').Plenx!)).toMatchObject({ sidebarCollapsed: true });
  });
});
