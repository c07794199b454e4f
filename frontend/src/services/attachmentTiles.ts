// The attachment tiles that take the reading pane during an attachment search: one tile per
// attachment of the messages found, from the attachments the search listed or, when it listed
// none, from the message's structure read from the server. The search's filters (extensions,
// and the file names whose content matched) decide which attachments become tiles.

import type { SearchResult } from '../engine';
import type { TELVOElement } from '../session';
import { getErrorMessage } from '../utils/errors';
import { getFileExtension } from './fileTypes';
import { readMessageStructure } from './mailService';

export interface AttachmentTile {
  /** UID, "-", part id. */
  id: string;
  filename: string;
  extension: string;
  size: number;
  partId: string;
  contentType: string;
  mailbox: string;
  uid: string;
  from: string;
  to: string;
  subject: string;
  date: Date | string | null;
  /** The message is in a mailbox of sent messages or drafts. */
  isSent: boolean;
}

export interface TileFilters {
  /** Lower-case extensions; empty passes every file. */
  extensions: readonly string[];
  /** Per mailbox, ":" and UID, the file names whose content matched; empty passes every file. */
  contentMatches: Readonly<Record<string, readonly string[]>>;
}

/** An attachment found in a message's structure. */
export interface StructureAttachment {
  partId: string;
  filename: string;
  size: number;
  contentType: string;
}

const text = (element: TELVOElement, name: string): string => {
  const value = element[name];
  return typeof value === 'string' ? value : '';
};

const FILE_NAME_ATTRIBUTES = ['Disposition-filename', 'Type-name', 'filename', 'name'];

/** Every attachment of a message's structure, depth first. */
export function structureAttachments(elements: readonly TELVOElement[]): StructureAttachment[] {
  const out: StructureAttachment[] = [];
  const walk = (element: TELVOElement) => {
    if (element._tagName === 'MIME') {
      const type = text(element, 'type').toLowerCase();
      const subtype = text(element, 'subtype').toLowerCase();
      const disposition = text(element, 'disposition').toLowerCase();
      const filename = FILE_NAME_ATTRIBUTES.map((n) => text(element, n)).find((n) => n !== '') ?? '';
      const isAttachment =
        filename !== '' &&
        (disposition === 'attachment' ||
          (disposition === 'inline' && type !== 'text') ||
          (type !== 'multipart' && !(type === 'text' && (subtype === 'html' || subtype === 'plain'))));
      if (isAttachment) {
        out.push({
          partId: text(element, 'partID') || text(element, 'partId'),
          filename,
          size: Number(text(element, 'estimatedSize') || text(element, 'size')) || 0,
          contentType: `${text(element, 'type')}/${text(element, 'subtype') || 'octet-stream'}`,
        });
      }
    }
    for (const child of element._children ?? []) walk(child);
  };
  elements.forEach(walk);
  return out;
}

function passes(filename: string, key: string, filters: TileFilters): boolean {
  if (filters.extensions.length > 0 && !filters.extensions.includes(getFileExtension(filename))) return false;
  const matches = filters.contentMatches[key];
  return (
    Object.keys(filters.contentMatches).length === 0 || matches === undefined || matches.includes(filename)
  );
}

function filtering(filters: TileFilters): boolean {
  return filters.extensions.length > 0 || Object.keys(filters.contentMatches).length > 0;
}

function tileOf(hit: SearchResult, part: StructureAttachment): AttachmentTile {
  return {
    id: `${hit.uid}-${part.partId}`,
    filename: part.filename,
    extension: getFileExtension(part.filename),
    size: part.size,
    partId: part.partId,
    contentType: part.contentType,
    mailbox: hit.mailbox,
    uid: String(hit.uid),
    from: hit.from,
    to: hit.to,
    subject: hit.subject,
    date: hit.date,
    isSent: /sent|drafts/.test(hit.mailbox.toLowerCase()),
  };
}

async function partsOf(hit: SearchResult): Promise<StructureAttachment[]> {
  try {
    return structureAttachments(await readMessageStructure(hit.mailbox, String(hit.uid)));
  } catch (failure) {
    console.warn(
      '[AttachmentTiles] Reading',
      `${hit.mailbox}:${hit.uid}`,
      'failed:',
      getErrorMessage(failure),
    );
    return [];
  }
}

/** How many structures are read from the server at once. */
const STRUCTURE_READS_AT_ONCE = 4;

/** `work` for every item, a few at a time; the answers in the items' order. */
async function inTurns<T, R>(items: readonly T[], work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      out[at] = await work(items[at]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(STRUCTURE_READS_AT_ONCE, items.length) }, worker));
  return out;
}

/** The tiles of a search's results, in the results' order. */
export async function buildAttachmentTiles(
  results: readonly SearchResult[],
  filters: TileFilters,
): Promise<AttachmentTile[]> {
  const perHit = await inTurns(results, async (hit) => {
    const key = `${hit.mailbox}:${hit.uid}`;
    if (hit.attachments && hit.attachments.length > 0) {
      return hit.attachments
        .filter((a) => passes(a.filename, key, filters))
        .map((a) =>
          tileOf(hit, {
            partId: a.partId,
            filename: a.filename,
            size: a.size,
            contentType: a.contentType ?? '',
          }),
        );
    }
    const tiles = (await partsOf(hit))
      .filter((p) => passes(p.filename, key, filters))
      .map((p) => tileOf(hit, p));
    if (tiles.length === 0 && !filtering(filters)) {
      tiles.push(tileOf(hit, { partId: '1', filename: 'Attachment', size: 0, contentType: '' }));
    }
    return tiles;
  });
  return perHit.flat();
}

/** The person a tile shows: the display name before "<", else the part of the address before "@". */
export function tilePerson(address: string): string {
  const lt = address.indexOf('<');
  const name = (lt > 0 ? address.slice(0, lt) : '').trim().replace(/^"|"$/g, '');
  if (name !== '') return name;
  const bare = (lt >= 0 ? address.slice(lt + 1).replace(/>.*$/, '') : address).trim();
  const at = bare.indexOf('@');
  return at > 0 ? bare.slice(0, at) : bare;
}
