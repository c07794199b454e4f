// The sign-in view's work outside its template that needs no server: the hand-over from the
// server's sign-up page, and the release notes.

export const SIGNUP_USER_KEY = 'plenx-signup-user';
export const SIGNUP_PASS_KEY = 'plenx-signup-pass';

export interface SignupCredentials {
  userName: string;
  password: string;
}

/**
 * The account the server's sign-up page just made, handed over in per-tab storage. Both
 * entries are removed the moment they are read, whether or not both were there, so the
 * password spends no longer in storage than it takes to read it.
 */
export function takeSignupCredentials(
  storage: Storage | undefined = sessionStorageOrNone(),
): SignupCredentials | undefined {
  if (!storage) return undefined;
  let userName: string | null;
  let password: string | null;
  try {
    userName = storage.getItem(SIGNUP_USER_KEY);
    password = storage.getItem(SIGNUP_PASS_KEY);
  } finally {
    try {
      storage.removeItem(SIGNUP_USER_KEY);
      storage.removeItem(SIGNUP_PASS_KEY);
    } catch {
      // Storage that cannot be written could not have been filled either.
    }
  }
  return userName && password ? { userName, password } : undefined;
}

function sessionStorageOrNone(): Storage | undefined {
  try {
    return typeof sessionStorage === 'undefined' ? undefined : sessionStorage;
  } catch {
    return undefined;
  }
}

/** Release notes of earlier versions, shown folded under the sign-in card. */
export const RELEASE_NOTES: ReadonlyArray<{ version: string; notes: readonly string[] }> = [
  {
    version: 'Beta 1.31',
    notes: [
      'Conversations keep their order when new replies arrive while the list is open.',
      'Drafts are saved again after the connection comes back.',
      'Faster start when the offline cache holds many folders.',
    ],
  },
  {
    version: 'Beta 1.30',
    notes: [
      'Sign-in with an authenticator app, including first-time set-up.',
      'Password recovery from the sign-in page.',
      'German translation throughout.',
    ],
  },
  {
    version: 'Beta 1.29',
    notes: [
      'Passwords can be remembered in the system keychain.',
      'Choose the program that opens downloaded files, per file type.',
    ],
  },
];
