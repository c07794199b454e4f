// Storage paths of office editing: the temporary copies and the targets of "Save As".

/** The folder of the user's storage that holds the copies being edited. */
export const OFFICE_TEMP_FOLDER = 'private/$CollaboraTemp';

/** The extension of a name with its dot (".docx"), from the last "." unless that is the first character. */
export function nameExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot) : '';
}

export function lastSegment(path: string): string {
  return (
    path
      .split('/')
      .filter((segment) => segment !== '')
      .at(-1) ?? ''
  );
}

/** The folder of a path, "/" at the top. */
export function folderOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut > 0 ? trimmed.slice(0, cut) : '/';
}

export function withoutLeadingSlash(path: string): string {
  return path.replace(/^\/+/, '');
}

/** A new temporary copy's path for a file name; the time keeps copies of one name apart. */
export function tempCopyPath(fileName: string, now = Date.now()): string {
  return `${OFFICE_TEMP_FOLDER}/${now}_${fileName}`;
}

/**
 * Where "Save As" writes: the chosen full path, with the document's extension appended when
 * the name does not already end with it (letter case ignored), without a leading "/".
 */
export function saveAsTargetPath(fullPath: string, extension: string): string {
  const named =
    extension && !fullPath.toLowerCase().endsWith(extension.toLowerCase()) ? fullPath + extension : fullPath;
  return withoutLeadingSlash(named);
}

export interface FilePickerResult {
  folder: string;
  filename: string;
  fullPath: string;
}

/** The file picker's answer for a folder and a typed name; null for a blank name. */
export function filePickerResult(folder: string, name: string): FilePickerResult | null {
  const filename = name.trim();
  if (!filename) return null;
  return { folder, filename, fullPath: folder === '/' ? '/' + filename : folder + '/' + filename };
}
