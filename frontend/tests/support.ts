// Helpers every interface test may use: waiting on real I/O while the page's timers may be
// faked, a console whose lines are kept instead of printed, and reading QR images. Nothing here loads interface
// code, so tests that load fresh copies of the modules can use it too.

import { setTimeout as nodeSetTimeout } from 'node:timers';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { vi } from 'vitest';

/** Real time, whatever the page's timers are doing. */
export const realSleep = (ms: number) => new Promise<void>((resolve) => nodeSetTimeout(resolve, ms));

/** Waits on real I/O until the condition holds. */
export async function until(condition: () => boolean, what = 'condition', timeoutMs = 5000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await realSleep(5);
  }
}

/** Silences the console and keeps its lines for checks. */
export function captureConsole(): () => string {
  const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation(() => {}),
  );
  return () =>
    spies
      .flatMap((spy) => spy.mock.calls)
      .map((args) =>
        args
          .map((a) =>
            a instanceof Error ? `${a.message} ${a.stack}` : typeof a === 'string' ? a : JSON.stringify(a),
          )
          .join(' '),
      )
      .join('\n');
}

/** The text of the QR code in a Base64 PNG, read from its pixels. */
export function readQr(pngBase64: string): string {
  const image = PNG.sync.read(Buffer.from(pngBase64, 'base64'));
  const code = jsQR(new Uint8ClampedArray(image.data), image.width, image.height);
  if (!code) throw new Error('no QR code in the image');
  return code.data;
}
