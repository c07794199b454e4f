// The real WebAssembly engine behind the bridge, for the cache tests.
import { initEngine, setEngineSource } from '../../src/engine';
import { bindingUrl, importBinding, readModuleBytes } from '../engine/real-engine';

export async function useRealEngine(): Promise<void> {
  setEngineSource({
    importBinding: () => importBinding(bindingUrl),
    fetchModule: async () => readModuleBytes(),
  });
  await initEngine();
}
