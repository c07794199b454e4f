// The one mail search state that the search panel and the mail store read: searches that run
// on the server as the task program "multimailboxsearch", and results found locally that are
// shown the same way.
//
// Only one server search exists at a time; a new one kills the task of the previous one. The
// search keeps to the task whose reference the reply to its own start named: events of any
// other task (an index delta running at the same time, an older search) change nothing. Events
// that arrive before that reply is read wait until the reference is known.

import { computed, readonly, ref, shallowReactive } from 'vue';
import { parseHVXDictionary, processResultMessage, type EmailAttachment, type SearchResult } from '../engine';
import { getTELVOClient, errorText, type TELVOElement } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { killTask, requestSearchResults, startSearchTask, taskEventPayload } from './searchTask';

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

export interface ServerSearchOptions {
  filter: string;
  filterField?: string;
  mailboxes?: string[];
  msgFields?: string[];
  fromFilter?: string;
  toFilter?: string;
  isAttachmentSearch?: boolean;
  attachmentExtensionFilter?: string[];
}

export const SEARCH_TIMEOUT_MS = 60_000;
const DEFAULT_MAILBOXES = ['$AllMail'];
const DEFAULT_MSG_FIELDS = ['From', 'To', 'Subject', 'Date', 'Size', 'FLAGS'];

function initialState(): ServerSearchState {
  return {
    active: false,
    loading: false,
    finished: false,
    error: undefined,
    taskRef: undefined,
    setName: undefined,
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
export const isAttachmentSearch = computed(() => state.isAttachmentSearch);
export const attachmentExtensionFilter = computed(() => state.attachmentExtensionFilter);
export const attachmentContentMatches = computed(() => state.attachmentContentMatches);

const started = ref(0);
/** Counts the searches started, on the server or locally, so views can tell a new search from a change of hits. */
export const searchesStarted = readonly(started);

/** Whether the mail view's search panel is open. */
export const searchPanelOpen = ref(false);

// ---- the running search ----------------------------------------------------------------

let offHandlers: Array<() => void> = [];
let timeout: ReturnType<typeof setTimeout> | undefined;
/** Counts searches, so the late reply of a replaced start changes nothing. */
let generation = 0;
/** Events that arrived before the reply to the start named the task. */
let early: TELVOElement[] = [];
let awaitingRef = false;

function resetState(): void {
  Object.assign(state, initialState());
}

function stopListening(): void {
  for (const off of offHandlers) off();
  offHandlers = [];
  if (timeout !== undefined) clearTimeout(timeout);
  timeout = undefined;
  early = [];
  awaitingRef = false;
}

/** Kills the running task, if any; a failure to kill is only logged. */
function killRunningTask(): void {
  const taskRef = state.taskRef;
  if (!taskRef) return;
  killTask(taskRef).catch((failure: unknown) => {
    console.warn('[ServerSearch] taskKill failed:', failure);
  });
}

export function newSearchSetName(): string {
  return 'search_' + Date.now() + '_' + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

export async function startServerSearch(
  options: ServerSearchOptions,
): Promise<{ taskRef: string; setName: string }> {
  if (!options.filter) throw new Error('Search filter is required');
  killRunningTask();
  stopListening();
  const mine = ++generation;
  started.value++;
  const setName = newSearchSetName();
  Object.assign(state, {
    loading: true,
    finished: false,
    error: undefined,
    taskRef: undefined,
    setName,
    resultsCount: 0,
    isAttachmentSearch: options.isAttachmentSearch === true || options.filterField === 'Attachment',
    attachmentExtensionFilter: options.attachmentExtensionFilter ?? [],
    attachmentContentMatches: {},
    receivedFirstResults: false,
  });
  try {
    const client = getTELVOClient();
    awaitingRef = true;
    offHandlers.push(client.onAsync('taskEvent', (element) => handleSearchTaskEvent(element)));
    offHandlers.push(client.onAsync('taskCreated', (element) => handleSearchTaskCreated(element)));
    const query: Record<string, unknown> = {
      filter: options.filter,
      filterField: options.filterField ?? '',
      mailbox: options.mailboxes && options.mailboxes.length > 0 ? options.mailboxes : DEFAULT_MAILBOXES,
      msgFields: options.msgFields && options.msgFields.length > 0 ? options.msgFields : DEFAULT_MSG_FIELDS,
    };
    if (options.fromFilter) query.fromFilter = options.fromFilter;
    if (options.toFilter) query.toFilter = options.toFilter;
    const taskRef = await startSearchTask({ sessionid: client.getSessionId(), setName, query });
    if (mine !== generation) {
      // A newer search (or a cancel) came while this one started: its task is not wanted.
      if (taskRef) killTask(taskRef).catch(() => {});
      throw new Error('Search was replaced');
    }
    if (!taskRef) throw new Error('No task reference returned');
    state.taskRef = taskRef;
    state.active = true;
    awaitingRef = false;
    const waiting = early;
    early = [];
    for (const element of waiting) handleSearchTaskEvent(element);
    if (!state.finished) {
      timeout = setTimeout(() => {
        timeout = undefined;
        if (state.active && !state.finished) {
          state.error = 'Search timed out';
          state.loading = false;
        }
      }, SEARCH_TIMEOUT_MS);
    }
    return { taskRef, setName };
  } catch (failure) {
    if (mine === generation) {
      stopListening();
      state.loading = false;
      state.error = errorText(failure, 'Failed to start search');
    }
    throw failure;
  }
}

export function searchByText(filter: string, filterField = '', mailboxes: string[] = DEFAULT_MAILBOXES) {
  return startServerSearch({ filter, filterField, mailboxes });
}

export function searchByFlags(filter: string, mailboxes: string[] = DEFAULT_MAILBOXES) {
  return startServerSearch({ filter, filterField: 'FLAGS', mailboxes });
}

export function searchByFilters(
  filters: { unread?: boolean; flagged?: boolean; hasAttachment?: boolean },
  mailboxes: string[] = DEFAULT_MAILBOXES,
) {
  const flags: string[] = [];
  if (filters.unread) flags.push('!Seen');
  if (filters.flagged) flags.push('Flagged');
  if (filters.hasAttachment) flags.push('$HasAttachment');
  if (flags.length === 0) return Promise.reject(new Error('At least one flag must be specified'));
  return searchByFlags(flags.join(','), mailboxes);
}

export function cancelServerSearch(): void {
  killRunningTask();
  generation++;
  stopListening();
  resetState();
}

// ---- events of the task ----------------------------------------------------------------

/**
 * A task announced itself. The search's own reference comes from the reply to its start, so
 * an announcement only confirms that task; another task's never becomes the search's.
 */
export function handleSearchTaskCreated(element: TELVOElement): void {
  if (state.taskRef && element.taskRef === state.taskRef) state.active = true;
}

function hitKey(hit: SearchResult): string {
  return hit.mailbox + ':' + hit.uid;
}

function appendResults(messages: unknown[]): void {
  const hits = messages
    .filter((m): m is object => !!m && typeof m === 'object')
    .map((m) => processResultMessage(m));
  const base = state.receivedFirstResults ? state.results : [];
  const seen = new Set(base.map(hitKey));
  const added: SearchResult[] = [];
  for (const hit of hits) {
    const key = hitKey(hit);
    if (seen.has(key)) continue;
    seen.add(key);
    added.push(hit);
  }
  state.receivedFirstResults = true;
  state.results = [...base, ...added];
}

function endTimeout(): void {
  if (timeout !== undefined) clearTimeout(timeout);
  timeout = undefined;
}

export function handleSearchTaskEvent(element: TELVOElement): void {
  if (awaitingRef) {
    if (element.taskRef) early.push(element);
    return;
  }
  if (!state.taskRef || element.taskRef !== state.taskRef) return;
  const name = element.eventName;
  if (name === 'mmIndexResult') {
    const text = typeof element._text === 'string' ? element._text : '';
    for (const uids of Object.values(parseHVXDictionary(text))) state.resultsCount += uids.length;
    return;
  }
  if (name === 'searchFinished' || name === 'searchComplete') {
    state.finished = true;
    state.loading = false;
    endTimeout();
    return;
  }
  if (name === 'searchError') {
    const data = element.data;
    state.error =
      (typeof element._text === 'string' && element._text) ||
      (typeof data === 'string' && data) ||
      'Search failed';
    state.loading = false;
    return;
  }
  if (name !== 'reportSearchResult' && name !== 'searchResult') return;
  const payload = taskEventPayload(element);
  if (!payload) {
    console.warn('[ServerSearch] Unreadable event payload for', name);
    return;
  }
  if (name === 'searchResult') {
    if (Array.isArray(payload.messages)) appendResults(payload.messages);
    state.loading = false;
    return;
  }
  if (payload.finished === true) {
    state.finished = true;
    endTimeout();
    if (state.resultsCount > 0) {
      const taskRef = state.taskRef;
      requestSearchResults(taskRef, 0, state.resultsCount).catch((failure: unknown) => {
        console.warn('[ServerSearch] getSearchResult failed:', failure);
        if (state.taskRef !== taskRef) return;
        state.loading = false;
        state.error = 'Failed to fetch results';
      });
    } else {
      state.results = [];
      state.receivedFirstResults = true;
      state.loading = false;
    }
  } else if (payload.closed === true) {
    cancelServerSearch();
  } else if (payload.mailbox !== undefined && payload.count !== undefined) {
    state.resultsCount += Number(payload.count) || 0;
  } else if (payload.nextMailbox !== undefined) {
    console.debug('[ServerSearch] Searching', payload.nextMailbox);
  } else if (Array.isArray(payload.data)) {
    appendResults(payload.data);
    if (state.results.length >= state.resultsCount || payload.bottom !== undefined) state.loading = false;
  }
}

// ---- local results and the list's changes -----------------------------------------------

export function setSearchResults(
  results: SearchResult[],
  isAttachment = false,
  extensionFilter: string[] = [],
  contentMatches: Record<string, string[]> = {},
): void {
  killRunningTask();
  generation++;
  started.value++;
  stopListening();
  Object.assign(state, {
    active: true,
    loading: false,
    finished: true,
    error: undefined,
    taskRef: undefined,
    setName: undefined,
    resultsCount: results.length,
    results,
    isAttachmentSearch: isAttachment,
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

export function clearSearch(): void {
  generation++;
  stopListening();
  resetState();
}

registerCleanup('search', clearSearch);
