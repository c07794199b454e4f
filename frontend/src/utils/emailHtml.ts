// The one road from a message body to HTML that may be shown: every body, HTML or plain text,
// leaves here through the mail sanitising profile. What comes out is still only ever shown
// inside the sandboxed message frame, whose policy runs no script of the message; the profile
// keeps the frame from having to trust the message at all.

import DOMPurify, { type Config, type DOMPurify as DOMPurifyInstance } from 'dompurify';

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

// Set once on the mail view's own sanitiser. The body comes back as a node, so the profile's
// rewrites below run as one pass over it and the HTML is written out once. Trusted Types are
// not enforced in these pages; without a policy DOMPurify does not look up every attribute's
// type.
const PROFILE: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: true,
  ALLOWED_URI_REGEXP,
  SANITIZE_NAMED_PROPS: true,
  FORCE_BODY: true,
  WHOLE_DOCUMENT: false,
  RETURN_DOM: true,
  RETURN_DOM_FRAGMENT: false,
  TRUSTED_TYPES_POLICY: null,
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
    if (colon < 0 || part.trim() === '') continue;
    const property = part.slice(0, colon).trim().toLowerCase();
    if (!ALLOWED_STYLE_PROPERTIES.has(property)) continue;
    let value = part.slice(colon + 1).trim();
    if (SCRIPT_LIKE_VALUE.test(value)) continue;
    if (value.includes('"')) value = value.replace(/"/g, "'");
    if (property === 'mso-highlight') {
      highlight = value;
      continue;
    }
    if (IMPORTANT_PROPERTIES.has(property)) {
      // A value that is already important would otherwise read "!important !important",
      // which the browser drops as a whole.
      value = value.replace(IMPORTANT_END, '');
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

const SCRIPT_LIKE_VALUE = /expression|javascript:/i;
const IMPORTANT_END = /\s*!\s*important\s*$/i;

// Attribute values in single quotes, as office mail programs write their styles.
const SINGLE_QUOTED_VALUE = /(=\s*'[^']*')/;

/**
 * Double quotes around font names would end a double-quoted style attribute early, so they
 * become single quotes. Inside a single-quoted attribute that same change would end the
 * attribute instead; there the double quotes are left, and the style filter makes them single
 * once the attribute has been read. This has to happen before the HTML is read, so it works on
 * the text.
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

// A colour name as the value of a background, background colour or colour declaration, in one
// pattern: "background-color" is never read as "color", as "color" must start a declaration.
const NAMED_COLOR_DECLARATION = new RegExp(
  `(background\\s*:\\s*|background-color:\\s*|(?:^|(?<=[;\\s"']))color:\\s*)` +
    `(${Object.keys(NAMED_COLORS).join('|')})(?=[;\\s"'>]|$)`,
  'gi',
);

/** Colour names in style text written as the values office mail programs mean by them. */
function replaceNamedColors(css: string): string {
  return css.replace(NAMED_COLOR_DECLARATION, (_match, declaration: string, name: string) => {
    const property = declaration.charAt(0).toLowerCase() === 'b' ? 'background-color' : 'color';
    return `${property}:${NAMED_COLORS[name.toLowerCase()]!}`;
  });
}

const URL_ATTRIBUTES = ['href', 'src', 'background'];
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const CID_ADDRESS = /^cid:/i;

/**
 * Relative addresses made absolute: the message frame has no base address of its own (the app
 * pages' policy refuses one, and a frame filled through srcdoc obeys it), so a relative link
 * would otherwise point into the application.
 */
function absolutize(node: Element, base: string): void {
  for (const name of URL_ATTRIBUTES) {
    const value = node.getAttribute(name);
    if (value === null) continue;
    const trimmed = value.trim();
    if (trimmed === '' || trimmed.startsWith('#') || HAS_SCHEME.test(trimmed)) continue;
    try {
      node.setAttribute(name, new URL(trimmed, base).href);
    } catch {
      node.removeAttribute(name);
    }
  }
}

/**
 * The profile's own rewrites over a body DOMPurify has cleaned: styles filtered, relative
 * addresses made absolute, links to new windows, inline images held back for their parts, font
 * colours as styles. Only attributes DOMPurify kept are read, and nothing is added that it
 * would refuse.
 */
function rewrite(body: Element, base: string | undefined): void {
  for (const sheet of body.querySelectorAll('style')) {
    const text = sheet.textContent ?? '';
    const replaced = replaceNamedColors(text);
    if (replaced !== text) sheet.textContent = replaced;
  }
  // Mail repeats a handful of styles over thousands of elements: each is filtered once.
  const filtered = new Map<string, string>();
  for (const node of body.querySelectorAll('[style]')) {
    const style = node.getAttribute('style') ?? '';
    let kept = filtered.get(style);
    if (kept === undefined) {
      kept = filterStyle(replaceNamedColors(style));
      filtered.set(style, kept);
    }
    if (kept === '') node.removeAttribute('style');
    else node.setAttribute('style', kept);
  }
  if (base !== undefined) {
    for (const node of body.querySelectorAll('[href], [src], [background]')) absolutize(node, base);
  }
  for (const node of body.querySelectorAll('a')) {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  }
  for (const node of body.querySelectorAll('img[src]')) {
    const src = node.getAttribute('src')!;
    if (CID_ADDRESS.test(src)) {
      node.setAttribute('data-cid', src.slice(4));
      node.removeAttribute('src');
    }
  }
  for (const node of body.querySelectorAll('font[color]')) {
    const color = (node.getAttribute('color') ?? '').trim();
    const current = node.getAttribute('style') ?? '';
    if (color !== '' && !/color:/i.test(current)) {
      const value = color.startsWith('#') ? color : `#${color}`;
      const added = `color: ${value} !important`;
      node.setAttribute('style', current === '' ? added : `${current}; ${added}`);
    }
    node.removeAttribute('color');
  }
}

let purifier: DOMPurifyInstance | undefined;

/** The mail view's own DOMPurify, so no other user of the library shares its hooks or profile. */
function mailPurifier(): DOMPurifyInstance {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.setConfig(PROFILE);
  made.addHook('uponSanitizeElement', (node, data) => {
    // Office namespaces (o:p and its kin) stay as bare elements.
    if (!isOfficeElement(data.tagName)) return;
    data.allowedTags[data.tagName] = true;
    if (node instanceof Element) for (const name of node.getAttributeNames()) node.removeAttribute(name);
  });
  purifier = made;
  return made;
}

/**
 * A message's HTML as the mail view may show it: a body fragment under the mail profile. With
 * `baseUrl`, relative addresses are resolved against it (the server's address).
 */
export function sanitizeEmailHtml(html: string, baseUrl?: string): string {
  const body = mailPurifier().sanitize(quoteFontFamilies(html)) as unknown as Element;
  rewrite(body, baseUrl ? baseUrl.replace(/\/*$/, '/') : undefined);
  return body.innerHTML;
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
