// Sign-in and password recovery at /TELVOLogin/ (any letter case, with or without the slash).

import { registerRoute } from '../routes';
import { telvoAnswer } from '../reply';
import { xmlElement } from '../xml';

const LOGIN_PATH = /^\/telvologin\/?$/i;

registerRoute(
  'GET',
  LOGIN_PATH,
  ({ query, store }) => {
    const account = store.authenticate(query.get('userName') ?? '', query.get('password') ?? '');
    if (!account)
      return telvoAnswer(200, xmlElement('response', { errorText: 'Invalid user name or password' }));
    const session = store.createSession(account);
    let body = xmlElement('session', {
      urlID: session.urlID,
      userName: account.userName,
      realName: account.realName,
      x2auth: account.secondFactor ? '1' : undefined,
      changePassword: account.changePassword ? '1' : undefined,
    });
    if (account.secondFactor) {
      body += xmlElement('x2auth', {}, [
        xmlElement('subKey', { key: 'totp' }, [
          xmlElement('subKey', { key: 'humanTag' }, 'TOTP'),
          xmlElement('subKey', { key: 'humanName' }, 'Authenticator app'),
        ]),
      ]);
    }
    return telvoAnswer(200, body);
  },
  { kind: 'login' },
);

registerRoute(
  'POST',
  LOGIN_PATH,
  ({ root, store }) => {
    const el = root?.children.find((c) => c.name === 'recoverPassword');
    const id = el?.attr('id') ?? '0';
    if (!el) return telvoAnswer(200, xmlElement('response', { id, errorText: 'Unknown request' }));
    const userName = el.attr('userName') ?? '';
    const domain = el.attr('domain') ?? '';
    const account = store.getAccount(userName) ?? store.getAccount(userName.split('@')[0] ?? '');
    store.recoveries.push({ userName, domain, sentTo: account?.recoveryEmail });
    // The same refusal whether or not the account exists, so it cannot be probed for names.
    return telvoAnswer(
      200,
      account?.recoveryEmail
        ? xmlElement('response', { id })
        : xmlElement('response', { id, errorText: 'Password recovery is not available for this account' }),
    );
  },
  { kind: 'recover', xml: true },
);
