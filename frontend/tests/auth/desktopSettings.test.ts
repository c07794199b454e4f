import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  getDesktopSettings,
  getFileHandlerProgram,
  mapHandlerProgram,
  saveDesktopSettings,
  type DesktopSettings,
} from '../../src/services/desktopSettings';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

function settings(partial: Partial<DesktopSettings>): void {
  saveDesktopSettings({ ...getDesktopSettings(), ...partial });
}

describe('programs for opening files', () => {
  it.each([
    [
      'an override for the extension, whatever its case',
      { fileTypeOverrides: [{ extension: 'pdf', program: 'firefox', customPath: '' }] },
      'Report.PDF',
      'firefox',
    ],
    [
      'a custom override with its path',
      {
        fileTypeOverrides: [{ extension: 'DOCX', program: 'custom', customPath: '/opt/office/bin/soffice' }],
      },
      'letter.docx',
      '/opt/office/bin/soffice',
    ],
    [
      'a custom override without a path',
      { fileTypeOverrides: [{ extension: 'pdf', program: 'custom', customPath: '' }] },
      'Report.PDF',
      'system',
    ],
    [
      'the first matching override',
      {
        fileTypeOverrides: [
          { extension: 'txt', program: 'chrome', customPath: '' },
          { extension: 'txt', program: 'firefox', customPath: '' },
        ],
      },
      'a.txt',
      'chrome',
    ],
    ['the default handler edge', { defaultFileHandler: 'edge' }, 'photo.jpg', 'msedge'],
    [
      'a custom default with its path',
      { defaultFileHandler: 'custom', customDefaultPath: '/usr/bin/gimp' },
      'photo.jpg',
      '/usr/bin/gimp',
    ],
    ['a custom default without a path', { defaultFileHandler: 'custom' }, 'photo.jpg', 'system'],
    [
      'a name without a dot, matched as a whole',
      { fileTypeOverrides: [{ extension: 'makefile', program: 'chrome', customPath: '' }] },
      'Makefile',
      'chrome',
    ],
    [
      'only the last extension',
      { fileTypeOverrides: [{ extension: 'tar', program: 'chrome', customPath: '' }] },
      'backup.tar.gz',
      'system',
    ],
  ] as Array<[string, Partial<DesktopSettings>, string, string]>)('%s', (_label, partial, file, program) => {
    settings(partial);
    expect(getFileHandlerProgram(file)).toBe(program);
  });

  it.each([
    ['chrome', 'chrome'],
    ['edge', 'msedge'],
    ['firefox', 'firefox'],
    ['system', 'system'],
    ['opera', 'system'],
  ])('handler %s → %s', (handler, program) => {
    expect(mapHandlerProgram(handler)).toBe(program);
  });
});

describe('stored desktop settings', () => {
  it('missing fields come from the defaults', () => {
    localStorage.setItem('plenx-desktop-settings', JSON.stringify({ defaultFileHandler: 'firefox' }));
    expect(getDesktopSettings()).toEqual({
      defaultFileHandler: 'firefox',
      customDefaultPath: '',
      fileTypeOverrides: [],
    });
  });

  it.each(['{broken', '"text"', 'null', '[]'])('unreadable %j counts as absent', (text) => {
    localStorage.setItem('plenx-desktop-settings', text);
    expect(getDesktopSettings()).toEqual({
      defaultFileHandler: 'system',
      customDefaultPath: '',
      fileTypeOverrides: [],
    });
  });
});
