// Editing the style attribute of a paragraph one property at a time: the indent and the line
// spacing each own one property and leave the others as they stand.

/** The style without any declaration of the property, and with `value` appended when given. */
export function withStyleProperty(
  style: string | null | undefined,
  property: string,
  value?: string,
): string {
  const kept = (style ?? '')
    .split(';')
    .map((part) => part.trim())
    .filter((part) => part !== '' && part.slice(0, part.indexOf(':')).trim().toLowerCase() !== property);
  if (value !== undefined) kept.push(`${property}: ${value}`);
  return kept.length === 0 ? '' : kept.join('; ') + ';';
}

/** The value of a property in a style, or undefined. */
export function styleProperty(style: string | null | undefined, property: string): string | undefined {
  for (const part of (style ?? '').split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    if (part.slice(0, colon).trim().toLowerCase() === property) {
      return part
        .slice(colon + 1)
        .replace(/!\s*important\s*$/i, '')
        .trim();
    }
  }
  return undefined;
}

const INDENT_STEP = 40;

/** The paragraph style after one indent step in or out; never below no indent. */
export function indentedStyle(style: string | null | undefined, direction: 1 | -1): string {
  const current = parseInt(styleProperty(style, 'margin-left') ?? '0', 10) || 0;
  const next = Math.max(0, current + direction * INDENT_STEP);
  return withStyleProperty(style, 'margin-left', next > 0 ? `${next}px` : undefined);
}

/** The paragraph style with the line spacing (bottom margin); "0" removes it. */
export function spacedStyle(style: string | null | undefined, spacing: string): string {
  return withStyleProperty(style, 'margin-bottom', spacing !== '0' ? spacing : undefined);
}
