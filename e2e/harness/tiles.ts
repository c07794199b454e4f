// A page of the reading pane's attachment tiles with the real engine, signed in through the
// auth store as the product does: the test puts results into the shared search state, as the
// search panel does, and reads what the tiles emit and what they set in the mail store. The
// export module is handed over too, for saving a message as PDF through the test server.
import '../../frontend/src/styles/index.css';
import { createApp, h, ref } from 'vue';
import { createPinia } from 'pinia';
import { initEngine } from '../../frontend/src/engine';
import { i18nPlugin, initI18n } from '../../frontend/src/i18n';
import * as emailExport from '../../frontend/src/services/emailExport';
import * as serverSearch from '../../frontend/src/services/serverSearch';
import { useMailStore } from '../../frontend/src/stores/mail';
import AttachmentTiles from '../../frontend/src/views/mail/AttachmentTiles.vue';
import { signInWith } from './signIn';

initI18n();
const pinia = createPinia();
const selected = ref<Array<[string, string]>>([]);
const app = createApp({
  render: () =>
    h(AttachmentTiles, {
      onSelectEmail: (mailbox: string, uid: string) => selected.value.push([mailbox, uid]),
    }),
});
app.use(pinia);
app.use(i18nPlugin);

const signIn = signInWith(pinia);

const harness = {
  emailExport,
  serverSearch,
  signIn,
  selected: () => selected.value,
  hovered: () => useMailStore(pinia).hoveredEmailUid,
};

await initEngine();
app.mount('#app');
Object.assign(window, { harness });

export type TilesHarness = typeof harness;
