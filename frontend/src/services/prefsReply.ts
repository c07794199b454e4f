// Reading the server's "prefsRead" reply and its directory-book list.
//
// Placeholder: these two belong to the engine's response processors, which do not exist yet.
// They take and give the same texts as the engine bridge's wrappers of the same names will, so
// when the processors land the preferences service imports them from the engine bridge
// instead and this file goes.

import type { TELVOElement } from '../engine';

type Element = TELVOElement;

function isElement(value: unknown): value is Element {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof (value as Element)._tagName === 'string';
}

function childrenOf(element: Element): Element[] {
  const children = element._children;
  return Array.isArray(children) ? children.filter(isElement) : [];
}

function textOf(element: Element): string {
  return typeof element._text === 'string' ? element._text : '';
}

function attrOf(element: Element, name: string): string {
  const value = element[name];
  return typeof value === 'string' ? value : '';
}

function parseList(text: string): Element[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isElement) : [];
  } catch {
    return [];
  }
}

/** Keys in ascending byte order, as every record of the processors is written. */
function sortedObject<T>(entries: Map<string, T>): Record<string, T> {
  const out: Record<string, T> = {};
  for (const key of [...entries.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))) {
    Object.defineProperty(out, key, { value: entries.get(key), enumerable: true, writable: true, configurable: true });
  }
  return out;
}

export function processPrefsResponse(json: string): string {
  const prefs = new Map<string, unknown>();
  const sort = new Map<string, { field: string; order: string }>();
  const root = parseList(json).find((element) => element._tagName === 'prefs');
  for (const child of root ? childrenOf(root) : []) {
    const tag = child._tagName;
    if (tag === 'MailboxesSort') {
      for (const entry of childrenOf(child)) {
        const key = attrOf(entry, 'key');
        if (entry._tagName !== 'subKey' || key === '') continue;
        const order = { field: 'INTERNALDATE', order: 'desc' };
        for (const part of childrenOf(entry)) {
          if (part._tagName !== 'subKey') continue;
          const name = attrOf(part, 'key');
          if (name === 'field') order.field = textOf(part);
          else if (name === 'order') order.order = textOf(part);
        }
        sort.set(key, order);
      }
    } else if (tag === 'DirectoryBooks') {
      prefs.set(tag, child);
    } else if (tag !== '') {
      prefs.set(tag, textOf(child));
    }
  }
  return JSON.stringify({ mailboxesSort: sortedObject(sort), prefs: sortedObject(prefs) });
}

export function processDirectoryBooks(json: string): string {
  let input: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(json);
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) input = value as Record<string, unknown>;
  } catch {
    return '[]';
  }
  const books: Array<{ baseDN: string; name: string }> = [];
  const source = input.directoryBooks;
  for (const child of isElement(source) ? childrenOf(source) : []) {
    const key = attrOf(child, 'key');
    if (key !== '') books.push({ baseDN: textOf(child), name: key });
    else if (child._tagName !== '' && !child._tagName.startsWith('_')) {
      books.push({ baseDN: textOf(child), name: child._tagName });
    }
  }
  if (input.enableDomainBooks === 'YES' && !books.some((book) => book.baseDN === '$domain$')) {
    books.push({ baseDN: '$domain$', name: '(My Domain)' });
  }
  return JSON.stringify(books);
}
