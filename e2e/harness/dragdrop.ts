// A page of the shared drag-and-drop service, the file-type icon and the attachment menu with
// the real engine, signed in through the auth store as the product signs in, for the
// end-to-end tests in Chromium. It hands its state and services to the test as `window.harness`.
import '../../frontend/src/styles/index.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import { initEngine } from '../../frontend/src/engine';
import { i18nPlugin, initI18n } from '../../frontend/src/i18n';
import * as mailService from '../../frontend/src/services/mailService';
import { signInWith } from './signIn';
import DragDropPage from './DragDropPage.vue';
import { state } from './dragdropState';

initI18n();
const pinia = createPinia();
const app = createApp(DragDropPage);
app.use(pinia);
app.use(i18nPlugin);

const signIn = signInWith(pinia);

const harness = { state, signIn, mailService };
export type DragDropHarness = typeof harness;

await initEngine();
app.mount('#app');
Object.assign(window, { harness });
