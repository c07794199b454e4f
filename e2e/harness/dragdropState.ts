// What the drag-and-drop page shows and what happened on it; the test reads and sets it.
import { reactive } from 'vue';

export const state = reactive({
  folder: 'INBOX',
  /** The open folder's handle; "" when the source folder is not open. */
  handle: '',
  rows: [] as Array<{ uid: string; subject: string }>,
  selected: [] as string[],
  folders: [] as string[],
  moved: [] as Array<{ uids: string[]; target: string }>,
  errors: [] as string[],
  icons: [] as Array<{ filename: string; mimeType?: string; size?: number }>,
  menu: { show: false, x: 0, y: 0, total: 1, clipboard: false },
  menuEvents: [] as string[],
});

export type DragDropState = typeof state;
