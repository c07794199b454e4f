// Boot: nothing exists before the engine is ready; then the application mounts with its
// stores, router and translations. Also the developer console commands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { importBinding, readModuleBytes } from '../engine/real-engine';

beforeEach(() => {
  for (const level of ['log', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="app"></div>';
  vi.resetModules();
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

/** Lets pending promise callbacks and the rendering they cause run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

async function freshBoot() {
  const engine = await import('../../src/engine');
  const { bootstrapApp } = await import('../../src/boot');
  const { createAppRouter } = await import('../../src/router');
  const i18n = await import('../../src/i18n');
  i18n.initI18n();
  return { engine, bootstrapApp, router: createAppRouter(createMemoryHistory()), i18n };
}

describe('bootstrapApp', () => {
  it('mounts nothing when the engine cannot be loaded', async () => {
    const { engine, bootstrapApp, router } = await freshBoot();
    engine.setEngineSource({
      importBinding: () => Promise.reject(new Error('plenx_engine.js: 404')),
      fetchModule: () => Promise.reject(new Error('plenx_engine_bg.wasm: 404')),
    });
    expect(await bootstrapApp(router)).toBeUndefined();
    expect(document.getElementById('app')!.innerHTML).toBe('');
  });

  it('with the real engine mounts the application on the sign-in view, in the current language', async () => {
    const { engine, bootstrapApp, router, i18n } = await freshBoot();
    engine.setEngineSource({
      importBinding: () => importBinding(),
      fetchModule: async () => readModuleBytes(),
    });
    i18n.setLocale('de');
    const app = await bootstrapApp(router);
    expect(app).toBeDefined();
    await router.isReady();
    await settle();
    expect(router.currentRoute.value.name).toBe('login');
    const root = document.getElementById('app')!;
    expect(root.querySelector('#login-server')).not.toBeNull();
    expect(root.textContent).toContain('Anmelden');
    expect(engine.getEngine().engineVersion()).toMatch(/\d/);
    app!.unmount();
  });
});

describe('console commands', () => {
  it('installs its commands; setLanguage switches and remembers only a language it speaks', async () => {
    const i18n = await import('../../src/i18n');
    const { installConsoleCommands } = await import('../../src/services/consoleCommands');
    i18n.initI18n();
    const target: Record<string, unknown> = {};
    installConsoleCommands(target);
    expect(Object.keys(target).sort()).toEqual([
      'clearCache',
      'debugEmail',
      'setLanguage',
      'testMailboxSync',
    ]);
    (target.setLanguage as (code: string) => void)('de');
    expect(i18n.getLocale()).toBe('de');
    expect(localStorage.getItem('plenx-locale')).toBe('de');
    (target.setLanguage as (code: string) => void)('xx');
    expect(i18n.getLocale()).toBe('de');
    expect(localStorage.getItem('plenx-locale')).toBe('de');
  });
});
