// The interface's lint checks. They look for real faults and for breaks of the layer order,
// never for style (Prettier owns that):
//
//   views and components → stores and composables → services → session layer and engine bridge → utils
//
// each layer importing only layers below it, no import cycles, the engine build reached only
// through the engine bridge (frontend/src/engine/), and the shell's page bridge only through
// `sorviInvoke` in frontend/src/session/platform.ts.

import { defineConfig } from 'eslint/config';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import pluginVue from 'eslint-plugin-vue';
import vueParser from 'vue-eslint-parser';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';

const SRC = 'frontend/src';

/** Folders of each layer, top to bottom. */
const LAYERS = {
  views: [`${SRC}/views`, `${SRC}/components`, `${SRC}/App.vue`],
  state: [`${SRC}/stores`, `${SRC}/composables`],
  services: [`${SRC}/services`],
  session: [`${SRC}/session`, `${SRC}/engine`],
  // Translations sit with the helpers at the bottom: every layer may show a text.
  utils: [`${SRC}/utils`, `${SRC}/i18n`],
};

const ORDER = ['views', 'state', 'services', 'session', 'utils'];

/** For every layer, the layers above it, which it must not import. */
function layerZones() {
  const zones = [];
  ORDER.forEach((layer, at) => {
    const above = ORDER.slice(0, at).flatMap((name) => LAYERS[name]);
    for (const target of LAYERS[layer]) {
      for (const from of above) {
        zones.push({
          target: `./${target}`,
          from: `./${from}`,
          message: `${layer} code must not import from ${from}: imports go down the layers only.`,
        });
      }
    }
  });
  // The views reach the server through services and stores, never the session layer itself.
  for (const target of LAYERS.views) {
    zones.push({
      target: `./${target}`,
      from: `./${SRC}/session`,
      message: 'Views and components reach the server through services and stores, not the session layer.',
    });
  }
  return zones;
}

const pageBridge = [
  {
    selector: "MemberExpression[property.name='__SORVI_INTERNALS__']",
    message: 'The page bridge is reached only through sorviInvoke (session/platform.ts).',
  },
  {
    selector: "MemberExpression[property.value='__SORVI_INTERNALS__']",
    message: 'The page bridge is reached only through sorviInvoke (session/platform.ts).',
  },
];

/** Rules for every TypeScript file: faults the type checker does not see, and no cycles. */
const faultRules = {
  // The type checker already reports these, with the project's own settings.
  'no-undef': 'off',
  '@typescript-eslint/no-unused-vars': 'off',
  // A failure rethrown with a cleaned text must not carry the original along: sign-in
  // failures quote the address, which holds the password.
  'preserve-caught-error': 'off',
  // Protocol and MIME code matches control characters on purpose.
  'no-control-regex': 'off',
  'import-x/no-cycle': ['error', { ignoreExternal: true }],
  'import-x/no-self-import': 'error',
};

const resolver = {
  'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.js', '.vue', '.d.ts'] })],
  'import-x/extensions': ['.ts', '.js', '.vue'],
  // Imports are followed into single-file components too, so cycles through them are found.
  'import-x/parsers': {
    'vue-eslint-parser': ['.vue'],
    '@typescript-eslint/parser': ['.ts'],
  },
};

// Plain TypeScript files go to the TypeScript parser through the single-file component parser,
// so that both kinds read alike wherever an import leads.
const languageOptions = {
  parser: vueParser,
  parserOptions: {
    parser: tseslint.parser,
    extraFileExtensions: ['.vue'],
    sourceType: 'module',
  },
};

export default defineConfig(
  {
    ignores: ['build/**', 'frontend/dist/**', 'node_modules/**', 'engine/**', 'src/**'],
  },
  {
    // The test server, the end-to-end tests, the interface's tests, benchmarks and build scripts.
    files: [
      'test-server/**/*.ts',
      'e2e/**/*.ts',
      'frontend/tests/**/*.ts',
      'frontend/bench/**/*.ts',
      'frontend/build/**/*.ts',
      'frontend/*.ts',
    ],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'import-x': importX },
    languageOptions,
    settings: resolver,
    rules: faultRules,
  },
  {
    files: [`${SRC}/**/*.{ts,vue}`],
    extends: [
      js.configs.recommended,
      ...tseslint.configs.recommended,
      ...pluginVue.configs['flat/essential'],
    ],
    plugins: { 'import-x': importX },
    languageOptions,
    settings: resolver,
    rules: {
      ...faultRules,
      // Single-word view names ("App") are the product's own.
      'vue/multi-word-component-names': 'off',
      'import-x/no-restricted-paths': ['error', { zones: layerZones() }],
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/build/wasm/**', '**/plenx_engine*'],
              message: 'Only the engine bridge (frontend/src/engine/) loads the engine build.',
            },
          ],
        },
      ],
      'no-restricted-syntax': ['error', ...pageBridge],
    },
  },
  {
    files: [`${SRC}/engine/**/*.ts`],
    rules: { 'no-restricted-imports': 'off' },
  },
  {
    files: [`${SRC}/session/platform.ts`],
    rules: { 'no-restricted-syntax': 'off' },
  },
  {
    // A view asks services and stores; it never talks HTTP itself.
    files: [`${SRC}/views/**/*.{ts,vue}`, `${SRC}/components/**/*.{ts,vue}`, `${SRC}/App.vue`],
    rules: {
      'no-restricted-globals': [
        'error',
        { name: 'fetch', message: 'Views reach the server through services and stores.' },
        { name: 'XMLHttpRequest', message: 'Views reach the server through services and stores.' },
      ],
    },
  },
);
