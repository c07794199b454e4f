// The payload form of the web cache's records: JSON, as UTF-8, as Base64 text. Base64 is an
// encoding, not a cipher: anyone who can read the browser profile can read the cache. The
// records are only kept apart per user by the user name in their keys.
//
// The JSON leaves out Vue's internal keys ("__v_…", "__ob__") and any object met a second time,
// so a reactive wrapper or a cycle in a record never breaks a write.

const isInternal = (key: string) => key.startsWith('__v_') || key === '__ob__';

/**
 * Whether plain JSON writes the value as the guarded writer below does: no internal key, no
 * object met twice, nothing that writes itself but dates. Walking the value in script first is
 * several times quicker than a replacer, which JSON calls back for every key of every record.
 */
function isPlainTree(value: unknown): boolean {
  const seen = new Set<object>();
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const v = pending.pop();
    if (typeof v !== 'object' || v === null) continue;
    // A date reaches the replacer as its text, so it is never "met twice".
    if (Object.getPrototypeOf(v) === Date.prototype) continue;
    if (seen.has(v) || typeof (v as { toJSON?: unknown }).toJSON === 'function') return false;
    seen.add(v);
    if (Array.isArray(v)) {
      for (const item of v) pending.push(item);
      continue;
    }
    for (const key of Object.keys(v)) {
      if (isInternal(key)) return false;
      pending.push((v as Record<string, unknown>)[key]);
    }
  }
  return true;
}

function skipInternals(): (key: string, value: unknown) => unknown {
  const seen = new WeakSet<object>();
  return (key, value) => {
    if (isInternal(key)) return undefined;
    if (typeof value === 'object' && value !== null) {
      if (seen.has(value)) return undefined;
      seen.add(value);
    }
    return value;
  };
}

// The engines' own Base64 of byte arrays where they have it (far quicker over thousands of
// records); elsewhere btoa/atob, which take one character per byte, over chunks that keep the
// argument lists of fromCharCode small.
interface NativeBase64 {
  toBase64?: (this: Uint8Array) => string;
}
interface NativeBase64Constructor {
  fromBase64?: (text: string) => Uint8Array;
}
const nativeTo = (Uint8Array.prototype as NativeBase64).toBase64;
const nativeFrom = (Uint8Array as unknown as NativeBase64Constructor).fromBase64;
const CHUNK = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  if (nativeTo) return nativeTo.call(bytes);
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  if (nativeFrom) return nativeFrom(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

/** A value as the Base64 text of its JSON. */
export function encodePayload(value: unknown): string {
  const json =
    (isPlainTree(value) ? JSON.stringify(value) : JSON.stringify(value, skipInternals())) ?? 'null';
  return bytesToBase64(encoder.encode(json));
}

/** The value of a payload text; throws when the text is not one. */
export function decodePayload<T = unknown>(text: string): T {
  return JSON.parse(decoder.decode(base64ToBytes(text))) as T;
}
