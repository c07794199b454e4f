// The demo accounts for trying the product against the test server.

import { DEMO_RECENT_ADDRESSES } from './contacts/demo';
import { demoMail, teamMail } from './mail/demo';
import type { AccountSeed } from './store';

/** The demo password is a setting, so a shared machine can pick its own. */
export const DEMO_PASSWORD_VARIABLE = 'PLENX_DEMO_PASSWORD';
const DEFAULT_DEMO_PASSWORD = 'demo';

export function demoPassword(env: NodeJS.ProcessEnv = process.env): string {
  return env[DEMO_PASSWORD_VARIABLE] || DEFAULT_DEMO_PASSWORD;
}

export function demoAccounts(env: NodeJS.ProcessEnv = process.env): AccountSeed[] {
  const password = demoPassword(env);
  return [
    {
      userName: 'demo',
      password,
      realName: 'Demo User',
      recoveryEmail: 'demo@example.invalid',
      data: { prefs: { RealName: 'Demo User', AccountName: 'demo' }, recentAddresses: DEMO_RECENT_ADDRESSES },
      mail: demoMail(),
    },
    // Shares a mailbox with the demo user.
    { userName: 'team', password, realName: 'Team Mailbox', mail: teamMail() },
    // Signs in with a one-time code; the first sign-in sets its secret up.
    { userName: 'demo2fa', password, realName: 'Demo Second Factor', secondFactor: true },
  ];
}
