// What a conversation card shows of its message: who sent it, whether the user did, where it
// lies and when it came.

/** The display name of a sender text: before "<", trimmed, without quotes; "" when there is none. */
export function senderName(from: string | undefined): string {
  const text = from ?? '';
  const at = text.indexOf('<');
  const name = (at >= 0 ? text.slice(0, at) : text).trim().replace(/"/g, '').trim();
  return name;
}

/** The address of a sender text: inside "<" ">", else the whole text. */
export function senderAddress(from: string | undefined): string {
  const text = (from ?? '').trim();
  const m = /<([^>]*)>/.exec(text);
  return m ? m[1]!.trim() : text;
}

/** The user's own messages lie in a folder of sent mail. */
export function isSentFolder(folder: string | undefined): boolean {
  const lower = (folder ?? '').toLowerCase();
  return lower.includes('sent') || lower.includes('gesendete');
}

/** The last part of a folder path ("Work/Clients" → "Clients"). */
export function folderLeaf(folder: string): string {
  const parts = folder.split('/').filter(Boolean);
  return parts.at(-1) ?? folder;
}

/** The time for today, else short month, day and time. */
export function formatCardDate(value: unknown, now: Date = new Date(), locale?: string): string {
  const date = value instanceof Date ? value : new Date(value as string);
  if (!Number.isFinite(date.getTime())) return '';
  const today =
    date.getFullYear() === now.getFullYear() &&
    date.getMonth() === now.getMonth() &&
    date.getDate() === now.getDate();
  return date.toLocaleString(
    locale,
    today
      ? { hour: '2-digit', minute: '2-digit' }
      : { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' },
  );
}
