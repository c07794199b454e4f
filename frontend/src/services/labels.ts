// The account's message labels: five built-in ones ("$Label1" to "$Label5") and the user's own
// ("$CustomLabel<n>"), with titles and colours kept on the server in the preference MessageTags,
// and the requests that put a label or the flagged mark on a message.
//
// The list is one shared state for every user of useLabels; it outlives sign-out and is replaced
// by the next loadLabels. Operations answer false (or fall back to the built-ins) and log under
// "[Labels]" rather than fail.

import { reactive, readonly, ref } from 'vue';
import {
  buildMessageTagsXml,
  parseMessageTagsXml,
  type EditableLabel,
  type LabelStyle,
  type TELVOElement,
} from '../engine';
import { getTELVOClient } from '../session';
import { setMessageFlags } from './mailService';

export interface BuiltinLabel {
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

export const defaultLabels: readonly BuiltinLabel[] = Object.freeze([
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

export const CUSTOM_LABEL_PREFIX = '$CustomLabel';
const DEFAULT_CUSTOM_COLOR = '#4B5563';

function builtins(): EditableLabel[] {
  return defaultLabels.map((l) => ({ flag: l.flag, title: l.name, color: l.color, editable: false }));
}

const labels = reactive<EditableLabel[]>(builtins());
const loaded = ref(false);
const saving = ref(false);

/** The element of a preference reply that holds the tags, as the engine's reader takes it. */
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

export async function loadLabels(): Promise<EditableLabel[]> {
  let next = builtins();
  try {
    const reply = await getTELVOClient().request('prefsRead', { name: 'MessageTags' });
    const element = tagsElement(reply.data);
    const styles = new Map<string, LabelStyle>(Object.entries(element ? parseMessageTagsXml(element) : {}));
    for (const label of next) {
      const style = styles.get(label.flag);
      if (!style) continue;
      if (style.title !== undefined) label.title = style.title;
      if (style.color !== undefined) label.color = style.color;
      styles.delete(label.flag);
    }
    for (const [flag, style] of styles) {
      if (flag === '' || flag === 'null') continue;
      next.push({
        flag,
        title: style.title ?? '',
        color: style.color ?? DEFAULT_CUSTOM_COLOR,
        editable: true,
      });
    }
  } catch (failure) {
    console.error('[Labels] Failed to load:', failure);
    next = builtins();
  }
  labels.splice(0, labels.length, ...next);
  loaded.value = true;
  return labels;
}

export async function saveLabels(): Promise<boolean> {
  if (saving.value) return false;
  saving.value = true;
  try {
    const xml = buildMessageTagsXml([...labels]);
    await getTELVOClient().request('prefsStore', { body: xml !== '' ? xml : '<MessageTags/>' });
    return true;
  } catch (failure) {
    console.error('[Labels] Failed to save:', failure);
    return false;
  } finally {
    saving.value = false;
  }
}

export function addLabel(): EditableLabel {
  const taken = new Set(labels.map((l) => l.flag));
  let n = 1;
  while (taken.has(CUSTOM_LABEL_PREFIX + n)) n++;
  const label: EditableLabel = {
    flag: CUSTOM_LABEL_PREFIX + n,
    title: '',
    color: DEFAULT_CUSTOM_COLOR,
    editable: true,
  };
  labels.push(label);
  return labels[labels.length - 1]!;
}

export function removeLabel(flag: string): boolean {
  const at = labels.findIndex((l) => l.flag === flag && l.editable);
  if (at < 0) return false;
  labels.splice(at, 1);
  return true;
}

export function updateLabel(
  flag: string,
  changes: { title?: string; color?: string; flag?: string },
): boolean {
  const label = labels.find((l) => l.flag === flag);
  if (!label) return false;
  if (changes.flag !== undefined && changes.flag !== flag) {
    if (!label.editable || labels.some((l) => l !== label && l.flag === changes.flag)) return false;
  }
  if (changes.title !== undefined) label.title = changes.title;
  if (changes.color !== undefined) label.color = changes.color;
  if (changes.flag !== undefined && label.editable) label.flag = changes.flag;
  return true;
}

export async function toggleMessageLabel(
  mailbox: string,
  uid: string | number,
  flag: string,
  remove: boolean,
): Promise<boolean> {
  try {
    await setMessageFlags(mailbox, [uid], flag, remove);
    return true;
  } catch (failure) {
    console.error('[Labels] Failed to toggle label:', failure);
    return false;
  }
}

export async function setMessageFlagged(
  mailbox: string,
  uid: string | number,
  flagged: boolean,
): Promise<boolean> {
  try {
    await setMessageFlags(mailbox, [uid], flagged ? 'Flagged' : 'Unflagged');
    return true;
  } catch (failure) {
    console.error('[Labels] Failed to set flagged:', failure);
    return false;
  }
}

export function getLabelByFlag(flag: string): EditableLabel | undefined {
  return labels.find((l) => l.flag === flag);
}

export function getLabelsForFlags(flags: readonly string[]): EditableLabel[] {
  return labels.filter((l) => flags.includes(l.flag));
}

export function toMessageLabel(label: EditableLabel): MessageLabel {
  return {
    id: label.flag,
    name: label.title || label.flag,
    flag: label.flag,
    color: label.color,
    bgColor: label.color + '20',
  };
}

/** Flags as a list, or as the server's text "(Seen,$Label1)". */
function flagList(flags: readonly string[] | string): string[] {
  if (Array.isArray(flags)) return [...flags];
  return (flags as string)
    .replace(/[()]/g, '')
    .split(',')
    .map((f) => f.trim())
    .filter((f) => f !== '');
}

/**
 * The labels a message carries: the built-ins, then the custom labels, kept when their flag is
 * among the flags. Without custom labels given, the loaded ones count, so a message shows its
 * own labels wherever it appears (a search hit too); a custom flag no loaded label names still
 * shows, under its flag, rather than vanish.
 */
export function getMessageLabels(
  flags: readonly string[] | string,
  customLabels: readonly EditableLabel[] = [],
): EditableLabel[] {
  const present = new Set(flagList(flags));
  const custom = customLabels.length > 0 ? customLabels : labels.filter((l) => l.editable);
  const list: EditableLabel[] = builtins().map((b) => labels.find((l) => l.flag === b.flag) ?? b);
  for (const label of custom) {
    const at = list.findIndex((l) => l.flag === label.flag);
    if (at >= 0) list[at] = label;
    else list.push(label);
  }
  for (const flag of present) {
    if (flag.startsWith(CUSTOM_LABEL_PREFIX) && !list.some((l) => l.flag === flag)) {
      list.push({ flag, title: '', color: DEFAULT_CUSTOM_COLOR, editable: true });
    }
  }
  return list.filter((l) => present.has(l.flag));
}

/** The label list and its operations, shared by every caller. */
export function useLabels() {
  return {
    labels,
    loaded: readonly(loaded),
    saving: readonly(saving),
    loadLabels,
    saveLabels,
    addLabel,
    removeLabel,
    updateLabel,
    toggleMessageLabel,
    setMessageFlagged,
    getLabelByFlag,
    getLabelsForFlags,
    toMessageLabel,
    getMessageLabels,
  };
}
