// A page of the interface's own cache modules, the real engine and the progress bar, for the
// end-to-end tests and benchmarks of the web cache in Chromium. It signs in through the auth
// store as the product does, and hands the modules to the test as `window.harness`.
import '../../frontend/src/styles/index.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import CacheSyncProgress from '../../frontend/src/components/CacheSyncProgress.vue';
import { initEngine } from '../../frontend/src/engine';
import { i18nPlugin, initI18n } from '../../frontend/src/i18n';
import * as attachmentCache from '../../frontend/src/services/attachmentCache';
import * as cache from '../../frontend/src/services/cache';
import * as cacheDb from '../../frontend/src/services/cacheDb';
import * as cacheSettings from '../../frontend/src/services/cacheSettings';
import * as cacheSync from '../../frontend/src/services/cacheSync';
import * as searchIndex from '../../frontend/src/services/searchIndex';
import { useAuthStore } from '../../frontend/src/stores/auth';
import { signInWith } from './signIn';

initI18n();
const pinia = createPinia();
const app = createApp(CacheSyncProgress);
app.use(pinia);
app.use(i18nPlugin);

const signIn = signInWith(pinia);

const harness = {
  attachmentCache,
  cache,
  cacheDb,
  cacheSettings,
  cacheSync,
  searchIndex,
  signIn,
  signOut: () => useAuthStore(pinia).logout(),
};

await initEngine();
app.mount('#app');
Object.assign(window, { harness });

export type CacheHarness = typeof harness;
