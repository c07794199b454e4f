// Files a client uploads before it sends or stores a message: posted as a multipart form to
// "/Session/<id>/UPLOAD/<upload id>" and named by that id in the message's "EMail" element.
// They belong to the session that uploaded them and end with it. Also where the "EMail"
// writer finds the content of parts that refer to uploads or to stored messages.

import type { Account, AccountStore, Session } from '../store';
import { existing, locate, requireRights } from '../files/tree';
import type { MailService } from './model';
import { openFoldersOf } from './model';
import { findPart } from './render';
import { guessContentType, parseParameterised } from './mime';
import type { PartContent, PartSource } from './compose';
import { ProtocolError } from '../protocol';

export interface Upload {
  filename: string;
  type: string;
  data: Buffer;
}

const uploads = new WeakMap<Session, Map<string, Upload>>();

export function uploadsOf(session: Session): Map<string, Upload> {
  let map = uploads.get(session);
  if (!map) uploads.set(session, (map = new Map()));
  return map;
}

/** The "fileData" field of a multipart form, or undefined when the form has none. */
export function readUploadForm(contentType: string | undefined, body: Buffer): Upload | undefined {
  const boundary = parseParameterised(contentType ?? '').params['boundary'];
  if (!boundary) return undefined;
  const delimiter = Buffer.from(`--${boundary}`);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') return undefined;
    const next = body.indexOf(delimiter, start);
    if (next < 0) return undefined;
    const part = body.subarray(start, next);
    const headerEnd = part.indexOf('\r\n\r\n');
    if (headerEnd >= 0) {
      const headers = part.subarray(0, headerEnd).toString('utf8');
      const disposition = /^content-disposition:(.*)$/im.exec(headers)?.[1] ?? '';
      const params = parseParameterised(disposition.trim()).params;
      if (params['name'] === 'fileData') {
        // The content ends before the line break that precedes the next delimiter.
        const data = part.subarray(headerEnd + 4, part.length - 2);
        const type = /^content-type:(.*)$/im.exec(headers)?.[1]?.trim() || 'application/octet-stream';
        return { filename: params['filename'] ?? 'file', type, data: Buffer.from(data) };
      }
    }
    at = next;
  }
  return undefined;
}

/** Where a session's "EMail" element takes the content of the parts that only name it. */
export function partSourceFor(
  who: { session: Session; account: Account; store: AccountStore },
  service: MailService,
): PartSource {
  const { session } = who;
  return {
    storage: (path): PartContent => {
      const location = locate(who, path.startsWith('~') || path.startsWith('/') ? path : `/${path}`);
      requireRights(who, location, 'read');
      const node = existing(location);
      if (node.kind !== 'file') throw new ProtocolError(`Not a file: ${path}`);
      return {
        type: node.mimeType || guessContentType(node.name),
        filename: node.name,
        data: Buffer.from(node.content),
      };
    },
    upload: (id) => uploadsOf(session).get(id),
    stored: (folder, uid, partId): PartContent | undefined => {
      const open = openFoldersOf(session).get(folder);
      const message =
        open && service.live(open) ? open.mailbox.messages.find((m) => m.uid === uid) : undefined;
      if (!message) return undefined;
      if (!partId) return { type: 'message/rfc822', filename: undefined, data: Buffer.from(message.raw) };
      const part = findPart(message.parsed, partId);
      if (!part) return undefined;
      return {
        type: `${part.type}/${part.subtype}`,
        filename: part.dispositionParams['filename'] ?? part.params['name'],
        data: Buffer.from(part.body),
      };
    },
  };
}
