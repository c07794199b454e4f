// Files the server offers for download under the session ("/Session/<id>/DOWNLOAD/private/…"):
// in the desktop shell through its native download command (the web view's own requests
// would not carry the session's cookie there), in a browser as a plain GET.

import { base64ToBytes, getTELVOClient, getTransport, isSorviApp, sorviInvoke } from '../session';

/** The session's private download folder, "/Session/<id>/DOWNLOAD/private/". */
export function privateDownloadPath(): string {
  return `/Session/${encodeURIComponent(getTELVOClient().getSessionId())}/DOWNLOAD/private/`;
}

/**
 * The path of a file the server names inside the private download folder. The name is the
 * server's: one that could reach another folder ("..", a "/" or "\", an absolute path) is
 * refused rather than followed.
 */
export function privateFilePath(name: string): string {
  if (name === '' || name === '.' || name === '..' || /[/\\]/.test(name) || /^[A-Za-z]:/.test(name)) {
    throw new Error(`Refused download file name ${JSON.stringify(name)}`);
  }
  return privateDownloadPath() + encodeURIComponent(name);
}

/** The bytes at a session path; fails with the HTTP status or the shell's error. */
export async function downloadSessionFile(path: string): Promise<Uint8Array> {
  if (isSorviApp()) {
    const url = getTELVOClient().serverAddress(path);
    const base64 = await sorviInvoke<string>('download_file_base64', { url });
    if (typeof base64 !== 'string' || base64 === '') throw new Error('Download failed: empty answer');
    return base64ToBytes(base64);
  }
  const response = await getTransport().request({ method: 'GET', path });
  if (!response.ok) throw new Error(`Download failed: HTTP ${response.status}`);
  return response.bytes();
}
