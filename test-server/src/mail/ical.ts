// iCalendar text as the server's element tree: an "iCalendar" element holding "vCalendar",
// whose own properties are attributes in lower case (method, version, prodid), its components
// ("vevent", "vtodo", "valarm", …) nested elements, and every component property one child
// element in lower case with the property's parameters as attributes and its value as text.

import { escapeXml, xmlElement } from '../xml';

function unfold(ics: string): string[] {
  return ics
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n/)
    .filter((l) => l.length > 0);
}

function unescapeValue(v: string): string {
  return v.replace(/\\([nN]|[,;\\])/g, (_m, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

interface Property {
  name: string;
  params: Array<[string, string]>;
  value: string;
}

function parseLine(line: string): Property {
  let i = 0;
  let quoted = false;
  let colon = -1;
  for (; i < line.length; i++) {
    const c = line[i];
    if (c === '"') quoted = !quoted;
    else if (c === ':' && !quoted) {
      colon = i;
      break;
    }
  }
  const head = colon < 0 ? line : line.slice(0, colon);
  const value = colon < 0 ? '' : line.slice(colon + 1);
  const pieces = head.split(/;(?=(?:[^"]*"[^"]*")*[^"]*$)/);
  const params: Array<[string, string]> = [];
  for (const p of pieces.slice(1)) {
    const eq = p.indexOf('=');
    if (eq < 0) continue;
    params.push([p.slice(0, eq).toUpperCase(), p.slice(eq + 1).replace(/^"|"$/g, '')]);
  }
  return { name: pieces[0]!.toUpperCase(), params, value };
}

interface Component {
  name: string;
  properties: Property[];
  components: Component[];
}

function componentName(name: string): string {
  return name === 'VCALENDAR' ? 'vCalendar' : name.toLowerCase();
}

function writeComponent(c: Component): string {
  const inner: string[] = [];
  for (const p of c.properties) {
    inner.push(xmlElement(p.name.toLowerCase(), Object.fromEntries(p.params), unescapeValue(p.value)));
  }
  for (const child of c.components) inner.push(writeComponent(child));
  return xmlElement(componentName(c.name), {}, inner);
}

/** Converts iCalendar text; answers an empty "iCalendar" element for text it cannot read. */
export function icalToXml(ics: string): string {
  const root: Component = { name: 'ROOT', properties: [], components: [] };
  const stack: Component[] = [root];
  for (const line of unfold(ics)) {
    const prop = parseLine(line);
    const top = stack[stack.length - 1]!;
    if (prop.name === 'BEGIN') {
      const c: Component = { name: prop.value.trim().toUpperCase(), properties: [], components: [] };
      top.components.push(c);
      stack.push(c);
    } else if (prop.name === 'END') {
      if (stack.length > 1) stack.pop();
    } else {
      top.properties.push(prop);
    }
  }
  const out: string[] = [];
  for (const cal of root.components) {
    if (cal.name !== 'VCALENDAR') continue;
    let attrs = '';
    for (const p of cal.properties)
      attrs += ` ${p.name.toLowerCase()}="${escapeXml(unescapeValue(p.value))}"`;
    const inner = cal.components.map(writeComponent).join('');
    out.push(inner ? `<vCalendar${attrs}>${inner}</vCalendar>` : `<vCalendar${attrs}/>`);
  }
  return out.length ? `<iCalendar>${out.join('')}</iCalendar>` : '<iCalendar/>';
}
