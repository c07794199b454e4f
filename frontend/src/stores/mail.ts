// The mail store "mail": mailboxes, message lists and the open message.
//
// Placeholder: the mail store work replaces this body. Until then it keeps the mailbox tree
// that the main layout's start-up loads, which is all the frame and the mail route show.

import { defineStore } from 'pinia';
import { ref, shallowRef } from 'vue';
import { getMailboxes, type MailboxNode } from '../services/mailService';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';

export const useMailStore = defineStore('mail', () => {
  const mailboxes = shallowRef<MailboxNode[]>([]);
  const loadingMailboxes = ref(false);
  // The layout's start-up runs at every change of view: a listing still on the wire is
  // joined rather than asked for twice.
  let running: Promise<void> | undefined;

  function loadMailboxes(): Promise<void> {
    running ??= (async () => {
      loadingMailboxes.value = true;
      try {
        mailboxes.value = await getMailboxes();
      } catch (failure) {
        console.error('[mailStore] Failed to load mailboxes:', getErrorMessage(failure));
      } finally {
        loadingMailboxes.value = false;
        running = undefined;
      }
    })();
    return running;
  }

  registerCleanup('mailStore', () => {
    mailboxes.value = [];
  });

  return { mailboxes, loadingMailboxes, loadMailboxes };
});
