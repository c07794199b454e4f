// The office document server and its WOPI bridge, both as stand-ins, started together beside a
// test server: the bridge works on that server's accounts and storage, the editor page reaches
// the documents through the bridge.

import type { AccountStore } from '../store';
import { startOfficeEditorStandIn, type OfficeEditorStandIn } from './officeEditor';
import { startWopiBridge, type WopiBridgeStandIn } from './wopiBridge';

/** The port of a local office document server, which the app's pages may frame over plain HTTP. */
export const LOCAL_OFFICE_PORT = 9980;
/** The bridge's port, where the client looks for the documents unless a setting says otherwise. */
export const LOCAL_BRIDGE_PORT = 8200;

export interface OfficeStandInOptions {
  editorPort?: number;
  bridgePort?: number;
  /**
   * Serve the editor over HTTPS (self-signed): the app's pages frame only https addresses and
   * a local office server on port 9980, so tests on free ports use HTTPS. Default: HTTPS
   * unless the editor listens on that port.
   */
  editorTls?: boolean;
}

export interface OfficeStandIns {
  editor: OfficeEditorStandIn;
  bridge: WopiBridgeStandIn;
  /** The two preferences that turn office editing on for an account. */
  prefs(): { CollaboraUrl: string; WopiBridgeUrl: string };
  /** Sets those preferences in an account's stored preferences. */
  enableFor(userName: string): void;
  close(): Promise<void>;
}

export async function startOfficeStandIns(
  store: AccountStore,
  options: OfficeStandInOptions = {},
): Promise<OfficeStandIns> {
  const bridge = await startWopiBridge(store, { port: options.bridgePort });
  let editor: OfficeEditorStandIn;
  try {
    editor = await startOfficeEditorStandIn({
      port: options.editorPort,
      tls: options.editorTls ?? options.editorPort !== LOCAL_OFFICE_PORT,
    });
  } catch (failure) {
    await bridge.close();
    throw failure;
  }
  const prefs = () => ({ CollaboraUrl: editor.url, WopiBridgeUrl: bridge.url });
  return {
    editor,
    bridge,
    prefs,
    enableFor(userName) {
      const account = store.getAccount(userName);
      if (!account) throw new Error(`No account ${userName}`);
      const data = account.data as { prefs?: Record<string, string> };
      data.prefs = { ...(data.prefs ?? {}), ...prefs() };
    },
    close: async () => {
      await Promise.all([editor.close(), bridge.close()]);
    },
  };
}
