// Files uploaded to a session: "/Session/<id>/UPLOAD/<uploadID>" takes a multipart form whose
// field "fileData" holds the file, and requests that name the upload id (storing it in the
// file storage, attaching it to a message) take it from here. Uploads live as long as their
// session.

import { ProtocolError } from '../protocol';
import { errorPage, jsonAnswer } from '../reply';
import { registerRoute } from '../routes';
import type { Session } from '../store';

export interface Upload {
  name: string;
  type: string;
  content: Buffer;
}

const uploads = new WeakMap<Session, Map<string, Upload>>();

function uploadsOf(session: Session): Map<string, Upload> {
  let map = uploads.get(session);
  if (!map) uploads.set(session, (map = new Map()));
  return map;
}

/** The upload a request names; a refusal when the session has none of that id. */
export function uploadOf(session: Session, uploadID: string | undefined): Upload {
  const upload = uploadID ? uploadsOf(session).get(uploadID) : undefined;
  if (!upload) throw new ProtocolError('Unknown upload: ' + (uploadID ?? ''));
  return upload;
}

registerRoute(
  'POST',
  /^\/Session\/([^/]+)\/UPLOAD\/([^/]+)$/,
  async ({ match, req, bytes, store }) => {
    const session = store.getSession(match[1]!);
    if (!session) return errorPage(404);
    let form: FormData;
    try {
      form = await new Request('http://upload.invalid/', {
        method: 'POST',
        headers: { 'content-type': req.headers['content-type'] ?? '' },
        body: new Uint8Array(bytes),
      }).formData();
    } catch {
      return errorPage(400);
    }
    const file = form.get('fileData');
    if (!file || typeof file === 'string') return errorPage(400);
    uploadsOf(session).set(match[2]!, {
      name: file.name,
      type: file.type,
      content: Buffer.from(await file.arrayBuffer()),
    });
    return jsonAnswer(200, { uploadID: match[2] });
  },
  { session: true },
);
