// What a new frame starts: the standard mailboxes first, then everything that lists or
// watches the account. The frame is created anew at every change of view, so every step
// here is safe to run again while an earlier run is still going.

import { useLayoutPreferences } from '../../composables/useLayoutPreferences';
import { ensureStandardMailboxes } from '../../services/mailService';
import { initOfficeEditor } from '../../services/officeEditor';
import { useAuthStore } from '../../stores/auth';
import { useCalendarStore } from '../../stores/calendar';
import { useImStore } from '../../stores/im';
import { useMailStore } from '../../stores/mail';
import { usePresenceStore } from '../../stores/presence';
import { useTasksStore } from '../../stores/tasks';
import { getErrorMessage } from '../../utils/errors';

let standardMailboxes: Promise<void> | undefined;
// The session whose standard mailboxes were made sure of: once is enough for a session, as
// its mailbox list is then kept current by the mail store.
let standardMailboxesFor: string | undefined;
// The user whose layout record was last read. Views may change the layout before the mail
// view has read it; a save then would write the defaults over the user's stored widths.
let layoutReadFor: string | undefined;

function background(name: string, run: () => Promise<unknown> | unknown): void {
  try {
    void Promise.resolve(run()).catch((failure: unknown) => {
      console.error(`[MainLayout] ${name} failed:`, getErrorMessage(failure));
    });
  } catch (failure) {
    console.error(`[MainLayout] ${name} failed:`, getErrorMessage(failure));
  }
}

/**
 * Runs the frame's start-up. `stillShown` tells whether the frame that asked is still on
 * screen once the mailboxes exist; a frame that went away leaves the rest to its successor.
 */
export async function runLayoutStartup(stillShown: () => boolean = () => true): Promise<void> {
  const auth = useAuthStore();
  const mail = useMailStore();
  const im = useImStore();
  const presence = usePresenceStore();
  const tasks = useTasksStore();
  const calendar = useCalendarStore();
  const layout = useLayoutPreferences();

  if (auth.userName && layoutReadFor !== auth.userName) {
    layoutReadFor = auth.userName;
    void layout.loadPreferences();
  }

  const session = auth.session?.urlID;
  // Mailboxes made here may be missing from a list the view asked for meanwhile.
  const madeSure = standardMailboxesFor === undefined || standardMailboxesFor !== session;
  if (madeSure) {
    standardMailboxes ??= ensureStandardMailboxes()
      .then(() => {
        standardMailboxesFor = session;
      })
      .finally(() => {
        standardMailboxes = undefined;
      });
    try {
      await standardMailboxes;
    } catch (failure) {
      console.error('[MainLayout] ensureStandardMailboxes failed:', getErrorMessage(failure));
    }
  }
  if (!stillShown() || !auth.isLoggedIn) return;

  background('loadMailboxes', () => mail.loadMailboxes(madeSure));
  background('chat initialize', () => im.initialize());
  background('presence initialize', () => presence.initialize());
  background('initOfficeEditor', () => initOfficeEditor());
  background('loadFolders', () => tasks.loadFolders());
  background('initCalendarInboxWatch', () => calendar.initCalendarInboxWatch());
}

/** Sign-out: the next user's frame reads its own layout record and makes its own mailboxes sure. */
export function forgetLayoutReader(): void {
  layoutReadFor = undefined;
  standardMailboxesFor = undefined;
}
