// Which program opens a downloaded file: one default, and overrides per file extension.

import { errorText } from '../session/errors';

export type FileHandler = 'system' | 'chrome' | 'edge' | 'firefox' | 'custom';

export interface FileTypeOverride {
  extension: string;
  program: FileHandler;
  customPath: string;
}

export interface DesktopSettings {
  defaultFileHandler: FileHandler;
  customDefaultPath: string;
  fileTypeOverrides: FileTypeOverride[];
}

export const DESKTOP_SETTINGS_KEY = 'plenx-desktop-settings';

export function defaultDesktopSettings(): DesktopSettings {
  return { defaultFileHandler: 'system', customDefaultPath: '', fileTypeOverrides: [] };
}

/** The stored record laid field by field over the defaults; unreadable counts as absent. */
export function getDesktopSettings(): DesktopSettings {
  const defaults = defaultDesktopSettings();
  try {
    const text = localStorage.getItem(DESKTOP_SETTINGS_KEY);
    if (!text) return defaults;
    const stored: unknown = JSON.parse(text);
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return defaults;
    return { ...defaults, ...(stored as Partial<DesktopSettings>) };
  } catch (failure) {
    console.warn('[Desktop Settings] Failed to load settings:', errorText(failure));
    return defaults;
  }
}

export function saveDesktopSettings(settings: DesktopSettings): void {
  try {
    localStorage.setItem(DESKTOP_SETTINGS_KEY, JSON.stringify(settings));
    console.log('[Desktop Settings] Settings saved');
  } catch (failure) {
    console.error('[Desktop Settings] Failed to save settings:', errorText(failure));
  }
}

/** The program argument of the file-opening commands for a handler name. */
export function mapHandlerProgram(handler: string): string {
  switch (handler) {
    case 'chrome':
      return 'chrome';
    case 'edge':
      return 'msedge';
    case 'firefox':
      return 'firefox';
    default:
      return 'system';
  }
}

function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase();
}

/** The program that opens this file: its extension's override, else the default handler. */
export function getFileHandlerProgram(fileName: string): string {
  const settings = getDesktopSettings();
  const extension = extensionOf(fileName);
  const overrides = Array.isArray(settings.fileTypeOverrides) ? settings.fileTypeOverrides : [];
  const override = overrides.find(
    (o) => typeof o?.extension === 'string' && o.extension.toLowerCase() === extension,
  );
  if (override) {
    if (override.program === 'custom' && override.customPath) return override.customPath;
    return mapHandlerProgram(override.program);
  }
  if (settings.defaultFileHandler === 'custom' && settings.customDefaultPath) {
    return settings.customDefaultPath;
  }
  return mapHandlerProgram(settings.defaultFileHandler);
}
