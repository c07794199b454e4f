// How attachment chips show a file: its name cut to a width that keeps the extension, and
// its size in the largest unit that reads well.

/** The name cut to at most `max` characters, the extension kept where it and some base fit. */
export function shortenName(name: string, max: number): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const dot = name.lastIndexOf('.');
  if (dot > 0) {
    const extension = Array.from(name.slice(dot));
    const room = max - extension.length - 1;
    if (extension.length <= 6 && room > 3) return chars.slice(0, room).join('') + '…' + extension.join('');
  }
  return chars.slice(0, max - 1).join('') + '…';
}

export function formatAttachmentSize(size: number | undefined): string {
  const n = size ?? 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}
