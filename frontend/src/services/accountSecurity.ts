// The account's security settings and the certificates of other people.
//
// Placeholder: the account-security work replaces this module; until then it holds the
// functions the mail store and the message viewer need: storing a signer's certificate as a
// contact card and unlocking the S/MIME key.

import { escapeXml, getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';
import { getPrefs } from './prefs';

export async function takeCertificate(address: string, name: string, certificate: string): Promise<boolean> {
  const card =
    `<vCard><EMAIL><VALUE>${escapeXml(address)}</VALUE></EMAIL>` +
    `<NAME><VALUE>${escapeXml(name || address)}</VALUE></NAME>` +
    `<KEY><X509/><BINVAL>${escapeXml(certificate)}</BINVAL></KEY></vCard>`;
  try {
    await getTELVOClient().request('contactAppend', {
      targetMailbox: getPrefs().ContactsBox || 'Contacts',
      body: card,
    });
    return true;
  } catch (failure) {
    console.error('[takeCertificate] Error storing certificate:', getErrorMessage(failure));
    return false;
  }
}

/** Unlocks the S/MIME key for reading and signing; the password is only sent, never kept. */
export async function unlockSMIME(password: string): Promise<boolean> {
  try {
    await getTELVOClient().request('SMIMEUnlock', { password });
    return true;
  } catch (failure) {
    console.warn('[unlockSMIME] Failed:', getErrorMessage(failure));
    return false;
  }
}
