// Reading request XML and writing reply XML on the server side.
//
// Requests are read with happy-dom's XML parser rather than the client's own reader, so a
// fault in the client's XML handling cannot be mirrored and hidden by the server.

import { Window } from 'happy-dom';

/** One element of a request as handlers see it. */
export interface RequestElement {
  name: string;
  attributes: Array<[string, string]>;
  /** All text inside the element, entities resolved. */
  text: string;
  children: RequestElement[];
  attr(name: string): string | undefined;
}

let parser: { parseFromString(text: string, type: string): Document } | undefined;

function getParser() {
  if (!parser) {
    const window = new Window();
    parser = new window.DOMParser() as unknown as typeof parser;
  }
  return parser!;
}

function convert(el: Element): RequestElement {
  const attributes: Array<[string, string]> = [];
  for (const a of Array.from(el.attributes)) attributes.push([a.name, a.value]);
  return {
    name: el.tagName,
    attributes,
    text: el.textContent ?? '',
    children: Array.from(el.children).map(convert),
    attr(name: string) {
      for (const [k, v] of attributes) if (k === name) return v;
      return undefined;
    },
  };
}

export class MalformedXmlError extends Error {}

/** Parses a request document and answers its root element. */
export function parseRequestXml(text: string): RequestElement {
  const doc = getParser().parseFromString(text, 'text/xml');
  const root = doc.documentElement;
  if (!root || root.getElementsByTagName('parsererror').length > 0 || root.tagName === 'parsererror') {
    throw new MalformedXmlError('Malformed XML');
  }
  return convert(root);
}

export function escapeXml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

export type Attrs = Record<string, string | number | boolean | undefined>;

/**
 * Writes one reply element. `content` is either text (escaped here) or a list of already
 * written child elements.
 */
export function xmlElement(name: string, attrs: Attrs = {}, content?: string | string[]): string {
  let out = '<' + name;
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined) continue;
    out += ` ${key}="${escapeXml(String(value))}"`;
  }
  if (content === undefined || (Array.isArray(content) && content.length === 0) || content === '') {
    return out + '/>';
  }
  const inner = Array.isArray(content) ? content.join('') : escapeXml(content);
  return `${out}>${inner}</${name}>`;
}

/** Writes a request element back as XML, as a stored value the server hands out again. */
export function writeRequestElement(element: RequestElement): string {
  let out = '<' + element.name;
  for (const [key, value] of element.attributes) out += ` ${key}="${escapeXml(value)}"`;
  if (element.children.length === 0) {
    return element.text === '' ? out + '/>' : `${out}>${escapeXml(element.text)}</${element.name}>`;
  }
  return `${out}>${element.children.map(writeRequestElement).join('')}</${element.name}>`;
}
