// The one mail search state that the search panel and the mail store read.
//
// Placeholder: the server search work replaces these bodies with the task-driven search. Until
// then the state only shows results handed to it (local results) and follows deletes and moves.

import { computed, readonly, ref, shallowReactive } from 'vue';
import type { EmailAttachment, SearchResult } from '../engine';
import { registerCleanup } from '../utils/cleanup';

export interface ServerSearchState {
  active: boolean;
  loading: boolean;
  finished: boolean;
  error?: string;
  taskRef?: string;
  setName?: string;
  resultsCount: number;
  results: SearchResult[];
  isAttachmentSearch: boolean;
  attachmentExtensionFilter: string[];
  attachmentContentMatches: Record<string, string[]>;
  receivedFirstResults: boolean;
}

function initialState(): ServerSearchState {
  return {
    active: false,
    loading: false,
    finished: false,
    resultsCount: 0,
    results: [],
    isAttachmentSearch: false,
    attachmentExtensionFilter: [],
    attachmentContentMatches: {},
    receivedFirstResults: false,
  };
}

const state = shallowReactive<ServerSearchState>(initialState());

export const searchState = readonly(state);
export const searchResults = computed(() => state.results);
export const isSearchActive = computed(() => state.active);
export const isSearchLoading = computed(() => state.loading);
export const isSearchFinished = computed(() => state.finished);
export const searchError = computed(() => state.error);

export function setSearchResults(
  results: SearchResult[],
  isAttachmentSearch = false,
  extensionFilter: string[] = [],
  contentMatches: Record<string, string[]> = {},
): void {
  Object.assign(state, {
    ...initialState(),
    active: true,
    finished: true,
    resultsCount: results.length,
    results,
    isAttachmentSearch,
    attachmentExtensionFilter: extensionFilter,
    attachmentContentMatches: contentMatches,
    receivedFirstResults: true,
  });
}

/** Drops the hits of that mailbox with those UIDs (after a delete or a move). */
export function removeSearchResults(mailbox: string, uids: readonly string[]): void {
  const gone = new Set(uids.map(String));
  state.results = state.results.filter((hit) => hit.mailbox !== mailbox || !gone.has(String(hit.uid)));
}

/** Puts a list of hits in place of the current one, for callers that change hits in step. */
export function replaceSearchResults(results: SearchResult[]): void {
  state.results = results;
}

export function clearSearch(): void {
  Object.assign(state, initialState());
  delete state.error;
}

registerCleanup('search', clearSearch);

export const isAttachmentSearch = computed(() => state.isAttachmentSearch);

/** Whether the mail view's search panel is open. */
export const searchPanelOpen = ref(false);

/** Ends the search: the mail view shows the folder again. */
export function cancelServerSearch(): void {
  clearSearch();
}

/** A search hit in the form of a message of the list: its mailbox as folder, no content yet. */
export function searchHitRecord(hit: SearchResult) {
  const date = hit.date instanceof Date ? hit.date : hit.date ? new Date(hit.date) : new Date();
  return {
    uid: hit.uid,
    folder: hit.mailbox,
    from: hit.from,
    to: hit.to,
    subject: hit.subject,
    date,
    size: hit.size,
    flags: hit.flags,
    read: hit.read,
    flagged: hit.flagged,
    hasAttachment: hit.hasAttachment,
    attachments: [] as EmailAttachment[],
    preview: '',
  };
}
