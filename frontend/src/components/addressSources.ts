// The colours of address sources, shared by recipient chips, their suggestions and the
// address chips of the message viewers.

export type RecipientSource = 'contact' | 'group' | 'recent' | 'domain' | 'manual';

export interface SourceColors {
  background: string;
  border: string;
  text: string;
  darkBackground: string;
  darkBorder: string;
}

export const SOURCE_COLORS: Readonly<Record<RecipientSource, SourceColors>> = Object.freeze({
  contact: { background: '#dbeafe', border: '#93c5fd', text: '#1d4ed8', darkBackground: '#1e3a5f', darkBorder: '#3b82f6' },
  group: { background: '#ccfbf1', border: '#5eead4', text: '#0f766e', darkBackground: '#134e4a', darkBorder: '#14b8a6' },
  recent: { background: '#fef3c7', border: '#fcd34d', text: '#b45309', darkBackground: '#451a03', darkBorder: '#f59e0b' },
  domain: { background: '#ede9fe', border: '#c4b5fd', text: '#6d28d9', darkBackground: '#2e1065', darkBorder: '#8b5cf6' },
  manual: { background: '#f3f4f6', border: '#d1d5db', text: '#374151', darkBackground: '#374151', darkBorder: '#6b7280' },
}); // prettier-ignore

function isDark(): boolean {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('dark');
}

/** Inline colours of a chip of that source (manual for an unknown one). */
export function sourceStyle(source: string | undefined): Record<string, string> {
  const c = SOURCE_COLORS[(source ?? 'manual') as RecipientSource] ?? SOURCE_COLORS.manual;
  const dark = isDark();
  return {
    backgroundColor: dark ? c.darkBackground : c.background,
    borderColor: dark ? c.darkBorder : c.border,
    color: dark ? '#f3f4f6' : c.text,
  };
}

/** What a chip shows of "Name <address>": the name, else the whole text. */
export function displayPart(text: string): string {
  const at = text.indexOf(' <');
  return at > 0 ? text.slice(0, at) : text;
}
