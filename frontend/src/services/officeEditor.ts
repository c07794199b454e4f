// Online editing of office documents through the WOPI bridge.
//
// Placeholder: the office-document work replaces these bodies. Until then nothing is kept,
// in particular not the password handed over at sign-in.

export function setOfficeCredentials(_userName: string, _password: string): void {}

export async function unregisterOfficeBridge(): Promise<void> {}
