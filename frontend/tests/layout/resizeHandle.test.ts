// The pane splitter with real mouse events on the document.

import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref, type App as VueApp } from 'vue';
import ResizeHandle from '../../src/components/ResizeHandle.vue';

let app: VueApp | undefined;

afterEach(() => {
  app?.unmount();
  app = undefined;
  document.body.removeAttribute('style');
});

function mountHandle(direction: 'horizontal' | 'vertical') {
  const events: Array<string | number> = [];
  const shown = ref(true);
  document.body.innerHTML = '<div id="host"></div>';
  app = createApp({
    render: () =>
      shown.value
        ? h(ResizeHandle, {
            direction,
            onResizeStart: () => events.push('start'),
            onResize: (delta: number) => events.push(delta),
            onResizeEnd: () => events.push('end'),
          })
        : null,
  });
  app.mount('#host');
  const handle = document.querySelector<HTMLElement>('.resize-handle')!;
  return { handle, events, shown };
}

const mouse = (type: string, at: number, axis: 'x' | 'y', button = 0) =>
  new MouseEvent(type, {
    bubbles: true,
    cancelable: true,
    button,
    [axis === 'x' ? 'clientX' : 'clientY']: at,
  });

describe('ResizeHandle', () => {
  it.each([
    { direction: 'horizontal' as const, axis: 'x' as const, cursor: 'col-resize' },
    { direction: 'vertical' as const, axis: 'y' as const, cursor: 'row-resize' },
  ])('$direction: each move reports the distance since the last one', ({ direction, axis, cursor }) => {
    const { handle, events } = mountHandle(direction);
    document.body.style.cursor = 'wait';
    const down = mouse('mousedown', 100, axis);
    handle.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    expect(document.body.style.cursor).toBe(cursor);
    expect(document.body.style.userSelect).toBe('none');

    for (const at of [110, 120, 130]) document.dispatchEvent(mouse('mousemove', at, axis));
    document.dispatchEvent(mouse('mousemove', 95, axis));
    document.dispatchEvent(mouse('mouseup', 95, axis));
    expect(events).toEqual(['start', 10, 10, 10, -35, 'end']);
    expect(document.body.style.cursor).toBe('wait');
    expect(document.body.style.userSelect).toBe('');

    // Released: the document is no longer watched.
    document.dispatchEvent(mouse('mousemove', 300, axis));
    document.dispatchEvent(mouse('mouseup', 300, axis));
    expect(events).toHaveLength(6);
  });

  it('only the main button starts a drag', () => {
    const { handle, events } = mountHandle('horizontal');
    handle.dispatchEvent(mouse('mousedown', 100, 'x', 2));
    document.dispatchEvent(mouse('mousemove', 120, 'x'));
    expect(events).toEqual([]);
  });

  it('a handle removed in the middle of a drag gives the page its cursor and selection back', async () => {
    const { handle, events, shown } = mountHandle('horizontal');
    handle.dispatchEvent(mouse('mousedown', 50, 'x'));
    shown.value = false;
    await nextTick();
    expect(document.body.style.cursor).toBe('');
    expect(document.body.style.userSelect).toBe('');
    document.dispatchEvent(mouse('mousemove', 80, 'x'));
    expect(events).toEqual(['start']);
  });
});
