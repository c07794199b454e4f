// Whether the system reports a network, as a value views and services can watch.

import { readonly, ref } from 'vue';

const offline = ref(typeof navigator !== 'undefined' ? !navigator.onLine : false);

/** True while the system reports no network. */
export const isOffline = readonly(offline);

let initialized = false;

const word = (value: boolean) => (value ? 'OFFLINE' : 'ONLINE');

function update(): void {
  const next = !navigator.onLine;
  if (next === offline.value) return;
  offline.value = next;
  console.log('[Offline] Network status changed: ' + word(next));
}

/** Starts following the window's online and offline events; later calls do nothing. */
export function initOfflineDetection(): void {
  if (initialized || typeof window === 'undefined') return;
  initialized = true;
  offline.value = !navigator.onLine;
  window.addEventListener('online', update);
  window.addEventListener('offline', update);
  console.log('[Offline] Detection initialized, current status:', word(offline.value));
}
