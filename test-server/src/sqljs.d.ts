// The part of sql.js (SQLite compiled to WebAssembly) the server uses to build index databases.
declare module 'sql.js' {
  export type SqlValue = string | number | Uint8Array | null;
  export interface Database {
    run(sql: string, values?: SqlValue[]): Database;
    exec(sql: string): Array<{ columns: string[]; values: SqlValue[][] }>;
    export(): Uint8Array;
    close(): void;
  }
  export interface SqlJsStatic {
    Database: new (data?: Uint8Array) => Database;
  }
  export default function initSqlJs(config?: { wasmBinary?: ArrayBuffer | Uint8Array }): Promise<SqlJsStatic>;
}
