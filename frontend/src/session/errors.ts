// Failure texts, and keeping secrets out of them.

export { getErrorMessage as errorText } from '../utils/errors';

/** True for the failure an abort handle produces, in any host's wording. */
export function isAbortFailure(failure: unknown, signal?: AbortSignal): boolean {
  if (signal?.aborted) return true;
  return (
    failure !== null &&
    typeof failure === 'object' &&
    'name' in failure &&
    (failure as { name: unknown }).name === 'AbortError'
  );
}

const REDACTED = '[redacted]';

/**
 * Removes every given secret from a text, in its plain and its URL-encoded forms.
 * Host error texts may quote the whole address they failed on (happy-dom does), and
 * the sign-in address carries the password in its query.
 */
export function redact(text: string, secrets: Array<string | undefined>): string {
  let out = text;
  const forms = new Set<string>();
  for (const secret of secrets) {
    if (!secret) continue;
    forms.add(secret);
    forms.add(encodeURIComponent(secret));
    forms.add(new URLSearchParams({ v: secret }).toString().slice(2));
  }
  // Longest first, so a secret that contains another is removed whole.
  for (const form of [...forms].sort((a, b) => b.length - a.length)) {
    if (form) out = out.split(form).join(REDACTED);
  }
  return out;
}
