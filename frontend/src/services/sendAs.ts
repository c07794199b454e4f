// The addresses this user may send as, from the preferences the server and the settings write.

import { getPrefs } from './prefs';

export interface SendAsGrantor {
  email: string;
  realName: string;
  sentBox: string;
}

function prefText(name: string): unknown {
  return (getPrefs() as Record<string, unknown>)[name];
}

function addressList(name: string): string[] {
  const value = prefText(name);
  if (typeof value !== 'string') return [];
  return value
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function getSendAsGrantors(): SendAsGrantor[] {
  const value = prefText('PlenxSendAsGrantors');
  if (typeof value !== 'string' || value === '') return [];
  try {
    const list: unknown = JSON.parse(value);
    if (!Array.isArray(list)) return [];
    return list
      .filter(
        (g): g is Record<string, unknown> =>
          !!g && typeof g === 'object' && typeof g.email === 'string' && g.email !== '',
      )
      .map((g) => ({
        email: String(g.email),
        realName: typeof g.realName === 'string' ? g.realName : '',
        sentBox: typeof g.sentBox === 'string' ? g.sentBox : '',
      }));
  } catch {
    return [];
  }
}

export function getSendAsDisabled(): string[] {
  return addressList('PlenxSendAsDisabled');
}

export function getSendAsUseOwnSent(): string[] {
  return addressList('PlenxSendAsUseOwnSent');
}

export function getSendAsIdentities(): SendAsGrantor[] {
  const disabled = new Set(getSendAsDisabled());
  const ownSent = new Set(getSendAsUseOwnSent());
  return getSendAsGrantors()
    .filter((g) => !disabled.has(g.email))
    .map((g) => (ownSent.has(g.email) ? { ...g, sentBox: '' } : g));
}
