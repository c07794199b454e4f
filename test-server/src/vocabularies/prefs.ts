// The preferences vocabulary: reading and storing the account's preferences.
//
// An account keeps its preferences in `data.prefs` (name → text, what a test seeds) and
// `data.prefsXml` (name → the element's inner XML, for preferences stored with child elements
// such as MailboxesSort or DirectoryBooks).

import { registerHandler } from '../routes';
import type { Account } from '../store';
import { escapeXml, writeRequestElement, xmlElement, type Attrs, type RequestElement } from '../xml';

interface PrefsData {
  prefs: Record<string, string>;
  prefsXml: Record<string, string>;
}

const NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;

/**
 * A preference the server derives from account state instead of storing it (the one-time-code
 * secret, the recovery address): read as an element with attributes and text, and stored by
 * its own rule.
 */
export interface DerivedPref {
  read(account: Account): { attrs: Attrs; text: string };
  store(account: Account, element: RequestElement): void;
}

const derived = new Map<string, DerivedPref>();

export function registerDerivedPref(name: string, pref: DerivedPref): void {
  derived.set(name, pref);
}

export function prefsOf(account: Account): PrefsData {
  const data = account.data as { prefs?: Record<string, string>; prefsXml?: Record<string, string> };
  data.prefs ??= {};
  data.prefsXml ??= {};
  return data as PrefsData;
}

function writePref(data: PrefsData, name: string): string {
  const inner = Object.hasOwn(data.prefsXml, name) ? data.prefsXml[name]! : escapeXml(data.prefs[name] ?? '');
  return inner === '' ? `<${name}/>` : `<${name}>${inner}</${name}>`;
}

registerHandler('prefsRead', ({ element, account, id }) => {
  const data = prefsOf(account);
  // One preference by name (an attribute or a name element), else all of them.
  const wanted = element.attr('name') ?? element.children.find((c) => c.name === 'name')?.text.trim();
  const single = wanted ? derived.get(wanted) : undefined;
  if (wanted && single) {
    // Asked by name, a derived preference is the reply's data element itself.
    const { attrs, text } = single.read(account);
    return xmlElement(wanted, { id, ...attrs }, text);
  }
  const names = wanted ? [wanted] : [...new Set([...Object.keys(data.prefs), ...Object.keys(data.prefsXml)])];
  const body = names.filter((n) => NAME.test(n) && !derived.has(n)).map((n) => writePref(data, n));
  if (!wanted) {
    for (const [name, pref] of derived) {
      const { attrs, text } = pref.read(account);
      if (text !== '') body.push(xmlElement(name, attrs, text));
    }
  }
  return xmlElement('prefs', { id }, body);
});

registerHandler('prefsStore', ({ element, account }) => {
  const data = prefsOf(account);
  for (const child of element.children) {
    if (!NAME.test(child.name)) continue;
    const own = derived.get(child.name);
    if (own) {
      own.store(account, child);
      continue;
    }
    if (child.children.length > 0) {
      data.prefsXml[child.name] = child.children.map(writeRequestElement).join('');
      delete data.prefs[child.name];
    } else {
      data.prefs[child.name] = child.text;
      delete data.prefsXml[child.name];
    }
  }
});
