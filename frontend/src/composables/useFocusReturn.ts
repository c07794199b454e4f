// Giving the keyboard back when an overlay closes: to the element that had it when the overlay
// opened, unless something that opened meanwhile (a composer) has taken it.

import { nextTick } from 'vue';

export function useFocusReturn() {
  let before: HTMLElement | null = null;
  let overlay: HTMLElement | null = null;

  /** Called as the overlay opens, with its element once it is there. */
  function taken(element: HTMLElement | null): void {
    const active = document.activeElement;
    before = active instanceof HTMLElement && !element?.contains(active) ? active : null;
    overlay = element;
  }

  /** Called as the overlay closes. */
  async function given(): Promise<void> {
    const back = before;
    const own = overlay;
    before = null;
    overlay = null;
    await nextTick();
    const active = document.activeElement;
    const free = !active || active === document.body || !active.isConnected || !!own?.contains(active);
    if (back?.isConnected && free) back.focus();
  }

  return { taken, given };
}
