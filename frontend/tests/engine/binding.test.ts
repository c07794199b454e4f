// The binding script of the WebAssembly build: host services and text conversion, checked against
// Node's own implementations.
import { createHmac } from 'node:crypto';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadBinding, type EngineBinding } from './real-engine';

let engine: EngineBinding;

beforeAll(async () => {
  engine = await loadBinding();
});

afterEach(() => {
  vi.useRealTimers();
});

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

function base32Decode(text: string): Buffer {
  let bits = 0;
  let value = 0;
  const out: number[] = [];
  for (const c of text) {
    value = (value << 5) | ALPHABET.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

function hotp(key: Buffer, counter: number): string {
  const message = Buffer.alloc(8);
  message.writeBigUInt64BE(BigInt(counter));
  const mac = createHmac('sha1', key).update(message).digest();
  const offset = mac[19] & 0x0f;
  const number = mac.readUInt32BE(offset) & 0x7fffffff;
  return String(number % 1000000).padStart(6, '0');
}

describe('one-time-code secrets from the secure random source', () => {
  it('are 32 characters of the alphabet, 20 key bytes, and never repeat', () => {
    const secrets = Array.from({ length: 10 }, () => engine.generateTotpSecret());
    for (const secret of secrets) {
      expect(secret).toMatch(/^[A-Z2-7]{32}$/);
      expect(base32Decode(secret)).toHaveLength(20);
    }
    expect(new Set(secrets).size).toBe(secrets.length);
  });

  it('verify the codes Node computes for them at the host clock', () => {
    const secret = engine.generateTotpSecret();
    const key = base32Decode(secret);
    vi.useFakeTimers({ toFake: ['Date'] });
    const now = 1767225600000; // 2026-01-01T00:00:00Z
    vi.setSystemTime(now);
    const step = Math.floor(now / 30000);
    expect(engine.verifyTotpCode(secret, hotp(key, step), 0)).toBe(true);
    expect(engine.verifyTotpCode(secret, hotp(key, step - 1), 0)).toBe(false);
    expect(engine.verifyTotpCode(secret, hotp(key, step - 1), 1)).toBe(true);
    expect(engine.verifyTotpCode(secret.toLowerCase(), hotp(key, step + 1), 1)).toBe(true);
  });
});

describe('text crossing the boundary', () => {
  it.each([
    ['empty', ''],
    ['ASCII', 'plain'],
    ['two-, three- and four-byte characters', 'é € 😀'],
    ['NUL and controls', '\u0000\u0001\u001f'],
    ['a byte order mark is kept', '\ufeffstart'],
  ])('%s comes back unchanged', (_name, text) => {
    expect(engine.escapeXml(text)).toBe(text);
  });

  it('turns a lone surrogate into the replacement character, as UTF-8 requires', () => {
    expect(engine.escapeXml('a\ud800b')).toBe('a\ufffdb');
  });

  it('passes integers unchanged, signed or unsigned as the export takes them', () => {
    expect(engine.formatTELVODate(-5, 4294967295, 1, 0, 0, 0)).toBe('-0054294967295' + '01T000000');
    expect(engine.resolveCmd(3)).toBe('folderBrowse');
  });
});
