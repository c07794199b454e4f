// What the interface knows about a file from its name or its media type: which extensions the
// office editor, the web view and the image viewers take, the extension a media type stands
// for, and the colours of the file-type icon. Every view that shows files asks here, so a
// file looks and opens the same wherever it is listed.

/** The lower-cased text after the last "." of the name; "" when there is none. */
export function getFileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const OFFICE_EXTENSIONS = new Set([
  'doc', 'docx', 'docm', 'dot', 'dotm', 'dotx', 'odt', 'rtf',
  'xls', 'xlsx', 'xlsm', 'xlt', 'xltm', 'xltx', 'ods', 'csv',
  'ppt', 'pptx', 'pptm', 'pot', 'potm', 'potx', 'odp',
]); // prettier-ignore

const VIEWABLE_EXTENSIONS = new Set([
  'jpg', 'jpeg', 'png', 'gif', 'webp', 'svg', 'bmp', 'pdf',
  'txt', 'html', 'htm', 'css', 'js', 'json', 'xml',
]); // prettier-ignore

const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'svg', 'bmp', 'ico', 'tiff', 'tif']);

export function isOfficeFile(name: string): boolean {
  return OFFICE_EXTENSIONS.has(getFileExtension(name));
}

/** Files the web view shows by itself. */
export function isViewableFile(name: string): boolean {
  return VIEWABLE_EXTENSIONS.has(getFileExtension(name));
}

export function isImageFile(name: string): boolean {
  return IMAGE_EXTENSIONS.has(getFileExtension(name));
}

const EXTENSION_BY_MIME_TYPE: Record<string, string> = {
  'application/pdf': 'pdf',
  'application/msword': 'doc',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'docx',
  'application/vnd.ms-excel': 'xls',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'xlsx',
  'application/vnd.ms-powerpoint': 'ppt',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'pptx',
  'application/zip': 'zip',
  'application/x-rar-compressed': 'rar',
  'application/x-7z-compressed': '7z',
  'application/gzip': 'gz',
  'text/plain': 'txt',
  'text/html': 'html',
  'text/css': 'css',
  'text/javascript': 'js',
  'application/javascript': 'js',
  'application/json': 'json',
  'application/xml': 'xml',
  'text/xml': 'xml',
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/ogg': 'ogg',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/x-msvideo': 'avi',
  'message/rfc822': 'eml',
};

/** The extension a media type stands for; "" for a type the table does not know. */
export function getExtensionForMimeType(mimeType: string): string {
  return Object.hasOwn(EXTENSION_BY_MIME_TYPE, mimeType) ? EXTENSION_BY_MIME_TYPE[mimeType]! : '';
}

/** The colours of a file-type icon: page body, folded corner, label band (lightest first). */
export type FileTypeColors = readonly [body: string, corner: string, band: string];

export const UNKNOWN_FILE_COLORS: FileTypeColors = ['#9E9E9E', '#8E8E8E', '#7E7E7E'];
export const FOLDER_COLORS: FileTypeColors = ['#FFF8E1', '#FFE082', '#FFA000'];

// Families share one look, so a user tells a spreadsheet from a text document at a glance
// whatever program made it.
const COLOR_FAMILIES: Array<[FileTypeColors, string[]]> = [
  [
    ['#4A90D9', '#3B7CC0', '#2D68A8'],
    ['doc', 'docx', 'docm', 'dot', 'dotx', 'dotm', 'odt'],
  ],
  [['#64B5F6', '#42A5F5', '#1E88E5'], ['rtf']],
  [
    ['#4CAF50', '#43A047', '#388E3C'],
    ['xls', 'xlsx', 'xlsm', 'xlt', 'xltx', 'xltm', 'ods'],
  ],
  [['#81C784', '#66BB6A', '#4CAF50'], ['csv']],
  [
    ['#FF9800', '#FB8C00', '#F57C00'],
    ['ppt', 'pptx', 'pptm', 'pot', 'potx', 'potm', 'odp'],
  ],
  [['#FF6B6B', '#E05252', '#CC4444'], ['pdf']],
  [
    ['#BA68C8', '#AB47BC', '#9C27B0'],
    ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif'],
  ],
  [
    ['#A1887F', '#8D6E63', '#795548'],
    ['zip', 'rar', '7z', 'tar', 'gz', 'gzip', 'bz2', 'xz'],
  ],
  [
    ['#F06292', '#EC407A', '#E91E63'],
    ['mp3', 'wav', 'ogg', 'flac', 'aac', 'wma', 'm4a'],
  ],
  [
    ['#9575CD', '#7E57C2', '#673AB7'],
    ['mp4', 'avi', 'mkv', 'mov', 'wmv', 'flv', 'webm', 'mpeg', 'mpg'],
  ],
  [['#90A4AE', '#78909C', '#607D8B'], ['txt']],
  [
    ['#FF8A65', '#FF7043', '#F4511E'],
    ['html', 'htm'],
  ],
  [
    ['#4DB6AC', '#26A69A', '#00897B'],
    [
      'css',
      'js',
      'ts',
      'json',
      'xml',
      'xsl',
      'py',
      'java',
      'c',
      'cpp',
      'h',
      'hpp',
      'sql',
      'sh',
      'bat',
      'ps1',
      'rb',
      'php',
      'go',
      'rs',
      'swift',
      'kt',
    ],
  ],
  [
    ['#4DD0E1', '#26C6DA', '#00ACC1'],
    ['eml', 'msg'],
  ],
  [
    ['#7986CB', '#5C6BC0', '#3F51B5'],
    ['exe', 'dmg', 'iso', 'apk', 'ipa'],
  ],
];

const COLORS_BY_EXTENSION = new Map<string, FileTypeColors>(
  COLOR_FAMILIES.flatMap(([colors, extensions]) => extensions.map((ext) => [ext, colors] as const)),
);

/** The icon colours of a file: by the extension of its name, or of its media type when the name has none. */
export function getFileTypeColors(name: string, mimeType?: string): FileTypeColors {
  const extension = getFileExtension(name) || (mimeType ? getExtensionForMimeType(mimeType) : '');
  return COLORS_BY_EXTENSION.get(extension) ?? UNKNOWN_FILE_COLORS;
}
