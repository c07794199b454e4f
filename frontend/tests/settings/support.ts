// Shared pieces of the settings, sharing and account-security tests: an owner who shares and a
// second account to share with, each signed in on a fresh session layer with the long poll
// running (the access-rights helper answers through it).

import type { AccountSeed, TestServer } from '../../../test-server/src/index';
import { captureConsole, PASSWORD, seedAccounts, signIn } from '../mail-service/support';

export {
  captureConsole,
  loadRealEngine,
  realSleep,
  sent,
  startMailServer,
  until,
} from '../mail-service/support';

export const ANN = 'ann@example.com';
export const BOB = 'bob@example.com';

export function ownerAccount(extra: Partial<AccountSeed> = {}): AccountSeed {
  return {
    userName: ANN,
    password: PASSWORD,
    realName: 'Ann Owner',
    data: { prefs: { AccountName: ANN, RealName: 'Ann Owner' } },
    mail: {
      mailboxes: [
        { path: 'INBOX' },
        { path: 'Projects' },
        { path: 'Projects/2026' },
        { path: 'Projects/2027' },
        { path: 'Calendar', mailboxClass: 'IPF.Appointment' },
        { path: 'Contacts', mailboxClass: 'IPF.Contact' },
        { path: 'Sent Items' },
      ],
    },
    ...extra,
  };
}

export function secondAccount(): AccountSeed {
  return {
    userName: BOB,
    password: PASSWORD,
    realName: 'Bob Second',
    mail: { mailboxes: [{ path: 'INBOX' }, { path: 'Sent Items' }] },
  };
}

/** Seeds both accounts afresh and signs in as the user, with the long poll running. */
export async function signInAs(
  server: TestServer,
  user: string,
  accounts: AccountSeed[] = [ownerAccount(), secondAccount()],
): Promise<() => string> {
  seedAccounts(server, accounts);
  return signInOnly(server, user);
}

/** Signs in as the user on the accounts as they are now. */
export async function signInOnly(server: TestServer, user: string): Promise<() => string> {
  const logs = captureConsole();
  const h = await signIn(server, user);
  h.client.startAsyncPoll();
  server.clearLog();
  return logs;
}
