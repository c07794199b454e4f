// The real WebAssembly build of the engine, for interface tests in Node: build/wasm/engine must
// have been built (make build). Tests that need the bridge call useRealEngineFiles() before
// initEngine(); tests of the binding itself use loadBinding().
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const engineDir = resolve(repoRoot, 'build/wasm/engine');
export const bindingUrl = pathToFileURL(resolve(engineDir, 'plenx_engine.js')).href;
export const modulePath = resolve(engineDir, 'plenx_engine_bg.wasm');

export type EngineBinding = typeof import('../../../build/wasm/engine/plenx_engine.js');

export async function importBinding(url: string = bindingUrl): Promise<EngineBinding> {
  return (await import(/* @vite-ignore */ url)) as EngineBinding;
}

export function readModuleBytes(): Uint8Array<ArrayBuffer> {
  const file = readFileSync(modulePath);
  return new Uint8Array(file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength));
}

// A fresh, initialised binding module.
export async function loadBinding(): Promise<EngineBinding> {
  const binding = await importBinding();
  await binding.default(readModuleBytes());
  return binding;
}
