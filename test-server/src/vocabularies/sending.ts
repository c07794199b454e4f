// What sending needs besides the message requests: the session's uploads, files posted before
// a message that names them is sent or stored, and unlocking the S/MIME key for signing.

import { ProtocolError } from '../protocol';
import { registerHandler, registerRoute } from '../routes';
import { unlockSmime } from '../mail/smime';
import { readUploadForm, uploadsOf } from '../mail/uploads';

registerHandler('SMIMEUnlock', (ctx) => {
  if (!unlockSmime(ctx.session, ctx.account, ctx.element.attr('password') ?? ''))
    throw new ProtocolError('Wrong password');
});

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
