// The layout record against the test server: what a load makes of the stored text, the quiet
// time before a save, a save that falls due while another is on the wire, and which
// preference element desktop and web pages use.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TestServer } from '../../../test-server/src/index';
import { PASSWORD, quietConsole, savedLayouts, startServer, storedPrefs, until } from './support';

type Session = typeof import('../../src/session');
type Layout = typeof import('../../src/composables/useLayoutPreferences');

let server: TestServer;
let session: Session | undefined;

let prefsStoreHandler: ReturnType<TestServer['handlers']['get']>;

beforeAll(async () => {
  server = await startServer();
  prefsStoreHandler = server.handlers.get('prefsStore');
});
afterAll(() => server.close());

beforeEach(() => {
  quietConsole();
  server.clearLog();
  for (const key of Object.keys(storedPrefs(server, 'lena'))) delete storedPrefs(server, 'lena')[key];
});

afterEach(async () => {
  vi.useRealTimers();
  server.faults.clear();
  server.handlers.register('prefsStore', prefsStoreHandler!.handle);
  await session
    ?.getTELVOClient()
    .logout()
    .catch(() => undefined);
  session?.stopHeartbeat();
  session = undefined;
  delete (window as unknown as Record<string, unknown>).PLENX_DESKTOP;
  localStorage.clear();
  vi.restoreAllMocks();
});

/**
 * A page of its own: fresh modules (the record is decided once per page), signed in as lena.
 */
async function freshPage(desktop = false): Promise<Layout> {
  if (desktop) (window as unknown as Record<string, unknown>).PLENX_DESKTOP = true;
  vi.resetModules();
  session = await import('../../src/session');
  const layout = await import('../../src/composables/useLayoutPreferences');
  const client = session.createTELVOClient({ baseUrl: server.url });
  await client.login('lena', PASSWORD);
  client.stopAsyncPoll();
  return layout;
}

function requestCount(): number {
  return server.requests('sync', 'prefsStore').length;
}

describe('loading the record', () => {
  const cases: Array<{
    what: string;
    stored?: string;
    before?: Record<string, unknown>;
    expected: Record<string, unknown>;
  }> = [
    {
      what: 'a stored text without markReadDelay takes its default',
      stored: '{"sidebarCollapsed":true,"readingPaneWidth":640}',
      expected: { sidebarCollapsed: true, readingPaneWidth: 640, markReadDelay: 1000, sidebarWidth: 192 },
    },
    {
      what: 'a text that is not JSON leaves the record as it was',
      stored: '{"sidebarCollapsed":tru',
      before: { sidebarWidth: 300 },
      expected: { sidebarWidth: 300, sidebarCollapsed: false },
    },
    {
      what: 'JSON that is no record leaves the record as it was',
      stored: '[true, 5]',
      before: { emailListLayout: 'compact' },
      expected: { emailListLayout: 'compact', 0: undefined },
    },
    {
      what: 'keys a newer client stored are kept',
      stored: '{"futureKey":"kept","theme":"dark"}',
      expected: { futureKey: 'kept', theme: 'dark', density: 'comfortable' },
    },
    {
      what: 'an account without a stored layout keeps the defaults',
      expected: {
        sidebarCollapsed: false,
        sidebarWidth: 192,
        emailListLayout: 'comfortable',
        previewOnSelect: true,
      },
    },
  ];

  it.each(cases)('$what', async ({ stored, before, expected }) => {
    if (stored !== undefined) storedPrefs(server, 'lena').Plenx = stored;
    const { useLayoutPreferences } = await freshPage();
    const layout = useLayoutPreferences();
    for (const [key, value] of Object.entries(before ?? {})) {
      (layout.prefs as Record<string, unknown>)[key] = value;
    }
    const record = await layout.loadPreferences();
    expect(layout.loaded.value).toBe(true);
    for (const [key, value] of Object.entries(expected)) expect(record[key]).toEqual(value);
  });

  it('a failed read still marks the record loaded and keeps the defaults', async () => {
    storedPrefs(server, 'lena').Plenx = '{"sidebarCollapsed":true}';
    const { useLayoutPreferences } = await freshPage();
    server.faults.add({ on: 'sync', request: 'prefsRead', status: 500, times: 1 });
    const layout = useLayoutPreferences();
    await layout.loadPreferences();
    expect(layout.loaded.value).toBe(true);
    expect(layout.prefs.sidebarCollapsed).toBe(false);
  });
});

describe('which preference holds the record', () => {
  it.each([
    { page: 'web', desktop: false, mine: 'Plenx', other: 'PlenxDesktop' },
    { page: 'desktop', desktop: true, mine: 'PlenxDesktop', other: 'Plenx' },
  ])('a $page page reads and writes $mine only', async ({ desktop, mine, other }) => {
    storedPrefs(server, 'lena')[mine] = '{"sidebarWidth":260}';
    storedPrefs(server, 'lena')[other] = '{"sidebarWidth":111}';
    const { useLayoutPreferences } = await freshPage(desktop);
    const layout = useLayoutPreferences();
    await layout.loadPreferences();
    expect(layout.prefs.sidebarWidth).toBe(260);

    layout.setPref('sidebarCollapsed', true, false);
    await layout.savePreferences();
    expect(JSON.parse(storedPrefs(server, 'lena')[mine]!)).toMatchObject({
      sidebarWidth: 260,
      sidebarCollapsed: true,
    });
    expect(storedPrefs(server, 'lena')[other]).toBe('{"sidebarWidth":111}');
  });

  it('stores text that looks like markup as text, and reads it back unchanged', async () => {
    const { useLayoutPreferences } = await freshPage();
    const tricky = 'a</Plenx><SkinName>x</SkinName><Plenx>&amp;"\'';
    useLayoutPreferences().setPref('theme', tricky, false);
    await useLayoutPreferences().savePreferences();
    expect(Object.keys(storedPrefs(server, 'lena'))).toEqual(['Plenx']);

    const again = (await freshPage()).useLayoutPreferences();
    await again.loadPreferences();
    expect(again.prefs.theme).toBe(tricky);
  });
});

describe('saving', () => {
  it('three changes within a second give one save, one second after the last', async () => {
    const { useLayoutPreferences, LAYOUT_SAVE_DELAY_MS } = await freshPage();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const layout = useLayoutPreferences();

    layout.setPref('sidebarCollapsed', true);
    await vi.advanceTimersByTimeAsync(400);
    layout.setPref('readingPaneWidth', 600);
    await vi.advanceTimersByTimeAsync(400);
    layout.setPref('emailListLayout', 'compact');
    await vi.advanceTimersByTimeAsync(LAYOUT_SAVE_DELAY_MS - 1);
    expect(layout.saving.value).toBe(false);
    expect(requestCount()).toBe(0);

    await vi.advanceTimersByTimeAsync(1);
    expect(layout.saving.value).toBe(true);
    await until(() => !layout.saving.value, 'the save');
    await vi.advanceTimersByTimeAsync(10 * LAYOUT_SAVE_DELAY_MS);
    expect(layout.saving.value).toBe(false);
    expect(requestCount()).toBe(1);
    expect(JSON.parse(savedLayouts(server, 'Plenx')[0]!)).toMatchObject({
      sidebarCollapsed: true,
      readingPaneWidth: 600,
      emailListLayout: 'compact',
    });
  });

  it('setPref without the save flag only changes the record', async () => {
    const { useLayoutPreferences } = await freshPage();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const layout = useLayoutPreferences();
    layout.setPref('sidebarWidth', 240, false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(layout.prefs.sidebarWidth).toBe(240);
    expect(layout.saving.value).toBe(false);
    expect(requestCount()).toBe(0);
  });

  it('a save that falls due while one runs is written once more afterwards, with the latest record', async () => {
    const { useLayoutPreferences } = await freshPage();
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { prefsOf } = await import('../../../test-server/src/vocabularies/prefs');
    server.handlers.register('prefsStore', async ({ element, account }) => {
      await gate;
      for (const child of element.children) prefsOf(account).prefs[child.name] = child.text;
    });
    const layout = useLayoutPreferences();

    layout.setPref('theme', 'first', false);
    const running = layout.savePreferences();
    await until(() => requestCount() === 1, 'the first save on the wire');
    layout.setPref('theme', 'second', false);
    const queued = layout.savePreferences();
    layout.setPref('density', 'compact', false);
    const queuedAgain = layout.savePreferences();
    expect(requestCount()).toBe(1);

    release();
    await Promise.all([running, queued, queuedAgain]);
    expect(layout.saving.value).toBe(false);
    const texts = savedLayouts(server, 'Plenx').map((t) => JSON.parse(t) as Record<string, unknown>);
    expect(texts).toHaveLength(2);
    expect(texts[0]).toMatchObject({ theme: 'first', density: 'comfortable' });
    expect(texts[1]).toMatchObject({ theme: 'second', density: 'compact' });
    expect(JSON.parse(storedPrefs(server, 'lena').Plenx!)).toMatchObject({
      theme: 'second',
      density: 'compact',
    });
  });

  it('a failed save is only logged, and the next change saves the whole record', async () => {
    const { useLayoutPreferences } = await freshPage();
    server.faults.add({ on: 'sync', request: 'prefsStore', status: 500, times: 1 });
    const layout = useLayoutPreferences();
    layout.setPref('sidebarWidth', 222, false);
    await expect(layout.savePreferences()).resolves.toBeUndefined();
    expect(storedPrefs(server, 'lena').Plenx).toBeUndefined();

    layout.setPref('theme', 'dark', false);
    await layout.savePreferences();
    expect(JSON.parse(storedPrefs(server, 'lena').Plenx!)).toMatchObject({
      sidebarWidth: 222,
      theme: 'dark',
    });
  });

  it('flushing writes a waiting change at once and leaves nothing pending', async () => {
    const { useLayoutPreferences } = await freshPage();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const layout = useLayoutPreferences();
    layout.setPref('sidebarCollapsed', true);
    await layout.flushPreferences();
    expect(requestCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(layout.saving.value).toBe(false);
    expect(requestCount()).toBe(1);
    // Nothing waiting: nothing to write.
    await layout.flushPreferences();
    expect(requestCount()).toBe(1);
  });
});
