// Fetching one of the server's index databases and checking it before anything of it is kept:
// a file of fewer than 100 bytes, or one that does not begin with the SQLite header, counts as
// no database.

import { hasSqliteHeader } from './sqliteEngine';
import { downloadSessionFile, privateDownloadPath } from './sessionDownload';

const MIN_BYTES = 100;

export function indexFilePath(file: 'mail.db' | 'contacts.db'): string {
  return privateDownloadPath() + 'index/' + file;
}

/** The checked bytes of the index file; undefined (and logged) when there are none usable. */
export async function downloadIndexFile(
  file: 'mail.db' | 'contacts.db',
  tag: string,
): Promise<Uint8Array | undefined> {
  try {
    const bytes = await downloadSessionFile(indexFilePath(file));
    if (bytes.length < MIN_BYTES) {
      console.warn(`${tag} Downloaded file too small:`, bytes.length);
      return undefined;
    }
    if (!hasSqliteHeader(bytes)) {
      const header = String.fromCharCode(...bytes.subarray(0, 16)).replace(/[^\x20-\x7e]/g, '.');
      console.warn(`${tag} Not a SQLite database. Header:`, header);
      return undefined;
    }
    return bytes;
  } catch (failure) {
    console.warn(`${tag} Download failed:`, failure);
    return undefined;
  }
}
