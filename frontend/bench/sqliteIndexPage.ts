// The page side of the local index benchmark: the real index services with sql.js loaded from
// its shipped files, and IndexedDB. The driver (sqliteIndex.bench.ts) calls the functions on
// `window.sqliteIndexBench` and reads their figures.

import { createTELVOClient } from '../src/session';
import { saveIndex } from '../src/services/indexStore';
import {
  closeLocalIndex,
  initLocalIndex,
  localIndexState,
  searchLocalIndex,
} from '../src/services/sqliteIndex';
import { loadSqlite } from '../src/services/sqliteEngine';

// No session: the index is kept under the key without a user, and the background delta that
// follows a load from IndexedDB fails quietly.
createTELVOClient({ baseUrl: location.origin });

const bench = {
  /** Puts the served database into IndexedDB, as an earlier session would have left it. */
  async store(): Promise<number> {
    const bytes = new Uint8Array(await (await fetch('./bench-mail.db')).arrayBuffer());
    await saveIndex('mail.db', bytes);
    return bytes.length;
  },
  async loadEngine(): Promise<number> {
    const started = performance.now();
    await loadSqlite();
    return performance.now() - started;
  },
  /** From IndexedDB into sql.js, checked and counted. */
  async openIndex(): Promise<{ ms: number; rows: number }> {
    closeLocalIndex();
    const started = performance.now();
    if (!(await initLocalIndex())) throw new Error(localIndexState.error ?? 'index did not load');
    return { ms: performance.now() - started, rows: localIndexState.rowCount };
  },
  search(query: string, field?: string): { ms: number; hits: number } {
    const started = performance.now();
    const hits = searchLocalIndex(query, { field }).length;
    return { ms: performance.now() - started, hits };
  },
};

(window as unknown as { sqliteIndexBench: typeof bench }).sqliteIndexBench = bench;
