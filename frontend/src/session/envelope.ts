// The TELVO envelope: writing a request into it, reading a reply out of it, and telling from
// an answer that the server no longer knows the session. Every request text of the interface,
// inside a session or outside one, is written by `buildRequest`, and every reply is read by
// `readReply`, so escaping and the reading of error markers follow one set of rules.

import { attr, escapeXml, parseXml, serializeElement, type PreparedElement, type XmlNode } from './xml';
import type { TELVOElement } from '../utils/telvoElement';

/** What a numbered request answers: its identifier and the reply elements that carry it. */
export interface TELVOReply {
  id: string;
  data: TELVOElement[];
}

/** Attributes of a request, in the order they are written. `body` and `requestBody` are content. */
export type RequestAttributes = Record<string, unknown> | Map<string, unknown>;

export interface RequestBodyEntry {
  node: string;
  atts?: RequestAttributes;
  body?: { text: string };
}

export interface BuildOptions {
  /** The quote around attribute values; a few requests outside a session use the single one. */
  quote?: '"' | "'";
}

/** Answers of these statuses mean the server has forgotten the session. */
const SESSION_GONE_STATUSES = new Set([404, 550]);

/** The path numbered requests of a session are posted to. */
export function sessionSyncPath(urlID: string): string {
  return `/Session/${urlID}/sync`;
}

/** A request's attributes as name and value pairs, in the order they are written. */
export function requestAttributeEntries(attributes: RequestAttributes | undefined): Array<[string, unknown]> {
  if (!attributes) return [];
  return attributes instanceof Map ? [...attributes.entries()] : Object.entries(attributes);
}

function isPreparedElement(value: unknown): value is PreparedElement {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof (value as PreparedElement).name === 'string' &&
    Array.isArray((value as PreparedElement).children)
  );
}

function valueText(value: unknown): string {
  return typeof value === 'string' ? value : String(value);
}

/**
 * Writes one request in the envelope. Attribute values are escaped here; a `body` text is
 * placed inside as it stands, so a caller that puts outside text into it escapes it first.
 */
export function buildRequest(
  name: string,
  attributes?: RequestAttributes,
  options: BuildOptions = {},
): string {
  const quote = options.quote ?? '"';
  let out = '<TELVO><' + name;
  let body: unknown;
  let requestBody: unknown;
  for (const [key, value] of requestAttributeEntries(attributes)) {
    if (key === 'body') {
      body = value;
      continue;
    }
    if (key === 'requestBody') {
      requestBody = value;
      continue;
    }
    if (value === undefined || value === null) continue;
    out += ` ${key}=${quote}${escapeXml(valueText(value))}${quote}`;
  }
  if (isPreparedElement(requestBody)) {
    const inner = requestBody.children.map(serializeElement).join('');
    out += inner ? `>${inner}</${name}>` : '/>';
  } else if (body !== undefined && body !== null && valueText(body) !== '') {
    out += `>${valueText(body)}</${name}>`;
  } else {
    out += '/>';
  }
  return out + '</TELVO>';
}

/** A prepared "root" element whose children become a request's content, every value escaped. */
export function formRequestBody(
  input: { xml: RequestBodyEntry } | { xmlList: RequestBodyEntry[] },
): PreparedElement {
  const list = 'xmlList' in input ? input.xmlList : [input.xml];
  return {
    name: 'root',
    attributes: [],
    children: list.map((entry) => ({
      name: entry.node,
      attributes: requestAttributeEntries(entry.atts)
        .filter(([, value]) => value !== undefined && value !== null)
        .map(([key, value]) => [key, valueText(value)] as [string, string]),
      text: entry.body ? entry.body.text : undefined,
      children: [],
    })),
  };
}

/** A request's content: the given elements, passed as `requestBody`. */
export function requestContent(...elements: PreparedElement[]): PreparedElement {
  return { name: 'root', attributes: [], children: elements };
}

/** The root element of a reply; undefined for a text that is no XML at all. */
export function readReply(text: string): XmlNode | undefined {
  try {
    return parseXml(text);
  } catch {
    return undefined;
  }
}

/** True for a completion marker: a "response" element, or any element that carries an error text. */
export function isCompletionMarker(element: XmlNode): boolean {
  return element.name === 'response' || attr(element, 'errorText') !== undefined;
}

/**
 * The error texts of a reply, in document order (an empty attribute gives the empty text).
 * `markers` reads the completion markers among the root's children; `anywhere` reads every
 * element of the reply that carries an error text, for the answers outside a session, which
 * may nest theirs.
 */
export function replyErrors(root: XmlNode, where: 'markers' | 'anywhere' = 'markers'): string[] {
  const found: string[] = [];
  const visit = (element: XmlNode, deep: boolean) => {
    const text = attr(element, 'errorText');
    if (text !== undefined) found.push(text);
    if (deep) for (const child of element.children) visit(child, true);
  };
  if (where === 'anywhere') visit(root, true);
  else for (const child of root.children) if (isCompletionMarker(child)) visit(child, false);
  return found;
}

/**
 * Whether an answer says the server no longer knows the session: an HTTP status of 404 or 550,
 * or a desktop host's JSON report saying so (`sessionExpired`, or one of those statuses). For
 * such an answer this gives the reason the report states (none for a bare status); for the
 * answer of a live session, false.
 */
export function sessionGone(answer: number | Record<string, unknown>): { reason?: string } | false {
  if (typeof answer === 'number') return SESSION_GONE_STATUSES.has(answer) ? {} : false;
  if (answer.sessionExpired !== true && !SESSION_GONE_STATUSES.has(Number(answer.status))) return false;
  return typeof answer.message === 'string' && answer.message ? { reason: answer.message } : {};
}
