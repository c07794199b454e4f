// The fixed tables of the signed-in frame and the small rules around them.

import type { Component } from 'vue';
import {
  CalendarDays,
  FileSpreadsheet,
  FileText,
  FolderOpen,
  Inbox,
  ListTodo,
  MessageSquare,
  Presentation,
  StickyNote,
  Users,
} from 'lucide-vue-next';

export interface NavEntry {
  /** Text key of the label. */
  label: string;
  route: string;
  icon: Component;
}

/** The module navigation, in the order the sidebar shows it. */
export const NAV_ENTRIES: readonly NavEntry[] = [
  { label: 'nav.mail', route: '/', icon: Inbox },
  { label: 'nav.chat', route: '/chat', icon: MessageSquare },
  { label: 'nav.calendar', route: '/calendar', icon: CalendarDays },
  { label: 'nav.contacts', route: '/contacts', icon: Users },
  { label: 'nav.files', route: '/files', icon: FolderOpen },
  { label: 'nav.notes', route: '/notes', icon: StickyNote },
  { label: 'nav.tasks', route: '/tasks', icon: ListTodo },
];

export const SETTINGS_ROUTE = '/settings';

/** The mail entry owns "/" alone; every other entry also owns the paths below it. */
export function isNavActive(route: string, currentPath: string): boolean {
  return route === '/' ? currentPath === '/' : currentPath.startsWith(route);
}

/** The presence menu's values, in its order. */
export const PRESENCE_VALUES = [
  'online',
  'away',
  'be-back',
  'busy',
  'in-meeting',
  'on-phone',
  'out-lunch',
  'offline',
] as const;

export interface DocumentTemplate {
  /** Text key of the menu entry and of the dialog's heading. */
  label: string;
  template: string;
  defaultName: string;
  extension: string;
  icon: Component;
}

export const DOCUMENT_TEMPLATES: readonly DocumentTemplate[] = [
  {
    label: 'files.newDocument',
    template: 'documenttemplate_text.docx',
    defaultName: 'New Document',
    extension: '.docx',
    icon: FileText,
  },
  {
    label: 'files.newSpreadsheet',
    template: 'documenttemplate_spreadsheet.xlsx',
    defaultName: 'New Spreadsheet',
    extension: '.xlsx',
    icon: FileSpreadsheet,
  },
  {
    label: 'files.newPresentation',
    template: 'documenttemplate_presentation.pptx',
    defaultName: 'New Presentation',
    extension: '.pptx',
    icon: Presentation,
  },
];

/**
 * The file name of a new document: the typed name with the extension, unless the name
 * already ends with it (in any case, as file names are read). An empty name gives none.
 */
export function documentFileName(name: string, extension: string): string | undefined {
  const trimmed = name.trim();
  if (trimmed === '') return undefined;
  return trimmed.toLowerCase().endsWith(extension.toLowerCase()) ? trimmed : trimmed + extension;
}

/** New documents go to the top of the user's own file storage. */
export function documentPath(fileName: string): string {
  return '/' + fileName;
}

/** The badge letter: the first character of the user's real name, in capitals. */
export function userInitial(realName: string): string {
  const first = [...realName.trim()][0];
  return first ? first.toUpperCase() : '?';
}
