// The contacts engine's records as the interface holds them: the engine's JSON as it stands.

/** An e-mail address or phone number with its lower-case type word ("work", "home", "mobile"…). */
export interface TypedValue {
  type: string;
  value: string;
}

/** A postal address as the engine writes it into a card; the postal code is `zip`. */
export interface Address {
  type: string;
  street?: string;
  pobox?: string;
  suite?: string;
  city?: string;
  state?: string;
  zip?: string;
  country?: string;
}

/**
 * A contact as the card builders read it. A field left out is left as it is when a stored card
 * is rewritten; `department` and `website` are what the contact editor shows beside the rest.
 */
export interface Contact {
  displayName?: string;
  firstName?: string;
  lastName?: string;
  emails: TypedValue[];
  phones?: TypedValue[];
  addresses?: Address[];
  organization?: string;
  title?: string;
  notes?: string;
  /** YYYY-MM-DD, as the editor gives it. */
  birthday?: string;
  vcardUid?: string;
  uid?: string;
  department?: string;
  website?: string;
}

/** One entry of a contacts folder listing, as the address service caches it. */
export interface AddressEntry {
  email: string;
  name: string;
  source: 'contact' | 'group';
  sourceIcon: string;
  isGroup?: boolean;
  members?: string[];
  memberCount?: number;
  uid: string;
}

/** Phone numbers and a web address found in a message signature. */
export interface ParsedSignature {
  phones: TypedValue[];
  website?: string;
}
