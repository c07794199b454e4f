// Password recovery from the sign-in page: asks the server, outside any session, to mail the
// account's recovery address a reset link.

import { buildRequest, readReply, replyErrors } from '../session';

export type RecoveryOutcome = { ok: true } | { ok: false; message?: string };

/** The mail domain of the account: from the name when it has one, else the server's host. */
export function recoveryDomain(userName: string, serverUrl: string): string {
  const at = userName.lastIndexOf('@');
  if (at >= 0) return userName.slice(at + 1);
  try {
    return new URL(serverUrl).hostname;
  } catch {
    return '';
  }
}

/** The request, with its attributes in single quotes as the server's sign-in page writes them. */
export function recoveryRequestBody(domain: string, userName: string): string {
  return buildRequest('recoverPassword', { id: '0', domain, userName }, { quote: "'" });
}

/**
 * Sends the request straight from the page, never through the relay. A refusal carries the
 * server's text; an answer that is no reply at all (an error status, no connection) is a
 * failure without one, so it is never mistaken for a sent link.
 */
export async function requestPasswordRecovery(serverUrl: string, userName: string): Promise<RecoveryOutcome> {
  const url = serverUrl.replace(/\/+$/, '') + '/telvoLogin/';
  const body = recoveryRequestBody(recoveryDomain(userName, serverUrl), userName);
  let ok: boolean;
  let text: string;
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'text/xml' }, body });
    ok = res.ok;
    text = await res.text();
  } catch {
    return { ok: false };
  }
  const root = readReply(text);
  const refusal = root ? replyErrors(root, 'anywhere')[0] : undefined;
  if (refusal !== undefined) return refusal ? { ok: false, message: refusal } : { ok: false };
  return ok ? { ok: true } : { ok: false };
}
