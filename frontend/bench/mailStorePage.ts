// The page side of the mail store benchmark: the real store, services, session layer and engine
// build in Chromium, signed in to the test server that serves this page. The driver
// (mailStore.bench.ts) calls the functions on `window.mailStoreBench` and reads their figures.

import { createPinia, setActivePinia } from 'pinia';
import { watch } from 'vue';
import { cacheShutdown, initEngine } from '../src/engine';
import { setCacheUsername } from '../src/services/cacheDb';
import { initDesktopCache } from '../src/services/desktopCache';
import { readPrefs } from '../src/services/prefs';
import { createTELVOClient } from '../src/session';
import { useMailStore } from '../src/stores/mail';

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

// The engine keeps its linear memory to itself; catching it on the way through instantiation
// gives its size for the memory figure.
let engineMemory: WebAssembly.Memory | undefined;
const instantiate = WebAssembly.instantiate.bind(WebAssembly);
WebAssembly.instantiate = (async (...args: Parameters<typeof WebAssembly.instantiate>) => {
  const made = (await instantiate(...args)) as
    WebAssembly.WebAssemblyInstantiatedSource | WebAssembly.Instance;
  const instance = 'instance' in made ? made.instance : made;
  engineMemory ??= instance.exports.memory as WebAssembly.Memory;
  return made;
}) as typeof WebAssembly.instantiate;

const engineMemoryMb = () => (engineMemory?.buffer.byteLength ?? 0) / 2 ** 20;

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 200));

export async function signIn(user: string, password: string): Promise<void> {
  await initEngine();
  const client = createTELVOClient({ baseUrl: location.origin });
  await client.login(user, password);
  await readPrefs();
  setCacheUsername(user);
}

/** Opens the user's cache file as sign-in does; the driver wrote it beforehand. */
async function openCache(user: string): Promise<void> {
  cacheShutdown();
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

Object.assign(window, { mailStoreBench: { signIn, openCache, openFolder, conversation, engineMemoryMb } });
