// Creating and mounting the application, once the engine is ready.

import { createApp, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import type { Router } from 'vue-router';
import App from './App.vue';
import { initEngine } from './engine';
import { i18nPlugin } from './i18n';

/**
 * Nothing of the application exists before the engine has loaded; when it cannot be loaded the
 * page stays empty (the engine bridge has logged why) and nothing is mounted.
 */
export async function bootstrapApp(
  router: Router,
  target: string | Element = '#app',
): Promise<VueApp | undefined> {
  console.log('[Main] Initializing engine...');
  try {
    await initEngine();
  } catch {
    console.error('[Main] Engine failed to load; the application is not started');
    return undefined;
  }
  console.log('[Main] Engine ready, creating application');
  const app = createApp(App);
  app.use(createPinia());
  console.log('[Main] Stores installed');
  app.use(router);
  console.log('[Main] Router installed');
  app.use(i18nPlugin);
  console.log('[Main] Translations installed');
  app.mount(target);
  console.log('[Main] Application mounted');
  return app;
}
