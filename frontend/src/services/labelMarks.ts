// The two requests that put a label or the flagged mark on one message.
//
// Placeholder: the label service takes these over; their requests are already the ones it
// sends, so callers keep working when it lands.

import { getTELVOClient, type RequestBodyEntry } from '../session';
import { getErrorMessage } from '../utils/errors';
import { getFolderHandle } from './mailService';

async function mark(mailbox: string, uid: string, flags: string, remove: boolean): Promise<void> {
  const client = getTELVOClient();
  const folder = await getFolderHandle(mailbox);
  const uidEntry: RequestBodyEntry = { node: 'UID', body: { text: uid } };
  await client.request('messageMark', {
    folder,
    flags,
    mode: remove ? 'delete' : undefined,
    requestBody: client.formRequestBody({ xmlList: [uidEntry] }),
  });
}

export async function toggleMessageLabel(
  mailbox: string,
  uid: string,
  flag: string,
  remove: boolean,
): Promise<boolean> {
  try {
    await mark(mailbox, uid, flag, remove);
    return true;
  } catch (failure) {
    console.error('[Labels] Failed to toggle label:', getErrorMessage(failure));
    return false;
  }
}

export async function setMessageFlagged(mailbox: string, uid: string, flagged: boolean): Promise<boolean> {
  try {
    await mark(mailbox, uid, flagged ? 'Flagged' : 'Unflagged', false);
    return true;
  } catch (failure) {
    console.error('[Labels] Failed to set flagged:', getErrorMessage(failure));
    return false;
  }
}
