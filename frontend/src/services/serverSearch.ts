// The one mail search state that the search panel and the mail view read. The server's
// search task fills it; until the search panel drives it, only the state, its read-only views
// and the way out of a search exist here.

import { computed, reactive, ref } from 'vue';
import type { SearchResult } from '../engine';
import { registerCleanup } from '../utils/cleanup';

export interface ServerSearchState {
  active: boolean;
  loading: boolean;
  finished: boolean;
  error?: string;
  results: SearchResult[];
  resultsCount: number;
  isAttachmentSearch: boolean;
}

const initial = (): ServerSearchState => ({
  active: false,
  loading: false,
  finished: false,
  results: [],
  resultsCount: 0,
  isAttachmentSearch: false,
});

export const searchState = reactive<ServerSearchState>(initial());

/** Whether the mail view's search panel is open. */
export const searchPanelOpen = ref(false);

export const searchResults = computed(() => searchState.results);
export const isSearchActive = computed(() => searchState.active);
export const isSearchLoading = computed(() => searchState.loading);
export const isAttachmentSearch = computed(() => searchState.isAttachmentSearch);

export function clearSearch(): void {
  Object.assign(searchState, initial());
  delete searchState.error;
}

export function cancelServerSearch(): void {
  clearSearch();
}

/** Drops the hits of that mailbox with those UIDs (after a delete or a move). */
export function removeSearchResults(mailbox: string, uids: readonly string[]): void {
  const gone = new Set(uids.map(String));
  searchState.results = searchState.results.filter((r) => r.mailbox !== mailbox || !gone.has(String(r.uid)));
}

registerCleanup('search', clearSearch);
