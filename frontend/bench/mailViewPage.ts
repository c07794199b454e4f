// The page side of the mail view benchmark: the mailbox tree, the message list and the message
// viewer of the mail view with the real store, services, session layer and engine build in
// Chromium, signed in to the test server that serves this page. The driver
// (mailView.bench.ts) calls the functions on `window.mailViewBench` and reads their figures.

import { createPinia, setActivePinia } from 'pinia';
import { createApp, defineComponent, h, nextTick, watch } from 'vue';
import {
  cacheIndexAndStore,
  cacheInit,
  cacheSetFolderMeta,
  cacheExportJson,
  cacheShutdown,
  type Email,
} from '../src/engine';
import { initDesktopCache } from '../src/services/desktopCache';
import { i18nPlugin, initI18n } from '../src/i18n';
import { useMailStore } from '../src/stores/mail';
import { sanitizeEmailHtml } from '../src/utils/emailHtml';
import EmailList from '../src/views/mail/EmailList.vue';
import EmailViewer from '../src/views/mail/EmailViewer.vue';
import MailboxTree from '../src/views/mail/MailboxTree.vue';
import { cachedMessage } from './benchMessages';
import { signIn } from './mailStorePage';
import '../src/styles/index.css';

initI18n();
const pinia = createPinia();
setActivePinia(pinia);

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

async function prepareCache(user: string, folder: string, count: number, uidValidity: number): Promise<void> {
  cacheInit(user);
  for (let at = 0; at < count; at += 5000) {
    const batch: Email[] = [];
    for (let i = at; i < Math.min(count, at + 5000); i++) {
      const record = cachedMessage(i, user);
      batch.push({ ...record, folder, date: new Date(record.date) });
    }
    cacheIndexAndStore(batch, folder, user);
  }
  cacheSetFolderMeta(folder, {
    uidValidity,
    syncID: String(count),
    clientID: 'view-bench',
    lastSync: Date.now(),
    messageCount: count,
  });
  const file = cacheExportJson();
  cacheShutdown();
  (window as unknown as { __benchFiles: Map<string, string> }).__benchFiles.set('cache', file);
  if (!(await initDesktopCache(user))) throw new Error('the cache file did not open');
}

function mount(): void {
  const store = useMailStore();
  const Shell = defineComponent({
    setup() {
      return () =>
        h('div', { style: 'display: flex; height: 100vh; background: #09090b' }, [
          h('div', { style: 'width: 200px; flex: none' }, [h(MailboxTree)]),
          h(EmailList, {
            folderName: store.currentFolder,
            messageCount: store.emails.length,
            unreadCount: store.unreadCount,
          }),
          h('div', { style: 'width: 600px; flex: none; display: flex' }, [h(EmailViewer)]),
        ]);
    },
  });
  createApp(Shell).use(pinia).use(i18nPlugin).mount('#app');
}

async function start(
  user: string,
  password: string,
  folder: string,
  count: number,
  uidValidity: number,
): Promise<void> {
  await signIn(user, password);
  await prepareCache(user, folder, count, uidValidity);
  mount();
  const store = useMailStore();
  await store.loadMailboxes();
  await store.loadEmails('Drafts');
}

/** From the click on the folder to the first frame that shows its rows. */
async function openCachedFolder(
  folder: string,
): Promise<{ paintedMs: number; listedMs: number; rows: number; listed: number }> {
  const store = useMailStore();
  const row = document.querySelector<HTMLElement>(`[data-mailbox="${folder}"]`);
  if (!row) throw new Error(`no row for ${folder}`);
  let paintedAt = 0;
  const painted = new Promise<void>((resolve) => {
    const observer = new MutationObserver(() => {
      if (document.querySelector(`[data-role=email-row][data-folder="${folder}"]`)) {
        observer.disconnect();
        // The frame after the rows went in is the one that shows them.
        requestAnimationFrame(() => {
          paintedAt = performance.now();
          resolve();
        });
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  let listedAt = 0;
  const stop = watch(
    () => store.emails,
    (list) => {
      if (!listedAt && list.length > 1000) listedAt = performance.now();
    },
    { flush: 'sync' },
  );
  const clicked = performance.now();
  row.click();
  await painted;
  stop();

  while (store.loading) await new Promise((r) => setTimeout(r, 50));
  return {
    paintedMs: paintedAt - clicked,
    listedMs: listedAt - clicked,
    rows: document.querySelectorAll('[data-role=email-row]').length,
    listed: store.emails.length,
  };
}

/** Scrolls the list from top to bottom in even steps, one step a frame. */
async function scrollThrough(
  steps: number,
): Promise<{ averageMs: number; worstMs: number; rowsInPage: number }> {
  const scroller = document.querySelector<HTMLElement>('[data-role=email-scroller]')!;
  scroller.scrollTop = 0;
  await nextFrame();
  let last = await nextFrame();
  const frames: number[] = [];
  let rowsInPage = 0;
  const span = scroller.scrollHeight - scroller.clientHeight;
  for (let i = 1; i <= steps; i++) {
    scroller.scrollTop = (span * i) / steps;
    const now = await nextFrame();
    frames.push(now - last);
    last = now;
    rowsInPage = Math.max(rowsInPage, document.querySelectorAll('[data-role=email-row]').length);
  }
  return {
    averageMs: frames.reduce((a, b) => a + b, 0) / frames.length,
    worstMs: Math.max(...frames),
    rowsInPage,
  };
}

/**
 * Opens the message with that subject and answers when its content arrived (as a time since
 * 1970, so that the driver can compare it with the paint of the message frame's document).
 */
async function openMessage(folder: string, subject: string): Promise<{ arrivedAt: number; size: number }> {
  const store = useMailStore();
  await store.loadEmails(folder);
  await nextTick();
  const entry = store.emails.find((e) => e.subject === subject);
  if (!entry) throw new Error(`no message "${subject}" in ${folder}`);
  const arrived = new Promise<number>((resolve) => {
    const stop = watch(
      () => store.selectedEmail?.htmlBody,
      (body) => {
        if (!body) return;
        stop();
        resolve(performance.timeOrigin + performance.now());
      },
      { flush: 'sync' },
    );
  });
  store.selectEmail(entry.uid);
  const arrivedAt = await arrived;
  return { arrivedAt, size: store.selectedEmail?.htmlBody?.length ?? 0 };
}

/** The sanitiser alone over the opened message's body, once it ran for the viewer: the median of five. */
function sanitiserMs(): number {
  const html = useMailStore().selectedEmail?.htmlBody ?? '';
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    const started = performance.now();
    sanitizeEmailHtml(html, location.origin);
    times.push(performance.now() - started);
  }
  return times.sort((a, b) => a - b)[2]!;
}

/** Waits until the delta after opening a folder has stopped changing the list. */
async function settled(quietMs: number): Promise<void> {
  const store = useMailStore();
  let last = store.emails;
  let quietSince = performance.now();
  while (performance.now() - quietSince < quietMs) {
    await new Promise((r) => setTimeout(r, 100));
    if (store.emails !== last || store.loading) {
      last = store.emails;
      quietSince = performance.now();
    }
  }
}

Object.assign(window, {
  mailViewBench: { start, openCachedFolder, scrollThrough, openMessage, settled, sanitiserMs },
});
