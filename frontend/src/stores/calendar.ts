// The calendar store "calendar".
//
// Placeholder: the calendar work replaces this body.

import { defineStore } from 'pinia';

export const useCalendarStore = defineStore('calendar', () => {
  async function initCalendarInboxWatch(): Promise<void> {}

  return { initCalendarInboxWatch };
});
