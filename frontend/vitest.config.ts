import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { framePolicy } from './frame/policy';
import { fileURLToPath } from 'node:url';
import { resolve, dirname } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: resolve(here, '..'),
  plugins: [vue(), framePolicy()],
  test: {
    environment: 'happy-dom',
    include: ['frontend/tests/**/*.test.ts', 'test-server/tests/**/*.test.ts'],
    testTimeout: 20000,
  },
});
