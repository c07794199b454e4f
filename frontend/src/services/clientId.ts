// Identifiers by which the server tells this client's mailbox synchronisations apart.

import { isDesktopMode } from '../session';

export function generateClientId(): string {
  const random = Math.random().toString(36).substring(2, 15);
  return (isDesktopMode() ? 'desktop-' : 'web-') + random + Date.now().toString(36);
}
