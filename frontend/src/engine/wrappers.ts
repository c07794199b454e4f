// One wrapper per engine export the interface uses. A wrapper writes JSON arguments from values,
// calls the export synchronously and turns JSON results back into values; it catches nothing,
// so a failing engine call or an unparsable result reaches the caller.
import { getEngine } from './loader';
import type { DateParts, RightsPreset, TELVOElement } from './types';

/** Parses a JSON result; the text "null" becomes null. */
function parseJson<T>(text: string): T | null {
  return JSON.parse(text) as T | null;
}

/**
 * A record's `date` text becomes a date-time value; an empty text becomes the current time. A
 * record without a string `date` is left as it is.
 */
export function reviveEmailDate<T extends object>(record: T | null | undefined): T | null | undefined {
  if (record && typeof (record as { date?: unknown }).date === 'string') {
    const text = (record as { date: string }).date;
    (record as { date: unknown }).date = text === '' ? new Date() : new Date(text);
  }
  return record;
}

let summaryErrorLogged = false;

/**
 * Reads the answer of the message-summary parser: "null" and the reading-failure object (a text
 * holding the key `"_error"`) both give undefined, and only the first failure of a run is logged,
 * so one unreadable item never stops a folder listing.
 */
export function summaryFromText<T extends object>(text: string): T | undefined {
  if (text === 'null') return undefined;
  if (text.includes('"_error"')) {
    if (!summaryErrorLogged) {
      summaryErrorLogged = true;
      console.error('[Engine] parseEmailSummary failed:', text);
    }
    return undefined;
  }
  return reviveEmailDate(JSON.parse(text) as T) ?? undefined;
}

export function serializeXmlNode(element: TELVOElement): string {
  return getEngine().serializeXmlNode(JSON.stringify(element));
}

export function findNode(element: TELVOElement, tagName: string): TELVOElement | null {
  return parseJson<TELVOElement>(getEngine().findNode(JSON.stringify(element), tagName));
}

export function parseTELVODate(date: string): DateParts {
  return JSON.parse(getEngine().parseTELVODate(date)) as DateParts;
}

export function formatTELVODate(
  year: number,
  month: number,
  day: number,
  hour: number,
  minute: number,
  second: number,
): string {
  return getEngine().formatTELVODate(year, month, day, hour, minute, second);
}

export function escapeXml(text: string): string {
  return getEngine().escapeXml(text);
}

export function getOwnerFromPath(path: string): string | null {
  const owner = getEngine().getOwnerFromPath(path);
  return owner === '' ? null : owner;
}

export function formatRights(rights: string): string {
  return getEngine().formatRights(rights);
}

export function getPresetFromRights(rights: string): RightsPreset {
  return getEngine().getPresetFromRights(rights) as RightsPreset;
}

export function getRightsFromPreset(preset: string): string {
  return getEngine().getRightsFromPreset(preset);
}

export function verifyTotpCode(secret: string, code: string, window: number): boolean {
  return getEngine().verifyTotpCode(secret, code, window);
}
