// Image sizes in the editor: the drag floor of the resizable view and the editor's own floor.

export const DRAG_MIN_WIDTH = 50;
export const EDIT_MIN_SIZE = 10;
export const MAX_EDIT_WIDTH = 600;

/** Width and height after dragging a corner handle by `dx` pixels. */
export function draggedSize(startWidth: number, dx: number, rightHandle: boolean, ratio: number) {
  const width = Math.max(DRAG_MIN_WIDTH, Math.round(startWidth + (rightHandle ? dx : -dx)));
  return { width, height: Math.round(width / (ratio > 0 ? ratio : 1)) };
}

/** A typed dimension: unreadable counts as 0; never below the floor. */
export function editedDimension(text: string | number): number {
  const n = typeof text === 'number' ? text : parseInt(text, 10);
  return Math.max(EDIT_MIN_SIZE, Number.isFinite(n) ? Math.round(n) : 0);
}

/**
 * Both dimensions after one of them was typed; with the ratio locked the other follows it.
 * Neither ends below the floor, whatever the ratio.
 */
export function lockedSize(
  changed: 'width' | 'height',
  text: string | number,
  other: number,
  ratio: number,
  locked: boolean,
): { width: number; height: number } {
  const value = editedDimension(text);
  const r = ratio > 0 ? ratio : 1;
  if (changed === 'width') {
    return { width: value, height: editedDimension(locked ? Math.round(value / r) : other) };
  }
  return { width: editedDimension(locked ? Math.round(value * r) : other), height: value };
}
