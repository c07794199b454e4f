// The account's message labels: five built-in labels and the user's own, with titles and
// colours kept in the server preference "MessageTags".

import { reactive, readonly, ref } from 'vue';
import { parseMessageTagsXml, type EditableLabel, type TELVOElement } from '../engine';
import { getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';

export interface DefaultLabel {
  id: string;
  name: string;
  flag: string;
  color: string;
  bgColor: string;
}

/** A label as the message views show it. */
export interface MessageLabel {
  id: string;
  name: string;
  flag: string;
  color: string;
  bgColor: string;
}

export const defaultLabels: readonly DefaultLabel[] = Object.freeze([
  { id: '1', name: 'Important', flag: '$Label1', color: '#DC2626', bgColor: '#FEE2E2' },
  { id: '2', name: 'Work', flag: '$Label2', color: '#EA580C', bgColor: '#FFEDD5' },
  { id: '3', name: 'Personal', flag: '$Label3', color: '#16A34A', bgColor: '#DCFCE7' },
  { id: '4', name: 'To Do', flag: '$Label4', color: '#2563EB', bgColor: '#DBEAFE' },
  { id: '5', name: 'Later', flag: '$Label5', color: '#7C3AED', bgColor: '#EDE9FE' },
]);

export const labelColorPalette: ReadonlyArray<{ name: string; color: string; bgColor: string }> =
  Object.freeze([
    { name: 'Red', color: '#DC2626', bgColor: '#FEE2E2' },
    { name: 'Orange', color: '#EA580C', bgColor: '#FFEDD5' },
    { name: 'Yellow', color: '#CA8A04', bgColor: '#FEF9C3' },
    { name: 'Green', color: '#16A34A', bgColor: '#DCFCE7' },
    { name: 'Teal', color: '#0D9488', bgColor: '#CCFBF1' },
    { name: 'Blue', color: '#2563EB', bgColor: '#DBEAFE' },
    { name: 'Indigo', color: '#4F46E5', bgColor: '#E0E7FF' },
    { name: 'Purple', color: '#7C3AED', bgColor: '#EDE9FE' },
    { name: 'Pink', color: '#DB2777', bgColor: '#FCE7F3' },
    { name: 'Gray', color: '#4B5563', bgColor: '#F3F4F6' },
  ]);

const builtIns = (): EditableLabel[] =>
  defaultLabels.map((l) => ({ flag: l.flag, title: l.name, color: l.color, editable: false }));

const labels = reactive<EditableLabel[]>(builtIns());
const loaded = ref(false);
const saving = ref(false);

function tagsElement(data: TELVOElement[]): TELVOElement | undefined {
  for (const element of data) {
    if (element._tagName === 'MessageTags') return element;
    if (element._tagName === 'prefs') {
      const children = element._children ?? [];
      const tags = children.find((c) => c._tagName === 'MessageTags');
      if (tags) return tags;
      if (children[0]?._tagName === 'subKey') return { _tagName: 'MessageTags', _children: children };
    }
  }
  if (data[0]?._tagName === 'subKey') return { _tagName: 'MessageTags', _children: data };
  return undefined;
}

async function loadLabels(): Promise<EditableLabel[]> {
  const next = builtIns();
  try {
    const reply = await getTELVOClient().request('prefsRead', { name: 'MessageTags' });
    const element = tagsElement(reply.data);
    const styles = element ? parseMessageTagsXml(element) : {};
    for (const label of next) {
      const style = styles[label.flag];
      if (!style) continue;
      if (style.title) label.title = style.title;
      if (style.color) label.color = style.color;
      delete styles[label.flag];
    }
    for (const [flag, style] of Object.entries(styles)) {
      if (flag === '' || flag === 'null') continue;
      next.push({ flag, title: style.title ?? '', color: style.color ?? '#4B5563', editable: true });
    }
  } catch (failure) {
    console.warn('[Labels] Failed to load:', getErrorMessage(failure));
    next.splice(defaultLabels.length);
  }
  labels.splice(0, labels.length, ...next);
  loaded.value = true;
  return labels;
}

export function toMessageLabel(label: EditableLabel): MessageLabel {
  return {
    id: label.flag,
    name: label.title || label.flag,
    flag: label.flag,
    color: label.color,
    bgColor: `${label.color}20`,
  };
}

function flagList(flags: readonly string[] | string): string[] {
  if (Array.isArray(flags)) return flags as string[];
  return (flags as string)
    .replace(/[()]/g, '')
    .split(',')
    .map((f) => f.trim())
    .filter((f) => f !== '');
}

/** The labels a message's flags carry: built-ins first, a custom label with a built-in flag in its place. */
export function getMessageLabels(
  flags: readonly string[] | string,
  customLabels: readonly EditableLabel[] = [],
): MessageLabel[] {
  const present = new Set(flagList(flags));
  const all: EditableLabel[] = labels.map((l) => ({ ...l }));
  for (const custom of customLabels) {
    const at = all.findIndex((l) => l.flag === custom.flag);
    if (at >= 0) all[at] = custom;
    else all.push(custom);
  }
  return all.filter((l) => present.has(l.flag)).map(toMessageLabel);
}

export function useLabels() {
  return { labels: readonly(labels), loaded: readonly(loaded), saving: readonly(saving), loadLabels };
}
