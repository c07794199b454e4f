// Loading the engine: one shared load per run, and the loaded engine for every caller.
import type * as Binding from '../../../build/wasm/engine/plenx_engine.js';

export type EngineBinding = typeof Binding;
/** The engine's exports, as the binding script lists them. */
export type EngineExports = Omit<EngineBinding, 'default'>;

/** Where the binding script and the compiled module come from. */
export interface EngineSource {
  importBinding(url: string): Promise<EngineBinding>;
  fetchModule(url: string): Promise<BufferSource>;
}

const BINDING_FILE = 'plenx_engine.js';
const MODULE_FILE = 'plenx_engine_bg.wasm';
// The entry script, and the mail view's script for pages that load it first.
const LOCATING_SCRIPTS = ['app.js', 'MailView.js'];

const browserSource: EngineSource = {
  importBinding: (url) => import(/* @vite-ignore */ url) as Promise<EngineBinding>,
  async fetchModule(url) {
    const response = await fetch(url);
    if (!response.ok) {
      throw new Error(`Loading ${url} failed with HTTP ${response.status}`);
    }
    return response.arrayBuffer();
  },
};

let source: EngineSource = browserSource;
let engine: EngineExports | null = null;
let pending: Promise<void> | null = null;

/** The folder of the first script address that names the entry or mail view script. */
export function engineBaseFrom(scriptUrls: readonly string[]): string {
  for (const url of scriptUrls) {
    if (LOCATING_SCRIPTS.some((name) => url.includes(name))) {
      return url.slice(0, url.lastIndexOf('/') + 1);
    }
  }
  return './';
}

/** The engine's files lie beside the interface's entry script. */
export function getEngineBaseUrl(): string {
  const urls = Array.from(document.getElementsByTagName('script'))
    .map((s) => s.src)
    .filter((src) => src !== '');
  return engineBaseFrom(urls);
}

/**
 * Replaces where the engine is loaded from; for hosts without the page's script folder, such as
 * the interface tests in Node. Takes effect for a load that has not started yet.
 */
export function setEngineSource(next: EngineSource): void {
  source = next;
}

async function load(): Promise<void> {
  try {
    const base = getEngineBaseUrl();
    const [binding, bytes] = await Promise.all([
      source.importBinding(base + BINDING_FILE),
      source.fetchModule(base + MODULE_FILE),
    ]);
    await binding.default(bytes);
    engine = binding;
    console.info('[Engine] Engine initialized', binding.engineVersion());
  } catch (error) {
    console.error('[Engine] Failed to initialize engine:', error);
    throw error;
  }
}

/** Loads the engine once; every caller during and after the load shares that one load. */
export function initEngine(): Promise<void> {
  if (engine !== null) return Promise.resolve();
  pending ??= load();
  return pending;
}

/** The loaded engine; fails before initEngine has succeeded. */
export function getEngine(): EngineExports {
  if (engine === null) {
    throw new Error('Engine not initialized. Call initEngine() first.');
  }
  return engine;
}
