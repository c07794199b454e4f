// The session vocabulary: keep-alive, session options, closing, second factor and one-time codes.

import { ProtocolError } from '../protocol';
import { registerHandler } from '../routes';
import { generateSecret, verifyTotp } from '../totp';
import { xmlElement } from '../xml';
import { otpauthQrPng } from '../totpQr';

registerHandler('noop', () => {}, { beforeSecondFactor: true });

registerHandler('setSessionOption', ({ element, session }) => {
  const name = element.attr('name');
  if (!name) throw new ProtocolError('Missing option name');
  session.options[name] = element.attr('value') ?? '';
});

registerHandler(
  'bye',
  ({ store, session, id }) => {
    store.endSession(session.urlID, 404);
    return xmlElement('bye', { id });
  },
  { beforeSecondFactor: true },
);

registerHandler(
  'x2AuthStart',
  ({ element, account, id }) => {
    const method = element.text.trim();
    if (method !== 'totp') throw new ProtocolError(`Unknown second-factor method: ${method}`);
    if (!account.totpSecret) throw new ProtocolError('TOTP is not initialized yet');
    return xmlElement('x2AuthStart', { id, user: '1' });
  },
  { beforeSecondFactor: true },
);

registerHandler(
  'x2AuthComplete',
  ({ element, account, session }) => {
    if (!account.totpSecret) throw new ProtocolError('TOTP is not initialized yet');
    if (!verifyTotp(account.totpSecret, element.text.trim())) {
      throw new ProtocolError('Invalid verification code');
    }
    session.confirmed = true;
  },
  { beforeSecondFactor: true },
);

registerHandler(
  'totpGenerateSecret',
  async ({ session, account, id }) => {
    const secret = generateSecret();
    session.pendingSecret = secret;
    const image = await otpauthQrPng(secret, account.userName);
    return xmlElement('totpGenerateSecret', { id, secret }, image.toString('base64'));
  },
  { beforeSecondFactor: true },
);

registerHandler(
  'totpSetSecret',
  ({ element, account, session }) => {
    const secret = element.attr('secret') ?? '';
    const code = element.attr('code') ?? '';
    if (!secret || secret !== session.pendingSecret) throw new ProtocolError('Unknown TOTP secret');
    if (!verifyTotp(secret, code)) throw new ProtocolError('Invalid TOTP code');
    account.totpSecret = secret;
    session.pendingSecret = undefined;
    // Activating a secret proves the second factor as well.
    session.confirmed = true;
  },
  { beforeSecondFactor: true },
);

registerHandler('totpResetSecret', ({ account }) => {
  account.totpSecret = undefined;
});

registerHandler(
  'totpGetStatus',
  ({ account, id }) => xmlElement('totpGetStatus', { id, ready: account.totpSecret ? 'true' : 'false' }),
  { beforeSecondFactor: true },
);
