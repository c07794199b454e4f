import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { framePolicy } from './build/framePolicy';
import { fileURLToPath } from 'node:url';
import { resolve, dirname } from 'node:path';
import { versionDefines } from './build/productVersion';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: resolve(here, '..'),
  plugins: [vue(), framePolicy()],
  define: versionDefines(),
  test: {
    environment: 'happy-dom',
    include: ['frontend/tests/**/*.test.ts', 'test-server/tests/**/*.test.ts'],
    testTimeout: 20000,
  },
});
