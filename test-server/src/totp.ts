// One-time codes as authenticator apps make them: RFC 4226 HOTP over RFC 6238 time steps,
// HMAC-SHA-1, six digits, 30-second steps, secrets in Base32 (RFC 4648, no padding).

import { createHmac, randomBytes } from 'node:crypto';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
export const TOTP_STEP_S = 30;
export const TOTP_DIGITS = 6;

export function base32Encode(bytes: Uint8Array): string {
  let out = '';
  let bits = 0;
  let value = 0;
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += ALPHABET[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += ALPHABET[(value << (5 - bits)) & 31];
  return out;
}

export function base32Decode(text: string): Buffer {
  const clean = text.replace(/[\s=]/g, '').toUpperCase();
  const out: number[] = [];
  let bits = 0;
  let value = 0;
  for (const ch of clean) {
    const index = ALPHABET.indexOf(ch);
    if (index < 0) throw new Error(`Not a Base32 character: ${ch}`);
    value = (value << 5) | index;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

/** A new secret of 10 key bytes (16 Base32 characters). */
export function generateSecret(): string {
  return base32Encode(randomBytes(10));
}

export function hotp(secret: string, counter: number): string {
  const message = Buffer.alloc(8);
  message.writeBigUInt64BE(BigInt(counter));
  const digest = createHmac('sha1', base32Decode(secret)).update(message).digest();
  const offset = digest[digest.length - 1]! & 0x0f;
  const binary = digest.readUInt32BE(offset) & 0x7fffffff;
  return String(binary % 10 ** TOTP_DIGITS).padStart(TOTP_DIGITS, '0');
}

export function totp(secret: string, atMillis: number = Date.now()): string {
  return hotp(secret, Math.floor(atMillis / 1000 / TOTP_STEP_S));
}

/** True when the code matches the current step or one step either side (clock drift). */
export function verifyTotp(secret: string, code: string, atMillis: number = Date.now(), window = 1): boolean {
  if (!/^\d{6}$/.test(code)) return false;
  const step = Math.floor(atMillis / 1000 / TOTP_STEP_S);
  for (let d = -window; d <= window; d++) {
    if (step + d >= 0 && hotp(secret, step + d) === code) return true;
  }
  return false;
}
