// Closing a menu or popover the way users expect: a click outside it, or Escape.

import { onBeforeUnmount, onMounted } from 'vue';

/**
 * While `isOpen` answers true, a click on anything outside the elements `inside` answers and
 * a press of Escape call `close`. The listeners live as long as the calling component.
 */
export function useDismiss(
  isOpen: () => boolean,
  inside: () => Array<Element | null | undefined>,
  close: () => void,
): void {
  const onClick = (event: MouseEvent) => {
    if (!isOpen()) return;
    const target = event.target;
    if (target instanceof Node && inside().some((el) => el?.contains(target))) return;
    close();
  };
  const onKey = (event: KeyboardEvent) => {
    if (isOpen() && event.key === 'Escape') close();
  };
  onMounted(() => {
    document.addEventListener('click', onClick);
    document.addEventListener('keydown', onKey);
  });
  onBeforeUnmount(() => {
    document.removeEventListener('click', onClick);
    document.removeEventListener('keydown', onKey);
  });
}
