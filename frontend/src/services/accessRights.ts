// The client of the server's access-rights task program "accessrights": what the account
// shares and is shared, revoking, send-as delegation, whether sign-in demands the second
// factor. Every command is one task; its answer is the task event that carries the reference
// the start's reply named, so parallel runs of one command never take each other's answers.

import { getPresetFromRights, type RightsPreset } from '../engine';
import { getTELVOClient, taskEventPayload, taskParamBody, taskRefOf, type TELVOElement } from '../session';
import { getErrorMessage } from '../utils/errors';

export const ACCESS_RIGHTS_TIMEOUT_MS = 30_000;

export interface ShareEntry {
  identity: string;
  rights: string;
  preset: RightsPreset;
}

export interface MyShares {
  mailboxShares: Array<{ mailbox: string; sharedWith: ShareEntry[] }>;
  fileShares: Array<{ path: string; sharedWith: ShareEntry[] }>;
  accountACL: ShareEntry[];
}

export interface SharedWithMeEntry {
  owner?: string;
  path?: string;
  folder?: string;
  [field: string]: unknown;
}

export interface SharedWithMe {
  mailSubscriptions: SharedWithMeEntry[];
  fileSubscriptions: SharedWithMeEntry[];
}

type Result = Record<string, unknown>;

/** The helper answered, with an `error` in its result. */
export class AccessRightsError extends Error {}

let helperMissing = false;

/** Whether a command once failed outright: the server lacks the helper. Stays set. */
export function isAccessRightsHelperMissing(): boolean {
  return helperMissing;
}

interface AccessRightsAnswer {
  type?: unknown;
  command?: unknown;
  data?: unknown;
}

function resultOf(data: unknown): unknown {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data) as unknown;
  } catch {
    return data;
  }
}

/**
 * Runs one command and answers its result. Fails with the start's error, with the result's
 * `error`, or with command + " timeout (30s)".
 */
export function runAccessRightsCommand(
  command: string,
  keys: Record<string, unknown> = {},
): Promise<unknown> {
  const client = getTELVOClient();
  return new Promise((resolve, reject) => {
    let done = false;
    // Undefined until the start answered; null when that answer named no task, and then the
    // first answer to this command is taken, as a server without references expects.
    let taskRef: string | null | undefined;
    const early: TELVOElement[] = [];

    const finish = (outcome: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      off();
      outcome();
    };

    const consider = (event: TELVOElement) => {
      if (taskRef && event.taskRef !== taskRef) return;
      const payload = taskEventPayload(event) as AccessRightsAnswer | undefined;
      if (!payload || payload.type !== 'accessRightsData' || payload.command !== command) return;
      const result = resultOf(payload.data);
      const failure = result !== null && typeof result === 'object' ? (result as Result).error : undefined;
      if (failure !== undefined && failure !== null && failure !== '') {
        finish(() => reject(new AccessRightsError(getErrorMessage(failure, `${command} failed`))));
      } else {
        finish(() => resolve(result));
      }
    };

    const off = client.onAsync('taskEvent', (event) => {
      if (taskRef === undefined) early.push(event);
      else consider(event);
    });
    const timer = setTimeout(
      () => finish(() => reject(new Error(`${command} timeout (30s)`))),
      ACCESS_RIGHTS_TIMEOUT_MS,
    );

    client
      .request('taskStart', {
        programName: 'accessrights',
        body: taskParamBody({ sessionid: client.getSessionId(), command, ...keys }),
      })
      .then(
        (reply) => {
          taskRef = taskRefOf(reply.data) ?? null;
          for (const event of early.splice(0)) consider(event);
        },
        (failure: unknown) =>
          finish(() => reject(failure instanceof Error ? failure : new Error(getErrorMessage(failure)))),
      );
  });
}

/** Whether the helper starts at all; the command itself answers nothing. */
export async function pingAccessRights(): Promise<boolean> {
  try {
    await getTELVOClient().request('taskStart', {
      programName: 'accessrights',
      body: taskParamBody({ command: 'ping' }),
    });
    return true;
  } catch {
    return false;
  }
}

/** Runs a read command; a helper that does not answer at all is remembered as missing. */
async function readCommand(command: string): Promise<Result | undefined> {
  let result: unknown;
  try {
    result = await runAccessRightsCommand(command);
  } catch (failure) {
    const message = getErrorMessage(failure);
    if (failure instanceof AccessRightsError) {
      // An answer with an error: the helper is there.
      console.warn('[AccessRights] ' + command + ' answered an error:', message);
      return undefined;
    }
    helperMissing = true;
    console.error(
      '[AccessRights] ' +
        command +
        ' failed — access-rights-helper not installed or accessrights PBX app missing:',
      message,
    );
    return undefined;
  }
  if (result === null || typeof result !== 'object') {
    console.warn('[AccessRights] ' + command + ' answered no result');
    return undefined;
  }
  return result as Result;
}

function list(value: unknown): Result[] {
  return Array.isArray(value) ? value.filter((v): v is Result => v !== null && typeof v === 'object') : [];
}

function shareEntries(value: unknown): ShareEntry[] {
  return list(value).map((entry) => {
    const rights = typeof entry.rights === 'string' ? entry.rights : '';
    return { ...entry, identity: String(entry.identity ?? ''), rights, preset: getPresetFromRights(rights) };
  });
}

export async function getMyShares(): Promise<MyShares> {
  const result = await readCommand('getMyShares');
  if (!result) return { mailboxShares: [], fileShares: [], accountACL: [] };
  return {
    mailboxShares: list(result.mailboxShares).map((m) => ({
      mailbox: String(m.mailbox ?? ''),
      sharedWith: shareEntries(m.sharedWith),
    })),
    fileShares: list(result.fileShares).map((f) => ({
      path: String(f.path ?? ''),
      sharedWith: shareEntries(f.sharedWith),
    })),
    accountACL: shareEntries(result.accountACL),
  };
}

export async function getSharedWithMe(): Promise<SharedWithMe> {
  const result = await readCommand('getSharedWithMe');
  if (!result) return { mailSubscriptions: [], fileSubscriptions: [] };
  return {
    mailSubscriptions: list(result.mailSubscriptions),
    fileSubscriptions: list(result.fileSubscriptions),
  };
}

export async function getSendAsConfig(): Promise<{ allowed: string[] }> {
  const result = await readCommand('getSendAsConfig');
  const allowed = Array.isArray(result?.allowed)
    ? result.allowed.filter((a): a is string => typeof a === 'string')
    : [];
  return { allowed };
}

async function writeCommand(command: string, keys: Record<string, unknown>, fallback: string): Promise<void> {
  const result = await runAccessRightsCommand(command, keys);
  if (result === undefined || result === null) throw new Error(fallback);
}

export async function revokeAccess(
  type: 'mailbox' | 'file',
  target: string,
  identity: string,
): Promise<void> {
  await writeCommand('revokeAccess', { type, target, identity }, 'Failed to revoke access');
}

export async function updateSendAs(allowed: readonly string[]): Promise<void> {
  await writeCommand('updateSendAs', { allowed: allowed.join(',') }, 'Failed to update send-as config');
}

export async function checkSentBoxAccess(grantor: string, sentBox: string): Promise<boolean> {
  try {
    const result = (await runAccessRightsCommand('checkSentBoxAccess', {
      grantor,
      sentBox,
    })) as Result | null;
    return result?.hasAccess === true;
  } catch (failure) {
    console.warn('[AccessRights] checkSentBoxAccess failed:', getErrorMessage(failure));
    return false;
  }
}

// ---- send-as preferences ---------------------------------------------------------------

// Who granted this account send-as is read from the preferences, in one place for the
// settings and the composer.
export {
  getSendAsDisabled,
  getSendAsGrantors,
  getSendAsIdentities,
  getSendAsUseOwnSent,
  type SendAsGrantor,
} from './sendAs';
