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

describe('long texts of a result that are copies of the argument', () => {
  const el = (tag: string, text?: string, attrs: Record<string, string> = {}, children?: object[]) => ({
    _tagName: tag,
    ...(text === undefined ? {} : { _text: text }),
    ...(children ? { _children: children } : {}),
    ...attrs,
  });
  const reply = (subject: string, plain: string, html: string) =>
    JSON.stringify([
      el('folderMessage', undefined, {}, [
        el('EMail', undefined, {}, [
          el('Subject', subject),
          el('MIME', undefined, { type: 'multipart', subtype: 'alternative' }, [
            el('MIME', plain, { type: 'text', subtype: 'plain' }),
            el('MIME', html, { type: 'text', subtype: 'html' }),
          ]),
        ]),
      ]),
    ]);

  it('come back whole behind text of every width, in a message of 100,000 characters', () => {
    const subject = 'Grüße 😀 会議 '.repeat(500);
    const plain = 'Zeile mit "Anführung" – 😀 und \\ und\ttab\n'.repeat(1200);
    const html = '<p>Grüße, <b>Anna</b> 😀</p>\n'.repeat(1500);
    const argument = reply(subject, plain, html);
    expect(argument.length).toBeGreaterThan(100000);
    const result = engine.parseFullEmail(argument, 'INBOX', '1');
    const record = JSON.parse(result);
    expect(record.subject).toBe(subject);
    expect(record.textBody).toBe(plain);
    expect(record.htmlBody).toBe(html);
    expect(result).toContain(`"htmlBody":${JSON.stringify(html)},"textBody":${JSON.stringify(plain)},`);
  });

  it('carry a lone surrogate as the replacement character, as every other text does', () => {
    // JSON.stringify would escape it, which the reader refuses: put it in as it stands.
    const argument = reply('s', `${'long text '.repeat(60)}MARK end`, '').replace('MARK', '\ud800');
    const record = JSON.parse(engine.parseFullEmail(argument, 'INBOX', '1'));
    expect(record.textBody).toBe(`${'long text '.repeat(60)}\ufffd end`);
  });
});
