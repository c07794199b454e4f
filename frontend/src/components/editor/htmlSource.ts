// The HTML source view of an editor, shared by its toolbar (which opens it) and the editor's
// frame (which shows it below the editing area).

import type { Editor } from '@tiptap/core';
import { reactive } from 'vue';

export interface SourceView {
  open: boolean;
  text: string;
}

const views = new WeakMap<Editor, SourceView>();

export function sourceView(editor: Editor): SourceView {
  let view = views.get(editor);
  if (!view) {
    view = reactive({ open: false, text: '' });
    views.set(editor, view);
  }
  return view;
}

export function toggleSource(editor: Editor): void {
  const view = sourceView(editor);
  if (view.open) {
    view.open = false;
    return;
  }
  view.text = editor.getHTML();
  view.open = true;
}

export function applySource(editor: Editor): void {
  const view = sourceView(editor);
  editor.commands.setContent(view.text, { emitUpdate: true });
  view.open = false;
}
