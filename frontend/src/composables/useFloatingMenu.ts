// A menu that opens at the pointer, stays inside the window (4 px from its edges) and closes
// on a click outside it or on Escape.

import { nextTick, ref, type Ref } from 'vue';
import { useDismiss } from './useDismiss';

export const MENU_EDGE_MARGIN = 4;

/** Where a menu of the given size opened at (x, y) stays inside a window of the given size. */
export function placeInside(
  x: number,
  y: number,
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number,
): { x: number; y: number } {
  return {
    x: x + width > windowWidth ? Math.max(0, windowWidth - width - MENU_EDGE_MARGIN) : x,
    y: y + height > windowHeight ? Math.max(0, windowHeight - height - MENU_EDGE_MARGIN) : y,
  };
}

export function useFloatingMenu<T>() {
  const open = ref(false);
  const x = ref(0);
  const y = ref(0);
  const target = ref<T | null>(null) as Ref<T | null>;
  const element = ref<HTMLElement | null>(null);

  async function show(event: MouseEvent, value: T): Promise<void> {
    target.value = value;
    x.value = event.clientX;
    y.value = event.clientY;
    open.value = true;
    await nextTick();
    const box = element.value?.getBoundingClientRect();
    if (!box) return;
    const placed = placeInside(
      x.value,
      y.value,
      box.width,
      box.height,
      window.innerWidth,
      window.innerHeight,
    );
    x.value = placed.x;
    y.value = placed.y;
  }

  function close(): void {
    open.value = false;
    target.value = null;
  }

  useDismiss(
    () => open.value,
    () => [element.value],
    close,
  );

  return { open, x, y, target, element, show, close };
}
