// The real engine build behind the engine bridge, for tests whose code reads replies through it.
import { initEngine, setEngineSource } from '../../src/engine';
import { importBinding, readModuleBytes } from '../engine/real-engine';

export async function useRealEngine(): Promise<void> {
  setEngineSource({ importBinding: () => importBinding(), fetchModule: async () => readModuleBytes() });
  await initEngine();
}
