// The one road from a message body to HTML that may be shown: every body, HTML or plain text,
// leaves here through the mail sanitising profile. What comes out is still only ever shown
// inside the sandboxed message frame, whose policy runs no script of the message; the profile
// keeps the frame from having to trust the message at all.

import DOMPurify, { type Config } from 'dompurify';

/** Colour names office mail programs write, and the value the profile puts in their place. */
export const NAMED_COLORS: Readonly<Record<string, string>> = Object.freeze({
  yellow: '#FFFF00',
  red: '#FF0000',
  blue: '#0000FF',
  green: '#008000',
  orange: '#FFA500',
  purple: '#800080',
  pink: '#FFC0CB',
  cyan: '#00FFFF',
  magenta: '#FF00FF',
  lime: '#00FF00',
  aqua: '#00FFFF',
  navy: '#000080',
  teal: '#008080',
  maroon: '#800000',
  olive: '#808000',
  silver: '#C0C0C0',
  gray: '#808080',
  grey: '#808080',
  white: '#FFFFFF',
  black: '#000000',
  fuchsia: '#FF00FF',
});

const ALLOWED_TAGS = [
  'html', 'head', 'body', 'div', 'span', 'p', 'br', 'hr', 'b', 'i', 'u', 's', 'strong', 'em',
  'mark', 'small', 'sub', 'sup', 'del', 'ins', 'strike', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'th', 'td',
  'caption', 'colgroup', 'col', 'a', 'img', 'blockquote', 'pre', 'code', 'q', 'cite', 'font',
  'center', 'address', 'article', 'section', 'aside', 'header', 'footer', 'nav', 'figure',
  'figcaption', 'style', 'o:p',
]; // prettier-ignore

const ALLOWED_ATTR = [
  'id', 'class', 'style', 'title', 'lang', 'dir', 'href', 'target', 'rel', 'name', 'src', 'alt',
  'width', 'height', 'border', 'colspan', 'rowspan', 'cellpadding', 'cellspacing', 'align',
  'valign', 'bgcolor', 'background', 'color', 'face', 'size',
]; // prettier-ignore

const ALLOWED_STYLE_PROPERTIES = new Set([
  'color', 'background-color', 'background', 'font-family', 'font-size', 'font-weight',
  'font-style', 'text-align', 'text-decoration', 'line-height', 'letter-spacing', 'word-spacing',
  'text-indent', 'text-transform', 'white-space', 'word-wrap', 'word-break', 'margin',
  'margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding', 'padding-top',
  'padding-right', 'padding-bottom', 'padding-left', 'border', 'border-top', 'border-right',
  'border-bottom', 'border-left', 'border-width', 'border-style', 'border-color', 'border-radius',
  'border-collapse', 'border-spacing', 'width', 'height', 'min-width', 'max-width', 'min-height',
  'max-height', 'display', 'visibility', 'overflow', 'float', 'clear', 'vertical-align',
  'table-layout', 'list-style', 'list-style-type', 'list-style-position', 'cursor', 'opacity',
  'mso-highlight', 'mso-list', 'mso-level-number-format', 'mso-level-text', 'mso-level-tab-stop',
  'mso-level-number-position',
]); // prettier-ignore

const IMPORTANT_PROPERTIES = new Set(['color', 'background-color', 'background']);

// Web, mail and phone addresses, inline parts, and relative addresses (no scheme before a
// colon); every other scheme (javascript:, data:, vbscript:, file:, …) is removed.
const ALLOWED_URI_REGEXP = /^(?:(?:https?|mailto|tel|cid):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

const PROFILE: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: true,
  ALLOWED_URI_REGEXP,
  SANITIZE_NAMED_PROPS: true,
  FORCE_BODY: true,
  WHOLE_DOCUMENT: false,
  RETURN_DOM: false,
  RETURN_DOM_FRAGMENT: false,
  CUSTOM_ELEMENT_HANDLING: {
    tagNameCheck: null,
    attributeNameCheck: null,
    allowCustomizedBuiltInElements: false,
  },
};

const isOfficeElement = (name: string) => name.toLowerCase().startsWith('o:');

/**
 * The declarations of a style attribute the profile keeps: known layout and text properties
 * without script-like values; colours win over the document's own style sheet, and an office
 * highlight becomes the background it stands for.
 */
export function filterStyle(style: string): string {
  const out: string[] = [];
  let highlight: string | undefined;
  let wroteBackground = false;
  for (const part of style.split(';')) {
    const colon = part.indexOf(':');
    if (part.trim() === '' || colon < 0) continue;
    const property = part.slice(0, colon).trim().toLowerCase();
    let value = part.slice(colon + 1).trim();
    if (/expression|javascript:/i.test(value) || !ALLOWED_STYLE_PROPERTIES.has(property)) continue;
    value = value.replace(/"/g, "'");
    if (property === 'mso-highlight') {
      highlight = value;
      continue;
    }
    if (IMPORTANT_PROPERTIES.has(property)) {
      // A value that is already important would otherwise read "!important !important",
      // which the browser drops as a whole.
      value = value.replace(/\s*!\s*important\s*$/i, '');
      if (property !== 'color') wroteBackground = true;
      out.push(`${property}: ${value} !important`);
    } else {
      out.push(`${property}: ${value}`);
    }
  }
  if (highlight !== undefined && !wroteBackground) {
    out.push(`background-color: ${NAMED_COLORS[highlight.toLowerCase()] ?? highlight} !important`);
  }
  return out.join('; ');
}

// Attribute values in single quotes, as office mail programs write their styles.
const SINGLE_QUOTED_VALUE = /(=\s*'[^']*')/;

/**
 * Double quotes around font names would end a double-quoted style attribute early, so they
 * become single quotes. Inside a single-quoted attribute that same change would end the
 * attribute instead; there the double quotes are left, and the style filter makes them single
 * once the attribute has been read.
 */
function quoteFontFamilies(html: string): string {
  return html
    .split(SINGLE_QUOTED_VALUE)
    .map((part, i) =>
      i % 2 === 1
        ? part
        : part
            .replace(/font-family:\s*"([^"]*)"/gi, "font-family:'$1'")
            .replace(/'([^']*)',\s*"([^"]*)"/g, "'$1','$2'"),
    )
    .join('')
    .replace(/font-family:\s*&quot;(.*?)&quot;/gi, "font-family:'$1'");
}

const COLOR_END = `(?=[;\\s"'>])`;
const colorRules = Object.entries(NAMED_COLORS).map(([name, hex]) => ({
  hex,
  background: new RegExp(`background\\s*:\\s*${name}${COLOR_END}`, 'gi'),
  backgroundColor: new RegExp(`background-color:\\s*${name}${COLOR_END}`, 'gi'),
  // At the start of a declaration only, so "background-color" is not read as "color".
  color: new RegExp(`(^|[;\\s"'])color:\\s*${name}${COLOR_END}`, 'gi'),
}));

function replaceNamedColors(html: string): string {
  let out = html;
  for (const rule of colorRules) {
    out = out
      .replace(rule.background, `background-color:${rule.hex}`)
      .replace(rule.backgroundColor, `background-color:${rule.hex}`)
      .replace(rule.color, `$1color:${rule.hex}`);
  }
  return out;
}

const originalStyles = new WeakMap<Element, string>();
let hooksInstalled = false;
// The address relative links and images of the message being sanitised resolve against.
let currentBase: string | undefined;

const URL_ATTRIBUTES = ['href', 'src', 'background'];
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/**
 * Relative addresses made absolute: the message frame has no base address of its own (the app
 * pages' policy refuses one, and a frame filled through srcdoc obeys it), so a relative link
 * would otherwise point into the application.
 */
function absolutize(node: Element): void {
  if (currentBase === undefined) return;
  for (const name of URL_ATTRIBUTES) {
    const value = node.getAttribute(name);
    if (value === null) continue;
    const trimmed = value.trim();
    if (trimmed === '' || trimmed.startsWith('#') || HAS_SCHEME.test(trimmed)) continue;
    try {
      node.setAttribute(name, new URL(trimmed, currentBase).href);
    } catch {
      node.removeAttribute(name);
    }
  }
}

function installHooks(): void {
  if (hooksInstalled) return;
  hooksInstalled = true;
  DOMPurify.addHook('uponSanitizeElement', (node, data) => {
    // Office namespaces (o:p and its kin) stay as bare elements.
    if (isOfficeElement(data.tagName)) data.allowedTags[data.tagName] = true;
    void node;
  });
  DOMPurify.addHook('beforeSanitizeAttributes', (node) => {
    if (!(node instanceof Element)) return;
    const style = node.getAttribute('style');
    if (style !== null) originalStyles.set(node, style);
  });
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if (node instanceof Element && isOfficeElement(node.nodeName)) data.keepAttr = false;
  });
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (!(node instanceof Element)) return;
    const style = originalStyles.get(node) ?? node.getAttribute('style');
    originalStyles.delete(node);
    if (isOfficeElement(node.nodeName)) {
      for (const name of node.getAttributeNames()) node.removeAttribute(name);
      return;
    }
    if (style !== null) {
      const kept = filterStyle(style);
      if (kept === '') node.removeAttribute('style');
      else node.setAttribute('style', kept);
    }
    absolutize(node);
    const name = node.nodeName.toLowerCase();
    if (name === 'a') {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    } else if (name === 'img') {
      const src = node.getAttribute('src');
      if (src !== null && /^cid:/i.test(src)) {
        node.setAttribute('data-cid', src.slice(4));
        node.removeAttribute('src');
      }
    } else if (name === 'font' && node.hasAttribute('color')) {
      const color = (node.getAttribute('color') ?? '').trim();
      const current = node.getAttribute('style') ?? '';
      if (color !== '' && !/color:/i.test(current)) {
        const value = color.startsWith('#') ? color : `#${color}`;
        const added = `color: ${value} !important`;
        node.setAttribute('style', current === '' ? added : `${current}; ${added}`);
      }
      node.removeAttribute('color');
    }
  });
}

/**
 * A message's HTML as the mail view may show it: a body fragment under the mail profile. With
 * `baseUrl`, relative addresses are resolved against it (the server's address).
 */
export function sanitizeEmailHtml(html: string, baseUrl?: string): string {
  installHooks();
  const prepared = replaceNamedColors(quoteFontFamilies(html));
  currentBase = baseUrl ? baseUrl.replace(/\/*$/, '/') : undefined;
  try {
    return DOMPurify.sanitize(prepared, PROFILE) as string;
  } finally {
    currentBase = undefined;
  }
}

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** Text as HTML text and attribute content: quotes too, so no value can close an attribute. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c] ?? c);
}

// A web address runs to white space or to an escaped angle bracket or quote; mail addresses
// are found in the same pass, so an address inside a link is never linked a second time.
const LINKABLE =
  /(https?:\/\/(?:(?!&lt;|&gt;|&quot;|&#39;)[^\s<])+)|([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})/g;

/** A plain-text body as HTML: escaped, web and mail addresses linked, lines kept. */
export function plainTextToHtml(text: string): string {
  const linked = escapeHtml(text).replace(LINKABLE, (match, web: string | undefined) =>
    web !== undefined
      ? `<a href="${match}" target="_blank" rel="noopener noreferrer">${match}</a>`
      : `<a href="mailto:${match}">${match}</a>`,
  );
  return sanitizeEmailHtml(linked.replace(/\r?\n/g, '<br>'));
}

/** Where the inline parts of a message are fetched from. */
export interface InlinePart {
  contentID?: string;
  address: string;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Points "cid:" references of the HTML at the download addresses of their parts. */
export function replaceCidReferences(html: string, parts: readonly InlinePart[]): string {
  let out = html;
  for (const part of parts) {
    const id = part.contentID?.replace(/^<|>$/g, '');
    if (!id) continue;
    // The id must end where the reference ends, so "cid:a" never rewrites part of "cid:ab".
    const pattern = new RegExp(`cid:(?:&lt;|<)?${escapeRegExp(id)}(?:&gt;|>)?(?=$|["'\\s)>;&])`, 'gi');
    out = out.replace(pattern, () => part.address);
  }
  return out;
}
