// Small helpers that stores and services of every domain share.
export { registerCleanup, runCleanups, getCleanupNames, type CleanupFn } from './cleanup';
export { getErrorMessage } from './errors';
export {
  createTimerManager,
  createComposingTracker,
  type TimerManager,
  type ComposingTracker,
} from './timers';
export { createExecutionGuard, type ExecutionGuard, type ExecutionGuardOptions } from './executionGuard';
export { createDebouncedSync, type DebouncedSync, type DebouncedSyncOptions } from './debouncedSync';
export { initOfflineDetection, isOffline } from './offline';
export { TIMING, PAGE_LOAD_DEBOUNCE_MS } from './constants';
export {
  mailboxTypeIn,
  nonMailMailboxPathsIn,
  isNonMailMailboxIn,
  parseAutoSavePeriod,
  type MailboxType,
  type MailboxNode,
} from './mailboxTypes';
export { signaturesIn, signatureTextToHtml, type Signature } from './signatures';
