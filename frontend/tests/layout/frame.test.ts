// The frame's small rules: which entry is marked, new document names, the badge letter.

import { describe, expect, it } from 'vitest';
import { documentFileName, documentPath, isNavActive, userInitial } from '../../src/views/layout/frame';

describe('isNavActive', () => {
  it.each([
    ['/', '/', true],
    ['/', '/calendar', false],
    ['/calendar', '/calendar', true],
    ['/calendar', '/calendar/week', true],
    ['/chat', '/calendar', false],
    ['/settings', '/', false],
  ])('entry %s on path %s: %s', (route, path, expected) => {
    expect(isNavActive(route, path)).toBe(expected);
  });
});

describe('documentFileName', () => {
  it.each([
    ['Budget', '.xlsx', 'Budget.xlsx'],
    ['Report.docx', '.docx', 'Report.docx'],
    ['Report.DOCX', '.docx', 'Report.DOCX'],
    ['Notes.docx draft', '.docx', 'Notes.docx draft.docx'],
    ['Slides.docx', '.pptx', 'Slides.docx.pptx'],
    ['  Plan  ', '.docx', 'Plan.docx'],
    ['', '.docx', undefined],
    ['   ', '.pptx', undefined],
  ])('%j with %s gives %j', (name, extension, expected) => {
    expect(documentFileName(name, extension)).toBe(expected);
  });

  it('puts the document at the top of the file storage', () => {
    expect(documentPath('Budget.xlsx')).toBe('/Budget.xlsx');
  });
});

describe('userInitial', () => {
  it.each([
    ['lena Berg', 'L'],
    ['Ömer', 'Ö'],
    ['  anna', 'A'],
    ['😀 Smile', '😀'],
    ['', '?'],
  ])('%j gives %j', (name, expected) => {
    expect(userInitial(name)).toBe(expected);
  });
});
