// The engine bridge against the real WebAssembly build: single-flight loading, a failed load that
// stays failed, the engine location, and the wrappers' conversions.
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindingUrl, importBinding, modulePath, readModuleBytes } from './real-engine';

type Bridge = typeof import('../../src/engine');

// A fresh bridge module (its load state starts over) reading the real engine files, counting
// how often each is fetched.
async function freshBridge(fetchModule: () => Promise<BufferSource> = async () => readModuleBytes()) {
  vi.resetModules();
  const bridge: Bridge = await import('../../src/engine');
  const counts = { binding: 0, module: 0, urls: [] as string[] };
  bridge.setEngineSource({
    async importBinding(url) {
      counts.binding++;
      counts.urls.push(url);
      return importBinding(bindingUrl);
    },
    async fetchModule(url) {
      counts.module++;
      counts.urls.push(url);
      return fetchModule();
    },
  });
  return { bridge, counts };
}

beforeEach(() => {
  document.head.innerHTML = '';
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('initEngine', () => {
  it('loads once for calls made while the load is pending, and answers at once afterwards', async () => {
    const { bridge, counts } = await freshBridge();
    const first = bridge.initEngine();
    const second = bridge.initEngine();
    await Promise.all([first, second]);
    await bridge.initEngine();
    expect(counts.module).toBe(1);
    expect(counts.binding).toBe(1);
    expect(bridge.getEngine().engineVersion()).toBe('0.9.1');
    expect(console.info).toHaveBeenCalledWith('[Engine] Engine initialized', '0.9.1');
  });

  it('keeps a failed load failed without loading again', async () => {
    const notWasm = new Uint8Array(readFileSync(modulePath.replace('_bg.wasm', '.js')));
    const { bridge, counts } = await freshBridge(async () => notWasm);
    const failure = await bridge.initEngine().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    const again = await bridge.initEngine().catch((e: unknown) => e);
    expect(again).toBe(failure);
    expect(counts.module).toBe(1);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe('[Engine] Failed to initialize engine:');
    expect(() => bridge.getEngine()).toThrow(/not initialized.*initEngine/);
  });

  it('refuses calls before the load has succeeded', async () => {
    const { bridge } = await freshBridge();
    expect(() => bridge.getEngine()).toThrow('Engine not initialized. Call initEngine() first.');
    expect(() => bridge.formatRights('r')).toThrow(/not initialized/);
  });

  it('loads both files from the folder of the entry script', async () => {
    const { bridge, counts } = await freshBridge();
    for (const src of ['https://cdn.example.com/other/vendor.js', 'plenx://localhost/assets/app.js?v=1']) {
      const script = document.createElement('script');
      script.setAttribute('src', src);
      script.type = 'text/x-inert'; // listed, never run
      document.head.appendChild(script);
    }
    await bridge.initEngine();
    expect(counts.urls.sort()).toEqual([
      'plenx://localhost/assets/plenx_engine.js',
      'plenx://localhost/assets/plenx_engine_bg.wasm',
    ]);
  });
});

describe('engine location', () => {
  it.each([
    [['https://h/x/vendor.js', 'https://h/a/b/app.js', 'https://h/c/app.js'], 'https://h/a/b/'],
    [['https://h/chunks/MailView.js'], 'https://h/chunks/'],
    [['https://h/x/vendor.js'], './'],
    [[], './'],
  ])('%j gives %s', async (urls, expected) => {
    const { bridge } = await freshBridge();
    const { engineBaseFrom } = await import('../../src/engine/loader');
    expect(engineBaseFrom(urls)).toBe(expected);
    expect(bridge.getEngineBaseUrl()).toBe('./');
  });
});

describe('wrappers', () => {
  let bridge: Bridge;
  beforeEach(async () => {
    ({ bridge } = await freshBridge());
    await bridge.initEngine();
  });

  it('write element values as JSON and read JSON results back', () => {
    const root = {
      _tagName: 'r',
      b: '2',
      a: '1',
      _children: [{ _tagName: 'g', _text: 'x&y' }],
    };
    expect(bridge.serializeXmlNode(root)).toBe('<r a="1" b="2"><g>x&amp;y</g></r>');
    expect(bridge.findNode(root, 'g')).toEqual({ _tagName: 'g', _text: 'x&y' });
    expect(bridge.findNode(root, 'missing')).toBeNull();
    expect(bridge.parseTELVODate('20260118T201547')).toEqual({
      year: 2026,
      month: 1,
      day: 18,
      hour: 20,
      min: 15,
      sec: 47,
    });
    expect(bridge.formatTELVODate(2026, 1, 18, 20, 15, 47)).toBe('20260118T201547');
    expect(bridge.escapeXml('<&>')).toBe('&lt;&amp;&gt;');
  });

  it('turn an empty owner into an absent one', () => {
    expect(bridge.getOwnerFromPath('~anna/Docs')).toBe('anna');
    expect(bridge.getOwnerFromPath('Docs')).toBeNull();
    expect(bridge.getOwnerFromPath('~/Docs')).toBeNull();
  });

  it('pass rights, presets and codes through', () => {
    expect(bridge.formatRights('lrswicd')).toBe('Read, Write, Delete, Create');
    expect(bridge.getPresetFromRights('lrs')).toBe('readOnly');
    expect(bridge.getRightsFromPreset('editor')).toBe('lrswicd');
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(59000);
    expect(bridge.verifyTotpCode('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', '287082', 1)).toBe(true);
    expect(bridge.verifyTotpCode('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', '287083', 1)).toBe(false);
  });

  it('carry text through the binding as UTF-8 both ways', () => {
    const text = 'Grüße 😀 \u0000 \ufeff end';
    expect(bridge.escapeXml(text)).toBe(text);
    expect(bridge.escapeXml('')).toBe('');
    const long = 'ä'.repeat(300000);
    expect(bridge.escapeXml(long)).toBe(long);
  });
});

describe('date revival', () => {
  it('turns a date text into a date-time value and an empty one into now', async () => {
    const { bridge } = await freshBridge();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-02-01T10:00:00'));
    const withDate = bridge.reviveEmailDate({
      uid: '1',
      date: '2026-01-18T20:15:47',
    }) as unknown as {
      date: Date;
    };
    expect(withDate.date).toBeInstanceOf(Date);
    expect(withDate.date.getTime()).toBe(new Date('2026-01-18T20:15:47').getTime());
    const empty = bridge.reviveEmailDate({ uid: '2', date: '' }) as unknown as {
      date: Date;
    };
    expect(empty.date.getTime()).toBe(new Date('2026-02-01T10:00:00').getTime());
    expect(bridge.reviveEmailDate({ uid: '3' })).toEqual({ uid: '3' });
    expect(bridge.reviveEmailDate({ uid: '4', date: 5 })).toEqual({
      uid: '4',
      date: 5,
    });
    expect(bridge.reviveEmailDate(null)).toBeNull();
  });

  it('reads summaries: null and failures are absent, only the first failure is logged', async () => {
    const { bridge } = await freshBridge();
    const failure = '{"_error":"json: EOF while parsing a value at line 1 column 0","_preview":""}';
    expect(bridge.summaryFromText('null')).toBeUndefined();
    expect(bridge.summaryFromText(failure)).toBeUndefined();
    expect(bridge.summaryFromText(failure.replace('EOF', 'eof'))).toBeUndefined();
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('[Engine] parseEmailSummary failed:', failure);
    const record = bridge.summaryFromText<{ uid: string; date: Date }>(
      '{"uid":"7","date":"2026-01-18T20:15:47"}',
    );
    expect(record?.uid).toBe('7');
    expect(record?.date).toBeInstanceOf(Date);
  });
});
