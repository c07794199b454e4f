// Online editing of office documents through the WOPI bridge.
//
// Placeholder: the office-document work replaces these bodies. Until then nothing is kept,
// in particular not the password handed over at sign-in, and office editing stays off.

export function setOfficeCredentials(_userName: string, _password: string): void {}

export async function unregisterOfficeBridge(): Promise<void> {}

export async function initOfficeEditor(): Promise<void> {}

export function isOfficeEditorAvailable(): boolean {
  return false;
}

export async function openFileInOfficeEditor(_path: string, _fileName?: string): Promise<string> {
  throw new Error('Office editing is not available yet');
}

/** Whether the office editor takes this file. */
export function isOfficeDocument(_fileName: string): boolean {
  return false;
}

export async function openAttachmentInOfficeEditor(
  _mailbox: string,
  _uid: number,
  _partId: string,
  _fileName: string,
): Promise<string> {
  throw new Error('Office editing is not available yet');
}
