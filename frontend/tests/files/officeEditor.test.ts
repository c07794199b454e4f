// Office editing's pure rules: the editor's address, the names of temporary copies and Save As
// targets, the file picker's answer, which bridge addresses may receive a password, the
// deployment settings, and the log line format.

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  OFFICE_SETTINGS_KEY,
  SAVE_TIMEOUT_MS,
  DEFAULT_WOPI_SOURCE_BASE,
  checkBridgeAddress,
  getOfficeSettings,
  officeLog,
  wopiEditorAddresses,
} from '../../src/services/officeBridge';
import {
  filePickerResult,
  folderOf,
  nameExtension,
  saveAsTargetPath,
  tempCopyPath,
} from '../../src/services/officePaths';

describe('the editor address', () => {
  const parts = {
    collaboraUrl: 'https://office.example.com/',
    wopiSourceBase: 'http://bridge:8200/wopi/files',
    token: 't&k=1',
  };

  it('puts the percent-encoded path into WOPISrc and encodes WOPISrc and the token again', () => {
    const { wopiSrc, collaboraEditorUrl } = wopiEditorAddresses(
      parts,
      'private/$CollaboraTemp/1_a b&c.docx',
      false,
    );
    expect(wopiSrc).toBe('http://bridge:8200/wopi/files/private%2F%24CollaboraTemp%2F1_a%20b%26c.docx');
    expect(collaboraEditorUrl).toBe(
      'https://office.example.com/browser/dist/cool.html?WOPISrc=' +
        encodeURIComponent(wopiSrc) +
        '&access_token=t%26k%3D1&permission=edit&lang=en',
    );
    const query = new URL(collaboraEditorUrl).searchParams;
    expect(query.get('WOPISrc')).toBe(wopiSrc);
    expect(query.get('access_token')).toBe('t&k=1');
  });

  it('asks for a read-only editor for attachments', () => {
    expect(wopiEditorAddresses(parts, 'x.docx', true).collaboraEditorUrl).toContain('&permission=readonly&');
  });
});

describe('storage paths', () => {
  it.each([
    ['report.docx', '.docx'],
    ['archive.tar.xlsx', '.xlsx'],
    ['.hidden', ''],
    ['noext', ''],
  ])('takes the extension of %s as %j', (name, extension) => {
    expect(nameExtension(name)).toBe(extension);
  });

  it.each([
    ['/Docs/copy', '.docx', 'Docs/copy.docx'],
    ['/Docs/copy.DOCX', '.docx', 'Docs/copy.DOCX'],
    ['/copy.docx', '.docx', 'copy.docx'],
    ['/Docs/copy.odt', '.docx', 'Docs/copy.odt.docx'],
    ['/Docs/plain', '', 'Docs/plain'],
  ])('saves %s (extension %j) as %s', (fullPath, extension, target) => {
    expect(saveAsTargetPath(fullPath, extension)).toBe(target);
  });

  it('keeps temporary copies in the hidden folder, named by time', () => {
    expect(tempCopyPath('a.docx', 1700000000000)).toBe('private/$CollaboraTemp/1700000000000_a.docx');
  });

  it.each([
    ['/Docs/a.docx', '/Docs'],
    ['/a.docx', '/'],
    ['a.docx', '/'],
    ['/A/B/c.odt', '/A/B'],
  ])('finds the folder of %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });

  it.each([
    ['/', '  report.docx ', { folder: '/', filename: 'report.docx', fullPath: '/report.docx' }],
    ['/Docs', 'r.docx', { folder: '/Docs', filename: 'r.docx', fullPath: '/Docs/r.docx' }],
    ['/Docs', '   ', null],
  ])('answers the picker for %s and %j', (folder, name, result) => {
    expect(filePickerResult(folder, name)).toEqual(result);
  });
});

describe('the bridge address a password may go to', () => {
  it.each([
    'https://bridge.example.com',
    'http://127.0.0.1:8200',
    'http://localhost:8200',
    'http://[::1]:8200',
  ])('accepts %s', (address) => {
    expect(() => checkBridgeAddress(address)).not.toThrow();
  });

  it.each([
    ['http://bridge.example.com:8200', /must use https/],
    ['http://10.0.0.5', /must use https/],
    ['ftp://bridge.example.com', /must be an https address/],
    ['bridge', /not a web address/],
  ])('refuses %s', (address, error) => {
    expect(() => checkBridgeAddress(address)).toThrow(error);
  });
});

describe('the deployment settings', () => {
  afterEach(() => localStorage.removeItem(OFFICE_SETTINGS_KEY));

  it.each([
    ['nothing stored', null, { wopiSourceBase: DEFAULT_WOPI_SOURCE_BASE, saveTimeoutMs: SAVE_TIMEOUT_MS }],
    [
      'both stored',
      JSON.stringify({ wopiSourceBase: 'https://bridge.example.com/wopi/files/', saveTimeoutMs: 1500 }),
      { wopiSourceBase: 'https://bridge.example.com/wopi/files', saveTimeoutMs: 1500 },
    ],
    [
      'unusable values',
      JSON.stringify({ wopiSourceBase: 'javascript:alert(1)', saveTimeoutMs: 0 }),
      { wopiSourceBase: DEFAULT_WOPI_SOURCE_BASE, saveTimeoutMs: SAVE_TIMEOUT_MS },
    ],
    [
      'unreadable text',
      '{not json',
      { wopiSourceBase: DEFAULT_WOPI_SOURCE_BASE, saveTimeoutMs: SAVE_TIMEOUT_MS },
    ],
  ])('reads %s', (_, stored, settings) => {
    if (stored !== null) localStorage.setItem(OFFICE_SETTINGS_KEY, stored);
    expect(getOfficeSettings()).toEqual(settings);
  });
});

describe('log lines', () => {
  it('carry the tag, the editor id cut to eight characters and the level', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    officeLog('INFO', 'Editor opened', 'cs-1700000000000-abcdefghi');
    officeLog('ERROR', 'Bridge registration failed: HTTP 401');
    expect(log).toHaveBeenCalledWith('[Collabora] [cs-17000] [INFO] Editor opened');
    expect(error).toHaveBeenCalledWith('[Collabora] [ERROR] Bridge registration failed: HTTP 401');
    log.mockRestore();
    error.mockRestore();
  });
});
