// What the sending tests share: a signed-in sender, a recipient on the same server, and the
// message the recipient got, read by Python's own mail parser as a recipient's program would.

import { execFileSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestServer } from '../../../test-server/src/index';

const READER = resolve(dirname(fileURLToPath(import.meta.url)), 'readMessage.py');

export interface ReadPart {
  type: string;
  parts?: ReadPart[];
  filename?: string;
  cid?: string;
  disposition?: string;
  size?: number;
  text?: string;
  data?: string;
  subject?: string | null;
}

export interface ReadMessage {
  headers: Record<string, string>;
  tree: ReadPart;
  defects: number;
}

export function readAsRecipient(raw: string): ReadMessage {
  const out = execFileSync('python3', [READER], { input: Buffer.from(raw, 'utf8') });
  return JSON.parse(out.toString('utf8')) as ReadMessage;
}

/** The raw messages of one mailbox, oldest first. */
export function rawMessages(server: TestServer, user: string, mailbox: string): string[] {
  return server.mail.messages(user, mailbox).map((m) => m.raw);
}
