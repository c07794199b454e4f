// The frame is a chunk of its own, loaded with the first signed-in view and shared by all.

import { defineAsyncComponent } from 'vue';

export const MainLayout = defineAsyncComponent(() => import('./MainLayout.vue'));
