// A stand-in for the desktop shell's three cache-file commands, reached through the page bridge
// as the interface reaches the real ones. Vitest runs in Node, where the shell's window and
// its dispatcher do not exist; the stand-in keeps the commands' contract on real files in a
// temporary cache folder: the user name cleaned to letters, digits, "-", "." and "@" (anything
// else one "_"), "" for a file that does not exist, folders made on writing, paths outside the
// cache folder refused, a write in pieces gathered beside the file and put in its place with
// its last piece. Tests can make writes fail, or hold one back.
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve, sep } from 'node:path';

export interface CacheCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StandInShell {
  folder: string;
  calls: CacheCall[];
  writes(): CacheCall[];
  /** The next `count` writes fail with this text, after `after` writes that succeed. */
  failWrites(count: number, text?: string, after?: number): void;
  /** Holds the next write back (its file stays as it was) until the returned release is called. */
  holdNextWrite(): () => void;
  /** The file a user's cache goes to. */
  fileFor(username: string): string;
  uninstall(): void;
}

function cleanName(username: string): string {
  return Array.from(username)
    .map((c) => (/^[\p{L}\p{N}\-.@]$/u.test(c) ? c : '_'))
    .join('');
}

export function installStandInShell(): StandInShell {
  const folder = join(mkdtempSync(join(tmpdir(), 'plenx-cache-')), 'plenx', 'Cache');
  const calls: CacheCall[] = [];
  let failing = 0;
  let failAfter = 0;
  let failText = '';
  let held: Promise<void> | null = null;

  const inside = (filePath: unknown) => {
    const path = resolve(String(filePath));
    if (!path.startsWith(folder + sep)) throw new Error('refusing a path outside the cache folder');
    return path;
  };
  const fileFor = (username: string) => join(folder, `${cleanName(username)}_cache.json`);
  const partialOf = (path: string) => join(dirname(path), `.${basename(path)}.partial`);

  function writePiece(path: string, content: string, part: unknown): void {
    const partial = partialOf(path);
    if (part === 'first') {
      writeFileSync(partial, content);
      return;
    }
    if (part !== 'next' && part !== 'last') throw new Error(`invalid args \`part\`: ${String(part)}`);
    if (!existsSync(partial)) throw new Error('no save of this cache file is under way');
    appendFileSync(partial, content);
    if (part === 'last') renameSync(partial, path);
  }

  const w = window as unknown as Record<string, unknown>;
  w.__SORVI_INTERNALS__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      switch (cmd) {
        case 'get_cache_file_path':
          mkdirSync(folder, { recursive: true });
          return fileFor(String(args.username));
        case 'read_cache_file':
          try {
            return readFileSync(inside(args.filePath), 'utf8');
          } catch (failure) {
            if ((failure as NodeJS.ErrnoException).code === 'ENOENT') return '';
            throw failure;
          }
        case 'write_cache_file': {
          const path = inside(args.filePath);
          if (held) {
            const wait = held;
            held = null;
            await wait;
          }
          if (failAfter > 0) {
            failAfter--;
          } else if (failing > 0) {
            failing--;
            throw new Error(failText);
          }
          mkdirSync(dirname(path), { recursive: true });
          if (args.part === undefined) writeFileSync(path, String(args.content));
          else writePiece(path, String(args.content), args.part);
          return null;
        }
        default:
          throw new Error(`Unknown command: ${cmd}`);
      }
    },
  };

  return {
    folder,
    calls,
    writes: () => calls.filter((c) => c.cmd === 'write_cache_file'),
    failWrites(count, text = 'No space left on device (os error 28)', after = 0) {
      failing = count;
      failAfter = after;
      failText = text;
    },
    holdNextWrite() {
      let release: () => void = () => {};
      held = new Promise<void>((r) => {
        release = r;
      });
      return release;
    },
    fileFor,
    uninstall() {
      delete w.__SORVI_INTERNALS__;
      rmSync(resolve(folder, '../..'), { recursive: true, force: true });
    },
  };
}
