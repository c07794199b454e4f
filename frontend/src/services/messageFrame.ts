// What the message frame needs from outside the page: the address its relative links resolve
// against, and the opening of the links a user clicks in it: the desktop shell's `open_url`, or
// a new browser window. Only web, mail and phone addresses are opened; anything else does
// nothing.

import { getServerOrigin, isSorviApp, sorviInvoke } from '../session';
import { openableUrl } from '../utils/emailFrame';
import { getErrorMessage } from '../utils/errors';

/** True when the address was handed on. */
export function openExternalUrl(url: unknown): boolean {
  const address = openableUrl(url);
  if (address === undefined) {
    console.warn('[Links] Refused to open an address of another scheme');
    return false;
  }
  if (isSorviApp()) {
    sorviInvoke('open_url', { url: address }).catch((failure: unknown) => {
      console.warn('[Links] open_url failed:', getErrorMessage(failure));
    });
  } else {
    window.open(address, '_blank', 'noopener,noreferrer');
  }
  return true;
}

/** The server's address inside the desktop shell, else the page's own origin. */
export function frameBaseUrl(): string {
  return getServerOrigin();
}
