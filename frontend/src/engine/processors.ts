// Wrappers of the response processors. A processor takes the reply's element list as JSON text
// (callers write an empty list when the reply has no data) and answers JSON text, which callers
// parse themselves; processFallbackEmail, processNoteUid, processSkinFileRead and processTotpSetup
// answer plain text instead ("" when nothing was found). So the wrappers pass text both ways.
import { getEngine } from './loader';

export function processPrefsResponse(elements: string): string {
  return getEngine().processPrefsResponse(elements);
}

/** Takes one JSON object {directoryBooks, enableDomainBooks}, not an element list. */
export function processDirectoryBooks(value: string): string {
  return getEngine().processDirectoryBooks(value);
}

export function processFileList(elements: string): string {
  return getEngine().processFileList(elements);
}

export function processListFiles(elements: string): string {
  return getEngine().processListFiles(elements);
}

export function processFileRead(elements: string): string {
  return getEngine().processFileRead(elements);
}

export function processSkinFileRead(elements: string): string {
  return getEngine().processSkinFileRead(elements);
}

export function processFetchItemAttributes(elements: string): string {
  return getEngine().processFetchItemAttributes(elements);
}

// The files service reads the share dialog's attributes through this one.
export function processFileAttributes(elements: string): string {
  return getEngine().processFileAttributes(elements);
}

export function processACLList(elements: string): string {
  return getEngine().processACLList(elements);
}

export function processSharedFolders(elements: string): string {
  return getEngine().processSharedFolders(elements);
}

export function processMailboxNames(elements: string): string {
  return getEngine().processMailboxNames(elements);
}

export function processRosterList(elements: string): string {
  return getEngine().processRosterList(elements);
}

export function processNoteFolders(elements: string): string {
  return getEngine().processNoteFolders(elements);
}

export function processNoteList(elements: string): string {
  return getEngine().processNoteList(elements);
}

export function processNoteUid(elements: string): string {
  return getEngine().processNoteUid(elements);
}

export function processTwoFactorInfo(elements: string): string {
  return getEngine().processTwoFactorInfo(elements);
}

export function processTotpSetup(elements: string): string {
  return getEngine().processTotpSetup(elements);
}

export function processSMIMECert(elements: string): string {
  return getEngine().processSMIMECert(elements);
}

export function processFallbackEmail(elements: string): string {
  return getEngine().processFallbackEmail(elements);
}

export function processHttpCallResponse(elements: string): string {
  return getEngine().processHttpCallResponse(elements);
}

/** Takes one element as JSON text, not a list. */
export function processFolderReportItem(element: string): string {
  return getEngine().processFolderReportItem(element);
}

export function processFolderSyncResponse(elements: string): string {
  return getEngine().processFolderSyncResponse(elements);
}
