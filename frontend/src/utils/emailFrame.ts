// The document of a message frame. The frame is sandboxed without the page's origin and
// filled through srcdoc; its policy admits the one click script (by the hash computed at build
// time from its source) and no other script, loads images and fonts from the web, and opens no
// connection, form, frame or plug-in of its own. It has no base address (the sanitiser makes
// the message's relative addresses absolute).

import { FRAME_CLICK_SCRIPT, FRAME_CLICK_SCRIPT_HASH } from 'virtual:frame-policy';
import { escapeHtml } from './emailHtml';

/** The message type the click script posts to the page. */
export const OPEN_URL_MESSAGE = 'plenx-open-url';

/** Link schemes a message may open; every other address is ignored. */
export const OPENABLE_SCHEMES: ReadonlySet<string> = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** The address when a message link may be opened, else undefined. */
export function openableUrl(url: unknown): string | undefined {
  if (typeof url !== 'string' || url.trim() === '') return undefined;
  try {
    const parsed = new URL(url);
    return OPENABLE_SCHEMES.has(parsed.protocol) ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

// What a message's content may load wherever it is shown: its own styles, images and fonts from
// the web, and nothing else (no connection, form, frame or plug-in).
const MESSAGE_CONTENT_SOURCES = [
  "style-src 'unsafe-inline'",
  'img-src http: https: data:',
  'font-src http: https: data:',
  "base-uri 'none'",
  "form-action 'none'",
  "frame-src 'none'",
  "object-src 'none'",
  "connect-src 'none'",
];

export const FRAME_CONTENT_SECURITY_POLICY = [
  "default-src 'none'",
  `script-src '${FRAME_CLICK_SCRIPT_HASH}'`,
  ...MESSAGE_CONTENT_SOURCES,
].join('; ');

/**
 * The printable page is a window of the application's origin, so it runs no script at all;
 * its print button is wired by the page that opened it.
 */
export const PRINT_PAGE_CONTENT_SECURITY_POLICY = [
  "default-src 'none'",
  "script-src 'none'",
  ...MESSAGE_CONTENT_SOURCES,
].join('; ');

const FRAME_STYLE = `
*,*::before,*::after{box-sizing:border-box}
body{margin:0;padding:var(--frame-padding);font-family:system-ui,-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif;font-size:14px;line-height:1.6;color:#1f2937;overflow-wrap:break-word;word-wrap:break-word}
html.dark body{color:#e5e7eb;background:#1f2937}
a{color:#2563eb;text-decoration:underline}
html.dark a{color:#60a5fa}
ol{list-style-type:decimal}ul{list-style-type:disc}
ol,ul{padding-left:2em;margin:1em 0}
li{padding-left:0.5em;margin:0.25em 0}
li ol,li ul{margin:0.5em 0}
table{border-collapse:collapse}td,th{padding:0.5em}
blockquote{border-left:3px solid #d1d5db;padding-left:1em;margin:1em;color:#6b7280}
html.dark blockquote{border-left-color:#4b5563;color:#9ca3af}
p{margin:0.75em 0}
h1,h2,h3,h4,h5,h6{font-weight:600;margin:1em 0 0.5em}
p[style*="mso-list"]{display:list-item;list-style-position:inside;margin-left:2em}
img{max-width:100%;height:auto}
pre{background:#f3f4f6;padding:1em;overflow-x:auto;border-radius:4px}
html.dark pre{background:#374151}
code{background:#f3f4f6;padding:0.125em 0.25em;border-radius:2px;font-size:0.9em}
html.dark code{background:#374151}
`;

export interface FrameDocumentOptions {
  /** Sanitised HTML of the body. */
  content: string;
  /** CSS padding of the body. */
  padding: string;
  dark: boolean;
}

export function buildEmailFrameDocument(options: FrameDocumentOptions): string {
  const padding = options.padding.replace(/[;{}<>"]/g, '');
  return (
    `<!DOCTYPE html><html${options.dark ? ' class="dark"' : ''}><head>` +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(FRAME_CONTENT_SECURITY_POLICY)}">` +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    `<meta name="referrer" content="no-referrer">` +
    `<style>:root{--frame-padding:${padding}}${FRAME_STYLE}</style>` +
    `</head><body>${options.content}<script>${FRAME_CLICK_SCRIPT}</script></body></html>`
  );
}
