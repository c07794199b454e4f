// Setting a table's width: the columns keep their proportions and the new widths go onto the
// cells' column attributes, the same place column resizing writes them.

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { TableMap } from '@tiptap/pm/tables';
import { BORDERLESS_CLASS, TABLE_CLASS } from './extensions';

export const MIN_COLUMN_WIDTH = 25;

/** The table around the cursor and where it starts. */
export function tableAtCursor(editor: Editor): { node: PmNode; pos: number } | undefined {
  const { $from } = editor.state.selection;
  for (let depth = $from.depth; depth > 0; depth--) {
    const node = $from.node(depth);
    if (node.type.name === 'table') return { node, pos: $from.before(depth) };
  }
  return undefined;
}

/** Column widths of a table; a column without one counts 25. */
export function columnWidths(table: PmNode): number[] {
  const map = TableMap.get(table);
  const out: number[] = [];
  for (let column = 0; column < map.width; column++) {
    const cellPos = map.map[column]!;
    const rect = map.findCell(cellPos);
    const width = (table.nodeAt(cellPos)?.attrs.colwidth as number[] | null)?.[column - rect.left];
    out.push(width && width > 0 ? width : MIN_COLUMN_WIDTH);
  }
  return out;
}

/** The widths scaled to add up to `width`, each rounded and at least the column floor. */
export function scaledWidths(widths: readonly number[], width: number, renderedWidth = 0): number[] {
  const sum = widths.reduce((a, b) => a + b, 0) || renderedWidth;
  if (sum <= 0) return widths.map(() => Math.max(MIN_COLUMN_WIDTH, Math.round(width / widths.length)));
  const factor = width / sum;
  return widths.map((w) => Math.max(MIN_COLUMN_WIDTH, Math.round(w * factor)));
}

/**
 * Gives the table at the cursor the width (pixels); a width that is no number or not above 0
 * returns it to automatic width. Answers whether there was a table.
 */
export function applyTableWidth(editor: Editor, width: number, borderless: boolean): boolean {
  const found = tableAtCursor(editor);
  if (!found) return false;
  const { node: table, pos } = found;
  const automatic = !Number.isFinite(width) || width <= 0;
  const rendered = (editor.view.nodeDOM(pos) as HTMLElement | null)?.getBoundingClientRect().width ?? 0;
  const next = automatic ? [] : scaledWidths(columnWidths(table), width, rendered);
  const tr = editor.state.tr;
  tr.setNodeMarkup(pos, undefined, { ...table.attrs, class: borderless ? BORDERLESS_CLASS : TABLE_CLASS });
  const map = TableMap.get(table);
  for (const cellPos of new Set(map.map)) {
    const cell = table.nodeAt(cellPos);
    if (!cell) continue;
    const rect = map.findCell(cellPos);
    const colwidth = automatic ? null : next.slice(rect.left, rect.right);
    tr.setNodeMarkup(pos + 1 + cellPos, undefined, { ...cell.attrs, colwidth });
  }
  editor.view.dispatch(tr);
  if (automatic) {
    // The table's view sets a column's width only when it has one and leaves the old one in
    // place when it goes; the columns are drawn afresh here, as the new attributes say.
    const dom = editor.view.nodeDOM(pos) as HTMLElement | null;
    dom
      ?.querySelectorAll?.('colgroup > col')
      .forEach((col) => (col as HTMLElement).style.removeProperty('width'));
  }
  return true;
}

/** The rendered width of the table at the cursor, rounded, or 0. */
export function renderedTableWidth(editor: Editor): number {
  const found = tableAtCursor(editor);
  if (!found) return 0;
  const dom = editor.view.nodeDOM(found.pos) as HTMLElement | null;
  const table = dom?.querySelector?.('table') ?? dom;
  return Math.round(table?.getBoundingClientRect().width ?? 0);
}
