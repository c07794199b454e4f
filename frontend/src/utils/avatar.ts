// Letter avatars: initials and a colour that stays the same for the same name.

export const AVATAR_COLORS: readonly string[] = [
  '#ef4444',
  '#f97316',
  '#f59e0b',
  '#84cc16',
  '#22c55e',
  '#14b8a6',
  '#06b6d4',
  '#3b82f6',
  '#6366f1',
  '#8b5cf6',
  '#a855f7',
  '#d946ef',
  '#ec4899',
  '#f43f5e',
];

/** First letters of the first and last word, or the first two characters of a single word. */
export function avatarInitials(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length >= 2) {
    return ((words[0]?.charAt(0) ?? '') + (words[words.length - 1]?.charAt(0) ?? '')).toUpperCase();
  }
  return name.trim().slice(0, 2).toUpperCase();
}

/**
 * The name's colour. The running value is kept exact; only the shifted term goes through
 * 32 bits, which is what `<<` does in the language anyway.
 */
export function avatarColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = name.charCodeAt(i) + (h << 5) - h;
  return AVATAR_COLORS[Math.abs(h) % AVATAR_COLORS.length] ?? '#3b82f6';
}
