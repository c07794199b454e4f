// A page of the settings sections with the real engine, signed in through the auth store as
// the product signs in, for the end-to-end tests in Chromium. It hands its state to the test
// as `window.harness`.
import '../../frontend/src/styles/index.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import { initEngine } from '../../frontend/src/engine';
import { i18nPlugin, initI18n } from '../../frontend/src/i18n';
import SettingsPage from './SettingsPage.vue';
import { state } from './settingsState';
import { signInWith } from './signIn';

initI18n();
const pinia = createPinia();
const app = createApp(SettingsPage);
app.use(pinia);
app.use(i18nPlugin);

const signIn = signInWith(pinia);

const harness = { state, signIn };
export type SettingsHarness = typeof harness;

await initEngine();
app.mount('#app');
Object.assign(window, { harness });
