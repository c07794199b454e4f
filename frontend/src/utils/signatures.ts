// The account's signatures as the composer offers them.

/**
 * One signature. `text` is HTML exactly as the server stores it: it is not sanitised here,
 * and whoever shows or inserts it passes it through the mail sanitiser first.
 */
export interface Signature {
  name: string;
  text: string;
  [field: string]: unknown;
}

type PrefsLike = Readonly<Record<string, string | undefined>>;

// A "<" followed by a letter and later a ">": the text is written in HTML already.
const HAS_TAG = /<[a-z][\s\S]*>/i;

export function signatureTextToHtml(text: string): string {
  return HAS_TAG.test(text) ? text : text.replace(/\r\n|\r|\n/g, '<br>');
}

/** The default signature (HTMLSignature, else Signature) first, then the named ones. */
export function signaturesIn(prefs: PrefsLike): Signature[] {
  const list: Signature[] = [];
  const main = prefs.HTMLSignature || prefs.Signature || '';
  if (main !== '') list.push({ name: 'Default', text: signatureTextToHtml(main) });
  try {
    const extra: unknown = JSON.parse(prefs.QuorlSignatures || '[]');
    if (Array.isArray(extra)) list.push(...(extra as Signature[]));
  } catch {
    console.warn('[getSignatures] Failed to parse QuorlSignatures');
  }
  return list;
}
