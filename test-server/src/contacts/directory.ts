// The domain directory: a few hundred people, generated the same on every run, and the LDAP
// search filters (RFC 4515) a directory request may carry. The filter reader is strict, so a
// client that fails to escape a typed "(" or "*" gets an error or a different match here, as it
// would from a real directory.

import { ProtocolError } from '../protocol';
import { DEFAULT_MAIL_DOMAIN } from '../mail/model';

export interface DirectoryEntry {
  dn: string;
  fields: Record<string, string>;
}

const FIRST = [
  'Anna',
  'Ben',
  'Clara',
  'David',
  'Elif',
  'Felix',
  'Greta',
  'Hannes',
  'Ida',
  'Jonas',
  'Katja',
  'Lukas',
  'Mia',
  'Noah',
  'Olga',
  'Paul',
  'Quentin',
  'Rosa',
  'Sven',
  'Tanja',
];
const LAST = [
  'Albrecht',
  'Becker',
  'Çelik',
  'Dietrich',
  'Engel',
  'Fischer',
  'Graf',
  'Hoffmann',
  'Ivanova',
  'Jäger',
  'Krüger',
  'Lange',
  'Meyer',
  'Nowak',
  'Otto',
];
const UNITS = ['Sales', 'Engineering', 'Support', 'Finance', 'Legal'];

function ascii(s: string): string {
  return s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ç/gi, 'c')
    .toLowerCase();
}

/** 300 people: every first name with every last name. */
export function defaultDirectory(domain = DEFAULT_MAIL_DOMAIN): DirectoryEntry[] {
  const out: DirectoryEntry[] = [];
  let n = 0;
  for (const last of LAST) {
    for (const first of FIRST) {
      const uid = `${ascii(first)}.${ascii(last)}`;
      const unit = UNITS[n % UNITS.length]!;
      out.push({
        dn: `uid=${uid},ou=${unit},dc=${domain.split('.').join(',dc=')}`,
        fields: {
          uid,
          cn: `${first} ${last}`,
          sn: last,
          displayName: `${first} ${last}`,
          mail: `${uid}@${domain}`,
          o: 'Example Corp',
          ou: unit,
          title: n % 7 === 0 ? 'Team Lead' : 'Specialist',
          telephoneNumber: `+49 30 5550${String(n).padStart(3, '0')}`,
          ...(n % 3 === 0 ? { mobile: `+49 171 555${String(n).padStart(4, '0')}` } : {}),
        },
      });
      n++;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Filters

type Filter =
  | { op: '&' | '|'; parts: Filter[] }
  | { op: '!'; part: Filter }
  | { op: '='; attr: string; pieces: string[] | null; value: string };

class FilterReader {
  private at = 0;
  constructor(private readonly text: string) {}

  read(): Filter {
    const f = this.filter();
    if (this.at !== this.text.length) this.fail();
    return f;
  }

  private fail(): never {
    throw new ProtocolError('Invalid directory filter');
  }

  private filter(): Filter {
    if (this.text[this.at] !== '(') this.fail();
    this.at++;
    const c = this.text[this.at];
    let f: Filter;
    if (c === '&' || c === '|') {
      this.at++;
      const parts: Filter[] = [];
      while (this.text[this.at] === '(') parts.push(this.filter());
      if (parts.length === 0) this.fail();
      f = { op: c, parts };
    } else if (c === '!') {
      this.at++;
      f = { op: '!', part: this.filter() };
    } else f = this.item();
    if (this.text[this.at] !== ')') this.fail();
    this.at++;
    return f;
  }

  private item(): Filter {
    const eq = this.text.indexOf('=', this.at);
    if (eq < 0) this.fail();
    const attr = this.text.slice(this.at, eq);
    if (!/^[A-Za-z][A-Za-z0-9-]*$/.test(attr)) this.fail();
    this.at = eq + 1;
    // Pieces between unescaped asterisks; an asterisk in a value must be written \2a.
    const pieces: string[] = [''];
    let stars = 0;
    while (this.at < this.text.length && this.text[this.at] !== ')') {
      const ch = this.text[this.at]!;
      if (ch === '(') this.fail();
      if (ch === '*') {
        pieces.push('');
        stars++;
        this.at++;
      } else if (ch === '\\') {
        const hex = this.text.slice(this.at + 1, this.at + 3);
        if (!/^[0-9A-Fa-f]{2}$/.test(hex)) this.fail();
        pieces[pieces.length - 1] += String.fromCharCode(parseInt(hex, 16));
        this.at += 3;
      } else {
        pieces[pieces.length - 1] += ch;
        this.at++;
      }
    }
    const value = pieces.join('');
    return { op: '=', attr: attr.toLowerCase(), pieces: stars ? pieces : null, value };
  }
}

export function parseFilter(text: string): Filter {
  return new FilterReader(text).read();
}

function fieldOf(entry: DirectoryEntry, attr: string): string | undefined {
  for (const [k, v] of Object.entries(entry.fields)) if (k.toLowerCase() === attr) return v;
  return undefined;
}

export function matches(f: Filter, entry: DirectoryEntry): boolean {
  switch (f.op) {
    case '&':
      return f.parts.every((p) => matches(p, entry));
    case '|':
      return f.parts.some((p) => matches(p, entry));
    case '!':
      return !matches(f.part, entry);
    default: {
      const value = fieldOf(entry, f.attr);
      if (value === undefined) return false;
      const have = value.toLowerCase();
      if (!f.pieces) return have === f.value.toLowerCase();
      const pieces = f.pieces.map((p) => p.toLowerCase());
      // "x*" "*x" "*x*" "a*b*c": the first piece is a prefix, the last a suffix, the rest in order.
      let at = 0;
      for (let i = 0; i < pieces.length; i++) {
        const piece = pieces[i]!;
        if (i === 0) {
          if (!have.startsWith(piece)) return false;
          at = piece.length;
        } else if (i === pieces.length - 1) {
          return have.length - piece.length >= at && have.endsWith(piece);
        } else {
          const found = have.indexOf(piece, at);
          if (found < 0) return false;
          at = found + piece.length;
        }
      }
      return true;
    }
  }
}
