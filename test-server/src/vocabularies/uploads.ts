// Uploads of a session: files posted before a message that names them is sent or stored.

import { registerRoute } from '../routes';
import { readUploadForm, uploadsOf } from '../mail/uploads';

registerRoute(
  'POST',
  /^\/Session\/([^/]+)\/UPLOAD\/(\d+)$/,
  ({ match, store, req, bytes }) => {
    const session = store.getSession(match[1]!);
    if (!session) return { status: 404, body: 'Unknown session' };
    const upload = readUploadForm(req.headers['content-type'], bytes);
    if (!upload) return { status: 400, body: 'No fileData field' };
    uploadsOf(session).set(match[2]!, upload);
    return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: 'OK' };
  },
  { session: true },
);
