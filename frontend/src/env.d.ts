/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

// Made at build time from frame/click.js (build/framePolicy.ts).
declare module 'virtual:frame-policy' {
  export const FRAME_CLICK_SCRIPT: string;
  export const FRAME_CLICK_SCRIPT_HASH: string;
}

// The product's version ("1.32.0"), from the build.
declare const __PLENX_VERSION__: string;
