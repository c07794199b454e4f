// The open mail index database and its state, shared by its loading and delta code
// (sqliteIndex.ts) and its searches (localSearch.ts).

import { shallowReactive } from 'vue';
import type { SqlDatabase } from './sqliteEngine';

export interface IndexState {
  localIndexReady: boolean;
  loading: boolean;
  error?: string;
  rowCount: number;
  /** Epoch milliseconds of the last successful delta. */
  lastSync?: number;
}

export function initialIndexState(): IndexState {
  return { localIndexReady: false, loading: false, error: undefined, rowCount: 0, lastSync: undefined };
}

export const mailIndexState = shallowReactive<IndexState>(initialIndexState());

let mailDb: SqlDatabase | undefined;

export function mailDatabase(): SqlDatabase | undefined {
  return mailIndexState.localIndexReady ? mailDb : undefined;
}

export function setMailDatabase(db: SqlDatabase | undefined): void {
  if (mailDb && mailDb !== db) {
    try {
      mailDb.close();
    } catch {
      // already closed
    }
  }
  mailDb = db;
}
