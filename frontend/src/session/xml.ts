// Reading TELVO replies into TELVOElement records and writing request XML.
//
// The reader is our own instead of the host's DOMParser so that every host (the
// desktop web view, a browser, happy-dom in the tests) reads a reply the same way:
// entities, CDATA and character references resolved, case of names kept, and a
// malformed reply rejected with an exception instead of a silent error document.

import type { TELVOElement } from '../utils/telvoElement';

export type { TELVOElement };

/** A parsed XML element as the reader gives it, before conversion. */
export interface XmlNode {
  name: string;
  attributes: Array<[string, string]>;
  children: XmlNode[];
  /** All character data directly inside this element, in order. */
  text: string;
}

export class XmlParseError extends Error {
  constructor(message: string, offset: number) {
    super(`${message} at offset ${offset}`);
    this.name = 'XmlParseError';
  }
}

const NAMED_ENTITIES: Record<string, string> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
};

const NAME_START = /[A-Za-z_:\u00C0-\uFFFF]/;
const NAME_CHAR = /[A-Za-z0-9_:.\-\u00B7\u00C0-\uFFFF]/;

class Reader {
  private pos = 0;

  constructor(private readonly src: string) {}

  parseDocument(): XmlNode {
    if (this.src.charCodeAt(0) === 0xfeff) this.pos = 1;
    this.skipMisc();
    if (this.src.startsWith('<!DOCTYPE', this.pos)) {
      // A reply never needs a document type; skip it without honouring any
      // internal subset, so no entity definitions can be smuggled in.
      this.skipDoctype();
      this.skipMisc();
    }
    if (this.src[this.pos] !== '<') this.fail('Root element expected');
    const root = this.parseElement();
    this.skipMisc();
    if (this.pos < this.src.length) this.fail('Content after the root element');
    return root;
  }

  private fail(message: string): never {
    throw new XmlParseError(message, this.pos);
  }

  private skipWhitespace(): void {
    while (this.pos < this.src.length && /\s/.test(this.src[this.pos]!)) this.pos++;
  }

  /** White space, comments and processing instructions (the XML declaration among them). */
  private skipMisc(): void {
    for (;;) {
      this.skipWhitespace();
      if (this.src.startsWith('<?', this.pos)) {
        const end = this.src.indexOf('?>', this.pos + 2);
        if (end < 0) this.fail('Unterminated processing instruction');
        this.pos = end + 2;
      } else if (this.src.startsWith('<!--', this.pos)) {
        this.skipComment();
      } else {
        return;
      }
    }
  }

  private skipComment(): void {
    const end = this.src.indexOf('-->', this.pos + 4);
    if (end < 0) this.fail('Unterminated comment');
    this.pos = end + 3;
  }

  private skipDoctype(): void {
    let depth = 0;
    while (this.pos < this.src.length) {
      const c = this.src[this.pos++];
      if (c === '[') depth++;
      else if (c === ']') depth--;
      else if (c === '>' && depth <= 0) return;
    }
    this.fail('Unterminated document type');
  }

  private parseName(): string {
    const start = this.pos;
    if (!NAME_START.test(this.src[this.pos] ?? '')) this.fail('Name expected');
    this.pos++;
    while (this.pos < this.src.length && NAME_CHAR.test(this.src[this.pos]!)) this.pos++;
    return this.src.slice(start, this.pos);
  }

  private parseElement(): XmlNode {
    this.pos++; // '<'
    const name = this.parseName();
    const node: XmlNode = { name, attributes: [], children: [], text: '' };
    const seen = new Set<string>();
    for (;;) {
      const before = this.pos;
      this.skipWhitespace();
      const c = this.src[this.pos];
      if (c === undefined) this.fail(`Unterminated start tag <${name}>`);
      if (c === '/') {
        if (this.src[this.pos + 1] !== '>') this.fail('">" expected');
        this.pos += 2;
        return node;
      }
      if (c === '>') {
        this.pos++;
        break;
      }
      if (before === this.pos) this.fail('White space expected before an attribute');
      const attrName = this.parseName();
      if (seen.has(attrName)) this.fail(`Repeated attribute ${attrName}`);
      seen.add(attrName);
      this.skipWhitespace();
      if (this.src[this.pos] !== '=') this.fail('"=" expected');
      this.pos++;
      this.skipWhitespace();
      const quote = this.src[this.pos];
      if (quote !== '"' && quote !== "'") this.fail('Quoted attribute value expected');
      this.pos++;
      const end = this.src.indexOf(quote, this.pos);
      if (end < 0) this.fail('Unterminated attribute value');
      const raw = this.src.slice(this.pos, end);
      if (raw.includes('<')) this.fail('"<" inside an attribute value');
      node.attributes.push([attrName, this.decode(raw, this.pos)]);
      this.pos = end + 1;
    }
    this.parseContent(node);
    return node;
  }

  private parseContent(node: XmlNode): void {
    const parts: string[] = [];
    for (;;) {
      const lt = this.src.indexOf('<', this.pos);
      if (lt < 0) this.fail(`Missing end tag </${node.name}>`);
      if (lt > this.pos) parts.push(this.decode(this.src.slice(this.pos, lt), this.pos));
      this.pos = lt;
      if (this.src.startsWith('</', this.pos)) {
        this.pos += 2;
        const closing = this.parseName();
        if (closing !== node.name) this.fail(`End tag </${closing}> does not match <${node.name}>`);
        this.skipWhitespace();
        if (this.src[this.pos] !== '>') this.fail('">" expected');
        this.pos++;
        node.text = parts.join('');
        return;
      }
      if (this.src.startsWith('<!--', this.pos)) {
        this.skipComment();
      } else if (this.src.startsWith('<![CDATA[', this.pos)) {
        const end = this.src.indexOf(']]>', this.pos + 9);
        if (end < 0) this.fail('Unterminated CDATA section');
        parts.push(this.src.slice(this.pos + 9, end));
        this.pos = end + 3;
      } else if (this.src.startsWith('<?', this.pos)) {
        const end = this.src.indexOf('?>', this.pos + 2);
        if (end < 0) this.fail('Unterminated processing instruction');
        this.pos = end + 2;
      } else {
        node.children.push(this.parseElement());
      }
    }
  }

  private decode(raw: string, offset: number): string {
    if (!raw.includes('&')) return raw;
    return raw.replace(/&([^;&\s]*);?/g, (match, ref: string) => {
      if (!match.endsWith(';')) throw new XmlParseError('Unterminated entity reference', offset);
      if (ref.startsWith('#')) {
        const code = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
        const valid = ref[1] === 'x' ? /^#x[0-9A-Fa-f]+$/.test(ref) : /^#[0-9]+$/.test(ref);
        if (!valid || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
          throw new XmlParseError(`Bad character reference &${ref};`, offset);
        }
        return String.fromCodePoint(code);
      }
      const named = NAMED_ENTITIES[ref];
      if (named === undefined) throw new XmlParseError(`Unknown entity &${ref};`, offset);
      return named;
    });
  }
}

/** Parses a whole XML document and answers its root element; throws XmlParseError. */
export function parseXml(text: string): XmlNode {
  return new Reader(text).parseDocument();
}

/** Converts one parsed element into the element record; mixed text beside children is dropped. */
export function toTELVOElement(node: XmlNode): TELVOElement {
  const element: TELVOElement = { _tagName: node.name };
  for (const [name, value] of node.attributes) {
    // An attribute named like a reserved key cannot be told apart from it; the
    // reserved keys win so the record keeps its shape.
    if (name === '_tagName' || name === '_text' || name === '_children') continue;
    element[name] = value;
  }
  if (node.children.length > 0) {
    element._children = node.children.map(toTELVOElement);
  } else {
    const trimmed = node.text.trim();
    if (trimmed !== '') element._text = trimmed;
  }
  return element;
}

/** Finds the first element of a name anywhere below (and including) the given one, depth first. */
export function findFirst(node: XmlNode, name: string): XmlNode | undefined {
  if (node.name === name) return node;
  for (const child of node.children) {
    const hit = findFirst(child, name);
    if (hit) return hit;
  }
  return undefined;
}

/** Every element of a name below (and including) the given one, in document order. */
export function findAll(node: XmlNode, name: string, into: XmlNode[] = []): XmlNode[] {
  if (node.name === name) into.push(node);
  for (const child of node.children) findAll(child, name, into);
  return into;
}

export function attr(node: XmlNode, name: string): string | undefined {
  for (const [key, value] of node.attributes) if (key === name) return value;
  return undefined;
}

/** Escapes a text for use in XML content or a quoted attribute value. */
export function escapeXml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

/** A request element prepared in memory; written out with every value escaped. */
export interface PreparedElement {
  name: string;
  attributes: Array<[string, string]>;
  /** Text content; undefined writes no content, an empty text writes an empty pair of tags. */
  text?: string;
  children: PreparedElement[];
}

/** A prepared element with text content, or with child elements, or empty. */
export function preparedElement(
  name: string,
  attributes: Array<[string, string]> = [],
  content?: string | PreparedElement[],
): PreparedElement {
  return typeof content === 'string'
    ? { name, attributes, text: content, children: [] }
    : { name, attributes, children: content ?? [] };
}

export function serializeElement(element: PreparedElement): string {
  let out = '<' + element.name;
  for (const [name, value] of element.attributes) out += ` ${name}="${escapeXml(value)}"`;
  const inner =
    element.children.map(serializeElement).join('') +
    (element.text !== undefined ? escapeXml(element.text) : '');
  if (inner === '' && element.text === undefined) return out + '/>';
  return `${out}>${inner}</${element.name}>`;
}
