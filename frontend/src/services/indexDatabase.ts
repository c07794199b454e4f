// One of the server's index databases as the web view keeps it: loaded from IndexedDB or
// downloaded, checked before anything of it is kept or used, open in sql.js, saved after
// every change, and brought up to date by deltas that run one after the other. The mail and
// the contacts index are two of these with their own checks and deltas.
//
// Failures are logged under the index's tag and reach the user only as the load's error text.

import { shallowReactive } from 'vue';
import { errorText } from '../session';
import { downloadIndexFile } from './indexFiles';
import { indexKey, readIndex, saveIndex } from './indexStore';
import { openDatabase, type SqlDatabase } from './sqliteEngine';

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

export interface IndexConfig {
  file: 'mail.db' | 'contacts.db';
  /** The log tag, "[SQLiteIndex]". */
  tag: string;
  /** The error text of a load that found no usable database. */
  loadError: string;
  /** Why an opened database cannot serve; undefined when it can. */
  refusal(db: SqlDatabase): string | undefined;
  count(db: SqlDatabase): number;
}

const DELTA_DELAY_MS = 2000;

export class LocalIndexDatabase {
  readonly state = shallowReactive<IndexState>(initialIndexState());
  private db: SqlDatabase | undefined;
  private loading: Promise<boolean> | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Deltas run one after the other; each reads the local state afresh. */
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly config: IndexConfig) {}

  /** The open database while the index is ready. */
  database(): SqlDatabase | undefined {
    return this.state.localIndexReady ? this.db : undefined;
  }

  private async openChecked(bytes: Uint8Array, origin: string): Promise<SqlDatabase | undefined> {
    let db: SqlDatabase | undefined;
    try {
      db = await openDatabase(bytes);
      const refusal = this.config.refusal(db);
      if (refusal === undefined) return db;
      console.warn(`${this.config.tag} ${origin} database refused:`, refusal);
    } catch (failure) {
      console.warn(`${this.config.tag} ${origin} database unreadable:`, failure);
    }
    db?.close();
    return undefined;
  }

  /** Downloads the whole database; answers it open and checked, nothing kept otherwise. */
  private async download(): Promise<SqlDatabase | undefined> {
    const bytes = await downloadIndexFile(this.config.file, this.config.tag);
    return bytes ? this.openChecked(bytes, 'Downloaded') : undefined;
  }

  private replace(next: SqlDatabase | undefined): void {
    if (this.db && this.db !== next) {
      try {
        this.db.close();
      } catch {
        // already closed
      }
    }
    this.db = next;
  }

  async save(): Promise<void> {
    const db = this.database();
    if (!db) return;
    try {
      await saveIndex(indexKey(this.config.file), db.export());
    } catch (failure) {
      console.warn(`${this.config.tag} Saving the index failed:`, failure);
    }
  }

  private async load(backgroundSync: () => Promise<void>): Promise<boolean> {
    Object.assign(this.state, { loading: true, error: undefined });
    try {
      const stored = await readIndex(indexKey(this.config.file)).catch(() => undefined);
      let db = stored ? await this.openChecked(stored, 'Stored') : undefined;
      const fromStore = db !== undefined;
      db ??= await this.download();
      if (!db) {
        this.state.error = this.config.loadError;
        return false;
      }
      this.replace(db);
      Object.assign(this.state, { localIndexReady: true, rowCount: this.config.count(db) });
      if (fromStore) {
        backgroundSync().catch((failure: unknown) =>
          console.warn(`${this.config.tag} Background sync failed:`, failure),
        );
      } else {
        await this.save();
      }
      return true;
    } catch (failure) {
      this.state.error = errorText(failure, this.config.loadError);
      return false;
    } finally {
      this.state.loading = false;
    }
  }

  /** True at once when ready, false at once while a load runs; else loads. */
  async init(backgroundSync: () => Promise<void>): Promise<boolean> {
    if (this.state.localIndexReady) return true;
    if (this.loading) return false;
    this.loading = this.load(backgroundSync);
    try {
      return await this.loading;
    } finally {
      this.loading = undefined;
    }
  }

  /** Runs a delta after those already running; nothing unless ready. */
  sync(delta: (db: SqlDatabase) => Promise<void>): Promise<void> {
    if (!this.state.localIndexReady) return Promise.resolve();
    const next = this.chain.then(async () => {
      const db = this.database();
      if (db) await delta(db);
    });
    this.chain = next.catch(() => {});
    return next;
  }

  /** Runs `run` in two seconds; a newer call moves it. Nothing unless ready. */
  schedule(run: () => Promise<void>): void {
    if (!this.state.localIndexReady) return;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      run().catch((failure: unknown) => console.warn(`${this.config.tag} Sync failed:`, failure));
    }, DELTA_DELAY_MS);
  }

  /** Whether `db` is still the open database (a delta may outlive it). */
  isCurrent(db: SqlDatabase): boolean {
    return this.database() === db;
  }

  /** After a change: recount and save. */
  async changed(db: SqlDatabase): Promise<void> {
    if (!this.isCurrent(db)) return;
    this.state.rowCount = this.config.count(db);
    await this.save();
  }

  /** Puts a fresh download in place of `db` (an index without rows). */
  async redownload(db: SqlDatabase): Promise<void> {
    const fresh = await this.download();
    if (!fresh) return;
    if (!this.isCurrent(db)) {
      fresh.close();
      return;
    }
    this.replace(fresh);
    await this.changed(fresh);
  }

  synced(): void {
    this.state.lastSync = Date.now();
  }

  close(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.replace(undefined);
    Object.assign(this.state, initialIndexState());
  }
}
