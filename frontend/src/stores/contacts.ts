// The contacts store "contacts".
//
// Placeholder: the contacts work replaces this body. Until then a contact cannot be created,
// and the views that offer it say so.

import { defineStore } from 'pinia';

export interface NewContact {
  displayName: string;
  firstName: string;
  lastName: string;
  emails: Array<{ type: string; value: string }>;
  phones?: Array<{ type: string; value: string }>;
  website?: string;
}

export const useContactsStore = defineStore('contacts', () => {
  async function createContact(contact: NewContact): Promise<string> {
    void contact;
    throw new Error('The address book is not available yet');
  }

  return { createContact };
});
