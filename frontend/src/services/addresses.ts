// The addresses the composer and the message viewer recognise: the account's contacts and
// groups, recent addresses and the domain directory, as far as they have been loaded.

import { reactive } from 'vue';
import { registerCleanup } from '../utils/cleanup';

export interface AddressEntry {
  name: string;
  email: string;
  source: string;
  sourceIcon: string;
  members?: Array<{ email: string }>;
}

export interface AutocompleteCache {
  contacts: AddressEntry[];
  groups: AddressEntry[];
  recentAddresses: AddressEntry[];
  domainDirectory: AddressEntry[];
  loaded: boolean;
  loading: boolean;
}

const cache = reactive<AutocompleteCache>({
  contacts: [],
  groups: [],
  recentAddresses: [],
  domainDirectory: [],
  loaded: false,
  loading: false,
});

export function getAutocompleteCache(): AutocompleteCache {
  return cache;
}

const bare = (text: string) => {
  const m = /<([^>]*)>/.exec(text);
  return (m ? m[1]! : text).trim().toLowerCase();
};

export function lookupAddressSource(address: string): { source: string; name?: string; icon: string } {
  const wanted = bare(address);
  if (wanted === '') return { source: 'manual', icon: '' };
  const contact = cache.contacts.find((c) => c.email.toLowerCase() === wanted);
  if (contact) return { source: 'contact', name: contact.name, icon: '👤' };
  const group = cache.groups.find((g) => (g.members ?? []).some((m) => bare(m.email) === wanted));
  if (group) return { source: 'group', name: group.name, icon: '👥' };
  if (cache.recentAddresses.some((r) => r.email.toLowerCase() === wanted))
    return { source: 'recent', icon: '🕐' };
  const domain = cache.domainDirectory.find((d) => d.email.toLowerCase() === wanted);
  if (domain) return { source: 'domain', name: domain.name, icon: '🏢' };
  return { source: 'manual', icon: '' };
}

/** A contact just created, known to the address fields at once. */
export function addAutocompleteContact(name: string, email: string): void {
  if (cache.contacts.some((c) => c.email.toLowerCase() === email.toLowerCase())) return;
  cache.contacts.push({ name, email, source: 'contact', sourceIcon: '👤' });
}

export function clearAutocompleteCache(): void {
  cache.contacts = [];
  cache.groups = [];
  cache.recentAddresses = [];
  cache.domainDirectory = [];
  cache.loaded = false;
  cache.loading = false;
}

registerCleanup('contacts', clearAutocompleteCache);
