// A menu or picker that opens from a button: a click outside it or Escape closes it.

import { onBeforeUnmount, ref, watch, type Ref } from 'vue';

export function usePopover(root: Ref<HTMLElement | null>) {
  const open = ref(false);

  function onPointer(event: MouseEvent): void {
    if (root.value && !root.value.contains(event.target as Node)) open.value = false;
  }
  function onKey(event: KeyboardEvent): void {
    if (event.key === 'Escape') open.value = false;
  }
  function detach(): void {
    document.removeEventListener('mousedown', onPointer, true);
    document.removeEventListener('keydown', onKey, true);
  }

  watch(open, (isOpen) => {
    detach();
    if (isOpen) {
      document.addEventListener('mousedown', onPointer, true);
      document.addEventListener('keydown', onKey, true);
    }
  });
  onBeforeUnmount(detach);

  return { open, toggle: () => (open.value = !open.value), close: () => (open.value = false) };
}
