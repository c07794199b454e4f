// Messages to sign or encrypt need the account's S/MIME key unlocked (the security vocabulary
// keeps the key and its lock); while it is locked they are refused, as the groupware server
// refuses them.

import { ProtocolError } from '../protocol';
import type { Account } from '../store';
import type { RequestElement } from '../xml';

function keyUnlocked(account: Account): boolean {
  return (account.data as { smime?: { unlocked?: boolean } }).smime?.unlocked === true;
}

/** Refuses a message that asks for signing or encryption while the account's key is locked. */
export function requireKeyFor(account: Account, email: RequestElement): void {
  const inner = email.children.find((c) => c.name === 'EMail');
  const wants = [email, inner].some((e) => e && (e.attr('sign') === 'yes' || e.attr('encrypt') === 'yes'));
  if (wants && !keyUnlocked(account)) throw new ProtocolError('Error: no active private key');
}
