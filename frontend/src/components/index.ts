// Shared components that ship as chunks of their own.

import { defineAsyncComponent } from 'vue';

export const ResizeHandle = defineAsyncComponent(() => import('./ResizeHandle.vue'));
export const CacheSyncProgress = defineAsyncComponent(() => import('./CacheSyncProgress.vue'));
