// Starts the test server from the command line:
//   npm run test-server -- [--port N] [--tls] [--verbose] [--no-demo] [--ui DIR | --no-ui]
// It prints its address and the demo sign-in, and runs until interrupted. The built interface
// (frontend/dist unless --ui names another folder) is served at "/" when it exists.

import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEMO_PASSWORD_VARIABLE, demoAccounts, demoPassword } from './demo';
import { startTestServer, type TestServer, type TestServerOptions } from './server';
import { LOCAL_BRIDGE_PORT, LOCAL_OFFICE_PORT } from './standins/office';

function argValue(args: string[], name: string): string | undefined {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
}

async function main(): Promise<void> {
  const args = process.argv.slice(2);
  const port = Number(argValue(args, '--port') ?? process.env.PLENX_TEST_SERVER_PORT ?? 8480);
  const builtInterface = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend/dist');
  const ui = args.includes('--no-ui') ? undefined : (argValue(args, '--ui') ?? builtInterface);
  const interfaceDir = ui && existsSync(resolve(ui, 'index.html')) ? ui : undefined;
  const options: TestServerOptions = {
    interfaceDir,
    port,
    tls: args.includes('--tls'),
    verbose: args.includes('--verbose'),
    accounts: args.includes('--no-demo') ? [] : demoAccounts(),
  };
  // The office stand-ins take the local office server's and the bridge's own ports, so the
  // window frames the editor as it would a local office server; when those are taken the
  // server runs without office editing.
  let server: TestServer;
  try {
    server = await startTestServer({
      ...options,
      office: { editorPort: LOCAL_OFFICE_PORT, bridgePort: LOCAL_BRIDGE_PORT },
    });
  } catch (failure) {
    console.warn(
      `office stand-ins not started (ports ${LOCAL_OFFICE_PORT}, ${LOCAL_BRIDGE_PORT}):`,
      failure instanceof Error ? failure.message : String(failure),
    );
    server = await startTestServer(options);
  }
  if (server.office && !args.includes('--no-demo')) server.office.enableFor('demo');
  console.log(`plenx test server: ${server.url}`);
  if (server.office) {
    console.log(`office editor (stand-in): ${server.office.editor.url}`);
    console.log(`WOPI bridge (stand-in): ${server.office.bridge.url}`);
  }
  if (interfaceDir) console.log(`web interface: ${server.url}/`);
  if (!args.includes('--no-demo')) {
    // The built-in demo password is no secret and is shown so the product can be tried;
    // one chosen through the environment is not repeated here.
    const shown = process.env[DEMO_PASSWORD_VARIABLE] ? `(from ${DEMO_PASSWORD_VARIABLE})` : demoPassword();
    console.log(`demo sign-in: user "demo", password ${shown}`);
    console.log(`second factor: user "demo2fa"; current code at ${server.url}/__control/totp/demo2fa`);
  }
  const stop = () => {
    void server.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
