// Sizes and dates as the mail view writes them, in the reading pane, the attachment lists and
// the printable page alike.

/** Bytes as B, KB or MB with one decimal. */
export function formatSize(size: number | undefined): string {
  const n = size ?? 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/** Weekday, day, month in words, year, two-digit hour and minute; "" for no valid date. */
export function formatLongDate(value: unknown, locale?: string): string {
  const date = value instanceof Date ? value : new Date(value as string);
  if (!Number.isFinite(date.getTime())) return '';
  return date.toLocaleString(locale, {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}
