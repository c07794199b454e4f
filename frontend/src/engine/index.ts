// The engine bridge: the interface's one door to the engine.
export { initEngine, getEngine, getEngineBaseUrl, setEngineSource } from './loader';
export type { EngineExports, EngineSource } from './loader';
export * from './wrappers';
export * from './processors';
export * from './mail';
export * from './mailIndex';
export * from './contacts';
export type * from './types';
export type * from './mail-types';
export type * from './contacts-types';
