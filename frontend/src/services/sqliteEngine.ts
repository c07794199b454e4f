// The SQLite engine of the web view (sql.js, with full-text search FTS3/FTS4), loaded the first
// time an index needs it: its loader script `sqlite-loader.js` and its compiled module
// `sqlite-engine.bin` lie beside the interface's entry script among the embedded resources.
//
// A database handed to it is outside input (the server builds it): it is opened with
// `trusted_schema` off, so functions and virtual tables its schema names cannot run with the
// page's rights, and every value reaches a statement as a bound parameter.

import { getEngineBaseUrl } from '../engine';

export type SqlValue = string | number | Uint8Array | null;

export interface SqlStatement {
  bind(values: SqlValue[]): boolean;
  step(): boolean;
  getAsObject(): Record<string, SqlValue>;
  free(): boolean;
}

export interface SqlDatabase {
  prepare(sql: string): SqlStatement;
  run(sql: string, values?: SqlValue[]): SqlDatabase;
  export(): Uint8Array;
  close(): void;
}

export interface SqlEngine {
  Database: new (data?: Uint8Array) => SqlDatabase;
}

type InitSqlJs = (config: { wasmBinary?: ArrayBuffer | Uint8Array }) => Promise<SqlEngine>;

/** Where the engine comes from; tests in Node load the package's own files. */
export interface SqliteSource {
  load(): Promise<SqlEngine>;
}

const LOADER_FILE = 'sqlite-loader.js';
const MODULE_FILE = 'sqlite-engine.bin';

function loadScript(url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = url;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`Loading ${url} failed`));
    document.head.appendChild(script);
  });
}

const pageSource: SqliteSource = {
  async load() {
    const base = getEngineBaseUrl();
    const [, response] = await Promise.all([loadScript(base + LOADER_FILE), fetch(base + MODULE_FILE)]);
    if (!response.ok) throw new Error(`Loading ${MODULE_FILE} failed with HTTP ${response.status}`);
    const init = (window as unknown as { initSqlJs?: InitSqlJs }).initSqlJs;
    if (typeof init !== 'function') throw new Error(`${LOADER_FILE} did not provide the SQLite engine`);
    return init({ wasmBinary: await response.arrayBuffer() });
  },
};

let source: SqliteSource = pageSource;
let pending: Promise<SqlEngine> | undefined;

export function setSqliteSource(next: SqliteSource): void {
  source = next;
  pending = undefined;
}

/** Loads the engine once; a failed load is tried again by the next caller. */
export function loadSqlite(): Promise<SqlEngine> {
  pending ??= source.load().catch((failure: unknown) => {
    pending = undefined;
    throw failure;
  });
  return pending;
}

/** The header every SQLite database file begins with. */
const SQLITE_HEADER = 'SQLite format 3\0';

export function hasSqliteHeader(bytes: Uint8Array): boolean {
  if (bytes.length < SQLITE_HEADER.length) return false;
  for (let i = 0; i < SQLITE_HEADER.length; i++) if (bytes[i] !== SQLITE_HEADER.charCodeAt(i)) return false;
  return true;
}

/** Opens database bytes from outside with the schema distrusted. */
export async function openDatabase(bytes?: Uint8Array): Promise<SqlDatabase> {
  const engine = await loadSqlite();
  const db = new engine.Database(bytes);
  try {
    db.run('PRAGMA trusted_schema=OFF');
  } catch (failure) {
    db.close();
    throw failure;
  }
  return db;
}

/** The rows a statement answers, its values bound as parameters. */
export function queryRows(
  db: SqlDatabase,
  sql: string,
  values: SqlValue[] = [],
): Array<Record<string, SqlValue>> {
  const statement = db.prepare(sql);
  try {
    statement.bind(values);
    const rows: Array<Record<string, SqlValue>> = [];
    while (statement.step()) rows.push(statement.getAsObject());
    return rows;
  } finally {
    statement.free();
  }
}

/** The stored definition of a table; undefined when there is no such table. */
export function tableDefinition(db: SqlDatabase, table: string): string | undefined {
  const row = queryRows(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", [table])[0];
  return row ? String(row.sql ?? '') : undefined;
}

/** Whether the table has all the columns (read from the table's own column list). */
export function hasColumns(db: SqlDatabase, table: string, columns: readonly string[]): boolean {
  const names = new Set(
    queryRows(db, 'SELECT name FROM pragma_table_info(?)', [table]).map((r) => String(r.name).toLowerCase()),
  );
  return columns.every((c) => names.has(c.toLowerCase()));
}
