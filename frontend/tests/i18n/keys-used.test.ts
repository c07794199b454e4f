import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { flattenMessages, messagesEn } from '../../src/i18n';

const srcRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../src');

// Calls of t / $t / i18n.t with a literal dotted key. Keys built at run time
// (template literals with ${…}, variables) cannot be checked here.
const CALL = /(?<![\w$])(?:\$t|t)\(\s*(['"`])([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)+)\1/g;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith('.d.ts') ? [path] : [];
  });
}

function literalKeys(source: string): string[] {
  return [...source.matchAll(CALL)].map((m) => m[2] ?? '');
}

describe('keys used by the interface', () => {
  it('finds literal keys in the usual call forms', () => {
    const sample = `
      t('nav.mail'); $t("common.save", n); i18n.t(\`mail.inbox\`);
      {{ $t('viewer.reply') }} :title="t('mail.search')"
      format('not.a.key'); t(\`dynamic.\${x}\`); st('x.y'); t(key);
    `;
    expect(literalKeys(sample)).toEqual([
      'nav.mail',
      'common.save',
      'mail.inbox',
      'viewer.reply',
      'mail.search',
    ]);
  });

  it('every literal key in frontend/src exists in English', () => {
    const english = flattenMessages(messagesEn);
    const unknown = sourceFiles(srcRoot).flatMap((file) =>
      literalKeys(readFileSync(file, 'utf8'))
        .filter((key) => !english.has(key))
        .map((key) => `${relative(srcRoot, file)}: ${key}`),
    );
    expect(unknown).toEqual([]);
  });
});
