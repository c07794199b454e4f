// Shared pieces of the index tests: sql.js from the package in Node (the same engine the page
// loads from its embedded files), an in-memory IndexedDB, and fixture databases built in the
// server's schema.

import 'fake-indexeddb/auto';
import { buildMailDbFrom, sqlite } from '../../../test-server/src/search/indexDb';
import { setSqliteSource, type SqlEngine } from '../../src/services/sqliteEngine';

export function useNodeSqlite(): void {
  setSqliteSource({ load: async () => (await sqlite()) as unknown as SqlEngine });
}

export { buildMailDbFrom };
