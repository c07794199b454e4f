// A private Secret Service for the credential tests: its own session bus and keyring daemon
// under a throw-away home folder, and a page bridge whose three keychain commands reach it
// through libsecret's command-line client, as the desktop shell's commands reach the user's:
// items carry the service, the account, and the server and user a password belongs to; storing
// and reading need the server and the user, deleting without them removes every server's.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SERVICE = 'plenx-desktop';

/** The server and user an item belongs to; left out, a lookup or clear matches any. */
export interface Owner {
  server?: string;
  user?: string;
}

export interface Keychain {
  env: NodeJS.ProcessEnv;
  /** The secret stored for an account (and owner), or undefined when there is none. */
  lookup(account: string, owner?: Owner): Promise<string | undefined>;
  store(account: string, value: string, owner?: Owner): Promise<void>;
  clear(account: string, owner?: Owner): Promise<void>;
  /** Locks the keyring: from then on it refuses to store, as when its unlock prompt is cancelled. */
  lock(): Promise<void>;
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
  // Without a display the keyring's unlock prompt cannot be shown and counts as cancelled.
  delete baseEnv.DISPLAY;
  delete baseEnv.WAYLAND_DISPLAY;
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
  const attributes = (account: string, owner: Owner = {}): string[] => [
    'service',
    SERVICE,
    'account',
    account,
    ...(owner.server !== undefined ? ['server', owner.server] : []),
    ...(owner.user !== undefined ? ['user', owner.user] : []),
  ];
  const required = (cmd: string, args: Record<string, unknown>, key: string): string => {
    if (typeof args[key] !== 'string') throw new Error(`command ${cmd} missing required key ${key}`);
    return args[key] as string;
  };
  const optional = (args: Record<string, unknown>, key: string): string | undefined =>
    typeof args[key] === 'string' ? (args[key] as string) : undefined;
  const keychain: Keychain = {
    env,
    calls,
    async lookup(account, owner) {
      const out = await run('secret-tool', ['lookup', ...attributes(account, owner)], env);
      return out.code === 0 ? out.stdout : undefined;
    },
    async store(account, value, owner) {
      const out = await run(
        'secret-tool',
        ['store', '--label=plenx', ...attributes(account, owner)],
        env,
        value,
      );
      if (out.code !== 0) throw new Error(out.stderr.trim() || 'secret-tool store failed');
    },
    async clear(account, owner) {
      // A missing item is no failure, as for the shell's delete command.
      await run('secret-tool', ['clear', ...attributes(account, owner)], env);
    },
    async lock() {
      const out = await run(
        'gdbus',
        [
          'call',
          '--session',
          '--dest',
          'org.freedesktop.secrets',
          '--object-path',
          '/org/freedesktop/secrets',
          '--method',
          'org.freedesktop.Secret.Service.Lock',
          "['/org/freedesktop/secrets/collection/login']",
        ],
        env,
      );
      if (out.code !== 0) throw new Error(out.stderr.trim() || 'locking the keyring failed');
    },
    async invoke(cmd, args = {}) {
      calls.push(cmd);
      const key = required(cmd, args, 'key');
      switch (cmd) {
        case 'store_credential': {
          const value = required(cmd, args, 'value');
          const owner = { server: required(cmd, args, 'server'), user: required(cmd, args, 'username') };
          try {
            await keychain.store(key, value, owner);
          } catch (failure) {
            await keychain.clear(key, owner);
            throw failure;
          }
          return null;
        }
        case 'get_credential': {
          const owner = { server: required(cmd, args, 'server'), user: required(cmd, args, 'username') };
          return (await keychain.lookup(key, owner)) ?? '';
        }
        case 'delete_credential':
          await keychain.clear(key, { server: optional(args, 'server'), user: optional(args, 'username') });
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
