/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

// The product's version ("1.32.0"), from the build.
declare const __PLENX_VERSION__: string;
