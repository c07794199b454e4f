// The account's security settings and the certificates of other people.
//
// Placeholder: the account-security work replaces this module; until then it holds the one
// function the mail store needs, storing a signer's certificate as a contact card.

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
