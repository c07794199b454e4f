// A private Secret Service for the credential tests: its own session bus and keyring daemon
// under a throw-away home folder, and a page bridge whose three keychain commands reach it
// through libsecret's command-line client, as the desktop shell's commands reach the user's.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SERVICE = 'plenx-desktop';

export interface Keychain {
  env: NodeJS.ProcessEnv;
  /** The secret stored for an account, or undefined when there is none. */
  lookup(account: string): Promise<string | undefined>;
  store(account: string, value: string): Promise<void>;
  clear(account: string): Promise<void>;
  /** The page bridge's invoke, answering the keychain commands. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Commands the bridge was asked for, in order. */
  calls: string[];
  stop(): Promise<void>;
}

function run(
  file: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  input?: string,
): Promise<{ code: number; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    const child = execFile(file, args, { env, timeout: 15000 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr) });
    });
    if (input !== undefined) child.stdin?.end(input);
    else child.stdin?.end();
  });
}

export async function startKeychain(): Promise<Keychain> {
  const home = mkdtempSync(join(tmpdir(), 'plenx-keychain-'));
  const baseEnv: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const bus: ChildProcess = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: baseEnv,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise<string>((resolve, reject) => {
    let text = '';
    bus.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const line = text.split('\n')[0];
      if (text.includes('\n') && line) resolve(line.trim());
    });
    bus.on('error', reject);
    bus.on('exit', () => reject(new Error('dbus-daemon ended before it gave its address')));
  });
  const env = { ...baseEnv, DBUS_SESSION_BUS_ADDRESS: address };
  // An empty login password creates and unlocks the default keyring without any prompt.
  await run('gnome-keyring-daemon', ['--unlock', '--components=secrets'], env, 'test-keyring');

  const calls: string[] = [];
  const keychain: Keychain = {
    env,
    calls,
    async lookup(account) {
      const out = await run('secret-tool', ['lookup', 'service', SERVICE, 'account', account], env);
      return out.code === 0 ? out.stdout : undefined;
    },
    async store(account, value) {
      const out = await run(
        'secret-tool',
        ['store', '--label=plenx', 'service', SERVICE, 'account', account],
        env,
        value,
      );
      if (out.code !== 0) throw new Error(out.stderr.trim() || 'secret-tool store failed');
    },
    async clear(account) {
      // A missing item is no failure, as for the shell's delete command.
      await run('secret-tool', ['clear', 'service', SERVICE, 'account', account], env);
    },
    async invoke(cmd, args = {}) {
      calls.push(cmd);
      const key = String(args.key ?? '');
      if (!key) throw new Error('missing argument key');
      switch (cmd) {
        case 'store_credential':
          await keychain.store(key, String(args.value ?? ''));
          return null;
        case 'get_credential':
          return (await keychain.lookup(key)) ?? '';
        case 'delete_credential':
          await keychain.clear(key);
          return null;
        default:
          throw new Error(`unknown command ${cmd}`);
      }
    },
    async stop() {
      bus.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
  // Make sure the service answers before a test relies on it.
  await keychain.store('probe', 'x');
  await keychain.clear('probe');
  return keychain;
}
