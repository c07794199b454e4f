// Wrappers of the contacts engine's exports: contact cards, the address book's readers, and the
// import and signature helpers.
import { getEngine } from './loader';
import type { TELVOElement } from './types';
import type { AddressEntry, ParsedSignature } from './contacts-types';

/** The XML card of a new contact; the record arrives as JSON text already. "" when unreadable. */
export function buildVCardXml(contactJson: string): string {
  return getEngine().buildVCardXml(contactJson);
}

/**
 * A stored card rewritten with the editor's contact. The contact is a value or JSON text; the
 * card comes back unchanged when either cannot be read.
 */
export function updateVCardWithFormData(card: TELVOElement, contact: object | string): TELVOElement {
  const contactJson = typeof contact === 'string' ? contact : JSON.stringify(contact);
  return JSON.parse(getEngine().updateVCardWithFormData(JSON.stringify(card), contactJson)) as TELVOElement;
}

/** A card element as XML; "" for an element without a tag name. */
export function serializeVCardToXml(card: TELVOElement): string {
  return getEngine().serializeVCardToXml(JSON.stringify(card));
}

/** Members of a group from a read's element, each "Name <address>" or the address alone. */
export function extractGroupMembers(element: TELVOElement): string[] {
  return JSON.parse(getEngine().extractGroupMembers(JSON.stringify(element))) as string[];
}

/** Address-book entries of a contacts folder listing. */
export function parseContactEntries(items: TELVOElement[]): AddressEntry[] {
  return JSON.parse(getEngine().parseContactEntries(JSON.stringify(items))) as AddressEntry[];
}

/** CSV rows, each a list of trimmed fields. */
export function parseCsvText(text: string): string[][] {
  return JSON.parse(getEngine().parseCsvText(text)) as string[][];
}

export function normalizePhone(phone: string): string {
  return getEngine().normalizePhone(phone);
}

/** Phone numbers and a web address from the signature of a message body. */
export function parseEmailSignature(
  body: string,
  senderName: string,
  senderAddress: string,
): ParsedSignature {
  return JSON.parse(getEngine().parseEmailSignature(body, senderName, senderAddress)) as ParsedSignature;
}
