// Runs every export table of engine/tests/fixtures against the WebAssembly build through the
// binding script. The native engine_tests run the same files, so both builds must answer the
// same, byte for byte.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadBinding, repoRoot, type EngineBinding } from './real-engine';

type TextSpec = string | { concat: TextSpec[] } | { repeat: string; times: number };
interface Step {
  call: string;
  args?: Array<TextSpec | number>;
  result?: TextSpec | boolean | number | null;
}
interface Case extends Partial<Step> {
  name?: string;
  clock?: number;
  timeZone?: string;
  steps?: Step[];
}

const fixtureDir = resolve(repoRoot, 'engine/tests/fixtures');
const files = readdirSync(fixtureDir)
  .filter((f) => f.endsWith('.json'))
  .sort();

function expand(spec: TextSpec): string {
  if (typeof spec === 'string') return spec;
  if ('concat' in spec) return spec.concat.map(expand).join('');
  return spec.repeat.repeat(spec.times);
}

function argValue(a: TextSpec | number): string | number {
  return typeof a === 'number' ? a : expand(a);
}

let engine: EngineBinding;

beforeAll(async () => {
  engine = await loadBinding();
});

const startZone = process.env.TZ;

afterEach(() => {
  vi.useRealTimers();
  if (startZone === undefined) delete process.env.TZ;
  else process.env.TZ = startZone;
});

for (const file of files) {
  const table = JSON.parse(readFileSync(resolve(fixtureDir, file), 'utf8')) as {
    cases: Case[];
    timeZone?: string;
  };
  describe(file, () => {
    table.cases.forEach((c, index) => {
      it(`#${index} ${c.name ?? ''}`, () => {
        // Node reads TZ again whenever it is assigned.
        const zone = c.timeZone ?? table.timeZone;
        if (zone !== undefined) process.env.TZ = zone;
        if (c.clock !== undefined) {
          vi.useFakeTimers({ toFake: ['Date'] });
          vi.setSystemTime(c.clock);
        }
        const steps: Step[] = c.steps ?? [c as Step];
        for (const step of steps) {
          const fn = (engine as unknown as Record<string, (...args: unknown[]) => unknown>)[step.call];
          expect(typeof fn, `export ${step.call}`).toBe('function');
          const answer = fn(...(step.args ?? []).map(argValue));
          if (!('result' in step)) continue;
          const expected = step.result;
          if (typeof expected === 'boolean' || typeof expected === 'number') {
            expect(answer).toBe(expected);
          } else if (expected === null) {
            expect(answer === undefined || answer === null).toBe(true);
          } else {
            expect(answer).toBe(expand(expected as TextSpec));
          }
        }
      });
    });
  });
}
