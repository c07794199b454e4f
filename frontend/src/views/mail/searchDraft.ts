// What the user typed and picked in the search panel outlives the panel: closing it with the
// list's search button or leaving the mail view keeps the draft; Clear, the panel's close
// button and sign-out empty it.

import { reactive } from 'vue';
import { registerCleanup } from '../../utils/cleanup';
import { emptyCriteria, type SearchCriteria } from './searchPanelModel';

export const searchDraft = reactive({
  criteria: emptyCriteria() as SearchCriteria,
  allMailboxes: true,
  checked: [] as string[],
  folderFilter: '',
  /** A search was started from this draft: Clear is offered. */
  started: false,
});

export function resetSearchDraft(): void {
  Object.assign(searchDraft.criteria, emptyCriteria());
  Object.assign(searchDraft, { allMailboxes: true, checked: [], folderFilter: '', started: false });
}

registerCleanup('searchPanel', resetSearchDraft);
