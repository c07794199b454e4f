// The instant-messaging store "im": buddies, chats and subscription requests.
//
// Placeholder: the chat work replaces this body. Nothing is bound to the server yet.

import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useImStore = defineStore('im', () => {
  const initialized = ref(false);

  async function initialize(): Promise<void> {
    initialized.value = true;
  }

  return { initialized, initialize };
});
