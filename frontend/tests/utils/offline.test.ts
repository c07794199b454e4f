import { afterEach, describe, expect, it, vi } from 'vitest';
import { generateClientId } from '../../src/services/clientId';

afterEach(() => {
  vi.unstubAllGlobals();
  delete (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP;
});

function setOnline(value: boolean): void {
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => value });
}

describe('offline detection', () => {
  it('follows the online and offline events once installed, and installs only once', async () => {
    vi.resetModules();
    setOnline(true);
    const { initOfflineDetection, isOffline } = await import('../../src/utils/offline');
    const logs = vi.spyOn(console, 'log').mockImplementation(() => {});
    initOfflineDetection();
    initOfflineDetection();
    expect(logs.mock.calls.filter((c) => String(c[0]).includes('Detection initialized'))).toHaveLength(1);
    setOnline(false);
    window.dispatchEvent(new Event('offline'));
    expect(isOffline.value).toBe(true);
    window.dispatchEvent(new Event('offline'));
    setOnline(true);
    window.dispatchEvent(new Event('online'));
    expect(isOffline.value).toBe(false);
    const changes = logs.mock.calls.map((c) => String(c[0])).filter((t) => t.includes('status changed'));
    // The repeated "offline" event changed nothing and is not reported again.
    expect(changes).toEqual([
      '[Offline] Network status changed: OFFLINE',
      '[Offline] Network status changed: ONLINE',
    ]);
    logs.mockRestore();
  });
});

describe('client identifiers', () => {
  it.each([
    [false, /^web-[0-9a-z]{1,13}[0-9a-z]{8,}$/],
    [true, /^desktop-[0-9a-z]{1,13}[0-9a-z]{8,}$/],
  ])('desktop %s', (desktop, pattern) => {
    if (desktop) (window as { PLENX_DESKTOP?: boolean }).PLENX_DESKTOP = true;
    const a = generateClientId();
    expect(a).toMatch(pattern);
    expect(generateClientId()).not.toBe(a);
  });

  it('ends in the time in base 36', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    expect(generateClientId()).toBe('web-i' + (1_700_000_000_000).toString(36));
    vi.restoreAllMocks();
  });
});
