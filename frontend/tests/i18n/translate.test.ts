import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, createApp, defineComponent, h, nextTick } from 'vue';
import {
  currentLocale,
  flattenMessages,
  i18nPlugin,
  loadLocaleMessages,
  localeMessages,
  setLocale,
  t,
} from '../../src/i18n';

const english = {
  chat: { onlineCount: 'Online (^0)' },
  demo: {
    pair: 'Importing ^0 of ^1',
    swapped: '^1 before ^0',
    braces: 'Page {0} of {1}',
    named: 'On {date}, {from} wrote:',
    eleventh: 'last is ^10',
    plain: 'Hello',
    englishOnly: 'Only in English',
  },
};
const german = {
  chat: { onlineCount: 'Online (^0)' },
  demo: { plain: 'Hallo' },
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localeMessages.clear();
  loadLocaleMessages('en', english);
  loadLocaleMessages('de', german);
  setLocale('en');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('t fills placeholders', () => {
  it.each<[string, unknown[], string]>([
    ['chat.onlineCount', [3], 'Online (3)'],
    ['chat.onlineCount', [], 'Online (^0)'],
    ['demo.pair', [2], 'Importing 2 of ^1'],
    ['demo.pair', [2, 7], 'Importing 2 of 7'],
    ['demo.swapped', ['a', 'b'], 'b before a'],
    ['demo.braces', [1, 4], 'Page 1 of 4'],
    ['demo.named', [{ date: 'Monday', from: 'Ann' }], 'On Monday, Ann wrote:'],
    ['demo.named', [{ date: 'Monday' }], 'On Monday, {from} wrote:'],
    // Without arguments the braces are shown to the user as they stand.
    ['demo.named', [], 'On {date}, {from} wrote:'],
    // Named fields are filled only from a single record argument.
    ['demo.named', [{ date: 'Monday' }, 'x'], 'On {date}, {from} wrote:'],
    ['demo.eleventh', Array.from({ length: 11 }, (_, i) => `a${i}`), 'last is a10'],
    ['demo.eleventh', [1], 'last is ^10'],
    ['demo.plain', ['ignored'], 'Hello'],
    ['demo.pair', [0, false], 'Importing 0 of false'],
  ])('%s with %j gives %j', (key, args, expected) => {
    expect(t(key, ...args)).toBe(expected);
  });

  it('never re-reads placeholders inside an argument', () => {
    expect(t('demo.pair', 'Plans {1} ^1', 'X')).toBe('Importing Plans {1} ^1 of X');
    expect(t('demo.named', { date: '{from}', from: 'Ann' })).toBe('On {from}, Ann wrote:');
  });

  it('does not throw on an argument that cannot become text', () => {
    const bare = Object.create(null) as object;
    expect(() => t('demo.pair', bare, 1)).not.toThrow();
    expect(t('demo.pair', bare, 1)).toBe('Importing [object Object] of 1');
  });
});

describe('t falls back', () => {
  it('to English when the current language lacks the key', () => {
    setLocale('de');
    expect(t('demo.plain')).toBe('Hallo');
    expect(t('demo.englishOnly')).toBe('Only in English');
    expect(t('demo.pair', 1, 2)).toBe('Importing 1 of 2');
  });

  it.each<[string, string, unknown[]]>([
    ['en', 'demo.missing', []],
    ['de', 'demo.missing', []],
    ['en', 'demo.missing ^0', ['filled?']],
    ['de', 'nothing.here {0}', [1]],
    // Names that every plain object has are still unknown keys.
    ['en', 'constructor', []],
    ['en', 'toString', []],
    ['en', 'demo', []],
  ])('in %s, %j found nowhere comes back unchanged', (code, key, args) => {
    setLocale(code);
    expect(t(key, ...args)).toBe(key);
  });

  it('to the key when no table is loaded at all', () => {
    localeMessages.clear();
    expect(t('demo.plain')).toBe('demo.plain');
  });
});

describe('flattenMessages', () => {
  it('joins group and key with a dot and keeps only texts', () => {
    const flat = flattenMessages({
      nav: { mail: 'Mail', count: 3, none: null, list: ['a'] },
      deep: { inner: { key: 'Deep' } },
      'already.flat': 'Flat',
    });
    expect([...flat]).toEqual([
      ['nav.mail', 'Mail'],
      ['deep.inner.key', 'Deep'],
      ['already.flat', 'Flat'],
    ]);
  });

  it.each([null, undefined, 'text', 42, ['a']])('gives an empty table for %j', (input) => {
    expect(flattenMessages(input).size).toBe(0);
  });
});

describe('reactivity', () => {
  it('a computed text follows the locale', () => {
    const label = computed(() => t('demo.plain'));
    expect(label.value).toBe('Hello');
    setLocale('de');
    expect(label.value).toBe('Hallo');
    expect(currentLocale.value).toBe('de');
  });

  it('a component using $t re-renders on a change of locale', async () => {
    const host = document.createElement('div');
    const Greeting = defineComponent({
      render() {
        return h('span', this.$t('demo.plain') + ' ' + this.$t('chat.onlineCount', 2));
      },
    });
    const app = createApp(Greeting).use(i18nPlugin);
    app.mount(host);
    expect(host.textContent).toBe('Hello Online (2)');
    setLocale('de');
    await nextTick();
    expect(host.textContent).toBe('Hallo Online (2)');
    app.unmount();
  });

  it('a table loaded after the first render still reaches the view', () => {
    localeMessages.clear();
    const label = computed(() => t('demo.plain'));
    expect(label.value).toBe('demo.plain');
    loadLocaleMessages('en', english);
    expect(label.value).toBe('Hello');
  });
});
