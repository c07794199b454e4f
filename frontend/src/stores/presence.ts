// The presence store "presence": the user's own presence.
//
// Placeholder: the chat and presence work replaces this body, which keeps the chosen state
// in the page only and tells the server nothing.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { t } from '../i18n';
import { registerCleanup } from '../utils/cleanup';

export interface PresenceStateInfo {
  state: string;
  name: string;
  /** Text key of the name in the current language. */
  key: string;
  value: string;
}

export const PRESENCE_STATES: readonly PresenceStateInfo[] = [
  { state: 'online', name: 'Online', key: 'presence.online', value: 'online' },
  { state: 'away', name: 'Away', key: 'presence.away', value: 'away' },
  { state: 'be-back', name: 'Be Right Back', key: 'presence.beRightBack', value: 'away' },
  { state: 'busy', name: 'Busy', key: 'presence.busy', value: 'dnd' },
  { state: 'in-meeting', name: 'In a Meeting', key: 'presence.inMeeting', value: 'dnd' },
  { state: 'on-phone', name: 'On the Phone', key: 'presence.onThePhone', value: 'dnd' },
  { state: 'out-lunch', name: 'Out to Lunch', key: 'presence.outToLunch', value: 'xa' },
  { state: 'offline', name: 'Offline', key: 'presence.offline', value: 'offline' },
];

export function getPresenceName(state: string): string {
  const info = PRESENCE_STATES.find((entry) => entry.state === state);
  if (!info) return state;
  const text = t(info.key);
  return text === info.key ? info.name : text;
}

export const usePresenceStore = defineStore('presence', () => {
  const currentPresence = ref('offline');
  const statusText = ref('');
  const loading = ref(false);
  // The layout starts the store at every change of view; only the first start of a session
  // may set "online", later ones would undo a state the user chose.
  let initialized = false;

  const presenceName = computed(() => getPresenceName(currentPresence.value));

  async function setPresence(state: string, text?: string): Promise<void> {
    currentPresence.value = state;
    if (text !== undefined) statusText.value = text;
  }

  async function initialize(): Promise<void> {
    if (initialized) return;
    initialized = true;
    await setPresence('online');
  }

  function reset(): void {
    currentPresence.value = 'offline';
    statusText.value = '';
    loading.value = false;
    initialized = false;
  }

  registerCleanup('presenceStore', reset);

  return {
    currentPresence,
    statusText,
    loading,
    presenceName,
    PRESENCE_STATES,
    setPresence,
    initialize,
    reset,
    getPresenceName,
  };
});
