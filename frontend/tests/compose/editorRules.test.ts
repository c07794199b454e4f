// The editor's own arithmetic: paragraph indents and spacing in the style attribute, image
// sizes while dragging and in the image editor, and column widths when a table gets a width.

import { describe, expect, it } from 'vitest';
import { borderColorOf } from '../../src/components/editor/extensions';
import { draggedSize, lockedSize } from '../../src/components/editor/imageSize';
import { indentedStyle, spacedStyle, styleProperty } from '../../src/components/editor/styleText';
import { scaledWidths } from '../../src/components/editor/tableWidth';

describe('paragraph style', () => {
  it('indents by 40 px steps and never below none', () => {
    let style: string | null = 'color: red;';
    for (let i = 0; i < 3; i++) style = indentedStyle(style, 1);
    expect(styleProperty(style, 'margin-left')).toBe('120px');
    expect(style).toContain('color: red');
    for (let i = 0; i < 4; i++) style = indentedStyle(style, -1);
    expect(style).toBe('color: red;');
    expect(indentedStyle('margin-left: 40px', -1)).toBe('');
  });

  it.each([
    ['', '1em', 'margin-bottom: 1em;'],
    ['margin-bottom: 1em; margin-left: 40px;', '0.5em', 'margin-left: 40px; margin-bottom: 0.5em;'],
    ['margin-bottom: 1em', '0', ''],
  ])('spacing %j with %s gives %j', (style, spacing, expected) => {
    expect(spacedStyle(style, spacing)).toBe(expected);
  });
});

describe('image sizes', () => {
  it.each([
    { start: 200, dx: 50, right: true, ratio: 2, width: 250, height: 125 },
    { start: 200, dx: 50, right: false, ratio: 2, width: 150, height: 75 },
    { start: 100, dx: -90, right: true, ratio: 1, width: 50, height: 50 },
    { start: 100, dx: 10, right: true, ratio: 0, width: 110, height: 110 },
  ])('dragging $start by $dx (right: $right)', ({ start, dx, right, ratio, width, height }) => {
    expect(draggedSize(start, dx, right, ratio)).toEqual({ width, height });
  });

  it.each([
    { changed: 'width' as const, text: '5', other: 100, ratio: 2, locked: true, width: 10, height: 10 },
    { changed: 'width' as const, text: '300', other: 100, ratio: 2, locked: true, width: 300, height: 150 },
    { changed: 'height' as const, text: 'abc', other: 100, ratio: 2, locked: false, width: 100, height: 10 },
    { changed: 'height' as const, text: '50', other: 100, ratio: 0.1, locked: true, width: 10, height: 50 },
  ])('typing $text into $changed keeps both at or above 10', (c) => {
    expect(lockedSize(c.changed, c.text, c.other, c.ratio, c.locked)).toEqual({
      width: c.width,
      height: c.height,
    });
  });
});

describe('table widths', () => {
  it.each([
    { widths: [100, 200], width: 600, out: [200, 400] },
    { widths: [25, 25, 25], width: 30, out: [25, 25, 25] },
    { widths: [100, 300], width: 200, out: [50, 150] },
  ])('$widths scaled to $width', ({ widths, width, out }) => {
    expect(scaledWidths(widths, width)).toEqual(out);
  });
});

describe('cell border colours', () => {
  it.each([
    ['1px solid #abc', '#abc'],
    ['2px dashed rgb(1, 2, 3)', 'rgb(1, 2, 3)'],
    ['thin solid navy', 'navy'],
    ['none', null],
  ])('%s', (text, colour) => {
    expect(borderColorOf(text)).toBe(colour);
  });
});
