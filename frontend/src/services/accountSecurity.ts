// Account security requests the mail view needs: unlocking the S/MIME key for reading and
// signing. The password goes only into the request and is never kept.

import { getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';

export async function unlockSMIME(password: string): Promise<boolean> {
  try {
    await getTELVOClient().request('SMIMEUnlock', { password });
    return true;
  } catch (failure) {
    console.warn('[unlockSMIME] Failed:', getErrorMessage(failure));
    return false;
  }
}
