// The page side of the mail store benchmark: the real store, services, session layer and engine
// build in Chromium, signed in to the test server that serves this page. The driver
// (mailStore.bench.ts) calls the functions on `window.mailStoreBench` and reads their figures.

import { createPinia, setActivePinia } from 'pinia';
import { watch } from 'vue';
import {
  cacheExportJson,
  cacheIndexAndStore,
  cacheInit,
  cacheSetFolderMeta,
  cacheShutdown,
  initEngine,
  type Email,
} from '../src/engine';
import { setCacheUsername } from '../src/services/cacheDb';
import { initDesktopCache } from '../src/services/desktopCache';
import { readPrefs } from '../src/services/prefs';
import { createTELVOClient } from '../src/session';
import { useMailStore } from '../src/stores/mail';

/** The messages the driver seeded on the server, as the cache file holds them. */
export function benchMessage(i: number, user: string): Email {
  return {
    uid: String(i + 1),
    folder: 'INBOX',
    from: `Sender ${i % 500} <s${i % 500}@example.com>`,
    to: user,
    subject: `Subject ${i % 7000}`,
    date: new Date(Date.UTC(2026, 0, 1) + i * 60_000),
    size: 1000 + (i % 5000),
    flags: i % 3 === 0 ? ['Seen'] : [],
    hasAttachment: false,
    read: i % 3 === 0,
    flagged: false,
  };
}

interface LongTask {
  start: number;
  duration: number;
}

const longTasks: LongTask[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) longTasks.push({ start: entry.startTime, duration: entry.duration });
}).observe({ type: 'longtask', buffered: true });

function tasksBetween(from: number, to: number): { count: number; longest: number } {
  const inside = longTasks.filter((t) => t.start >= from && t.start <= to);
  return { count: inside.length, longest: inside.reduce((m, t) => Math.max(m, t.duration), 0) };
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 200));

export async function signIn(user: string, password: string): Promise<void> {
  await initEngine();
  const client = createTELVOClient({ baseUrl: location.origin });
  await client.login(user, password);
  await readPrefs();
  setCacheUsername(user);
}

/**
 * Writes the user's cache file as an earlier session would have left it: `count` messages of
 * INBOX and its meta, then opens it as sign-in does.
 */
async function prepareCache(
  user: string,
  count: number,
  meta: { uidValidity: number; syncID?: string; clientID?: string },
): Promise<void> {
  cacheInit(user);
  for (let at = 0; at < count; at += 5000) {
    const batch: Email[] = [];
    for (let i = at; i < Math.min(count, at + 5000); i++) batch.push(benchMessage(i, user));
    cacheIndexAndStore(batch, 'INBOX', user);
  }
  cacheSetFolderMeta('INBOX', { ...meta, lastSync: Date.now(), messageCount: count });
  const file = cacheExportJson();
  cacheShutdown();
  (window as unknown as { __benchFiles: Map<string, string> }).__benchFiles.set('cache', file);
  if (!(await initDesktopCache(user))) throw new Error('the cache file did not open');
}

/** Opens INBOX in a fresh store: when the list was there, and the tasks while the delta ran. */
async function openFolder(expected: number) {
  setActivePinia(createPinia());
  const store = useMailStore();
  await settle();
  let listedAt = 0;
  const stop = watch(
    () => store.emails,
    (list) => {
      if (!listedAt && list.length >= expected) listedAt = performance.now();
    },
    { flush: 'sync' },
  );
  const started = performance.now();
  await store.loadEmails('INBOX');
  const ended = performance.now();
  stop();
  await settle();
  return {
    listMs: listedAt ? listedAt - started : -1,
    deltaMs: ended - started,
    listed: store.emails.length,
    cacheMode: store.cacheMode,
    error: store.error ?? null,
    tasksDuringDelta: tasksBetween(listedAt || started, ended),
  };
}

async function conversation() {
  const store = useMailStore();
  const started = performance.now();
  await store.toggleConversationMode();
  const ended = performance.now();
  return { threadsMs: ended - started, threads: store.conversationThreads.length };
}

Object.assign(window, { mailStoreBench: { signIn, prepareCache, openFolder, conversation } });
