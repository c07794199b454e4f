// The tasks store "tasks".
//
// Placeholder: the tasks work replaces this body.

import { defineStore } from 'pinia';

export const useTasksStore = defineStore('tasks', () => {
  async function loadFolders(): Promise<void> {}

  return { loadFolders };
});
