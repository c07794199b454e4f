// The S/MIME key of a session: locked until the client unlocks it with the storage password
// (seeded as the account's `smimePassword` data; the sign-in password when none is seeded).
// Messages to sign or encrypt are refused while it is locked, as the groupware server does.

import { ProtocolError } from '../protocol';
import type { Account, Session } from '../store';
import type { RequestElement } from '../xml';

const unlocked = new WeakSet<Session>();

export function unlockSmime(session: Session, account: Account, password: string): boolean {
  const data = account.data as Record<string, unknown>;
  const expected = typeof data.smimePassword === 'string' ? data.smimePassword : account.password;
  if (password !== expected) return false;
  unlocked.add(session);
  return true;
}

/** Refuses a message that asks for signing or encryption while the session's key is locked. */
export function requireKeyFor(session: Session, email: RequestElement): void {
  const inner = email.children.find((c) => c.name === 'EMail');
  const wants = [email, inner].some((e) => e && (e.attr('sign') === 'yes' || e.attr('encrypt') === 'yes'));
  if (wants && !unlocked.has(session)) throw new ProtocolError('Error: no active private key');
}
