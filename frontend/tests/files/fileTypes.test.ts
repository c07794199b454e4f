// The file-type tables: extensions, what opens where, media types and icon colours.

import { describe, expect, it } from 'vitest';
import {
  getExtensionForMimeType,
  getFileExtension,
  getFileTypeColors,
  isImageFile,
  isOfficeFile,
  isViewableFile,
} from '../../src/services/fileTypes';

describe('file types', () => {
  it.each([
    ['Report.Final.DOCX', 'docx', true, false, false],
    ['photo.TIFF', 'tiff', false, false, true],
    ['photo.png', 'png', false, true, true],
    ['notes.csv', 'csv', true, false, false],
    ['page.htm', 'htm', false, true, false],
    ['README', '', false, false, false],
    ['.bashrc', 'bashrc', false, false, false],
    ['trailing.', '', false, false, false],
  ])('%s has the extension %j (office %s, viewable %s, image %s)', (name, ext, office, viewable, image) => {
    expect([getFileExtension(name), isOfficeFile(name), isViewableFile(name), isImageFile(name)]).toEqual([
      ext,
      office,
      viewable,
      image,
    ]);
  });

  it.each([
    ['application/javascript', 'js'],
    ['text/xml', 'xml'],
    ['message/rfc822', 'eml'],
    ['application/x-unknown', ''],
    ['constructor', ''],
  ])('the media type %s stands for %j', (type, ext) => {
    expect(getExtensionForMimeType(type)).toBe(ext);
  });

  it.each([
    ['a.doc', undefined, ['#4A90D9', '#3B7CC0', '#2D68A8']],
    ['a.ODS', undefined, ['#4CAF50', '#43A047', '#388E3C']],
    ['a.potm', undefined, ['#FF9800', '#FB8C00', '#F57C00']],
    ['scan', 'application/pdf', ['#FF6B6B', '#E05252', '#CC4444']],
    ['a.pdf', 'image/png', ['#FF6B6B', '#E05252', '#CC4444']],
    ['a.xyz', undefined, ['#9E9E9E', '#8E8E8E', '#7E7E7E']],
    ['blob', 'application/x-unknown', ['#9E9E9E', '#8E8E8E', '#7E7E7E']],
  ])('%s (%s) gets the colours %j', (name, type, colors) => {
    expect(getFileTypeColors(name, type)).toEqual(colors);
  });
});
