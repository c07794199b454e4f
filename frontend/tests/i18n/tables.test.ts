import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flattenMessages, initI18n, messagesDe, messagesEn, setLocale, t } from '../../src/i18n';

const en = flattenMessages(messagesEn);
const de = flattenMessages(messagesDe);

// Keys that have no German text; German shows their English text.
const englishOnly = [
  'compose.cancel',
  'compose.smimeKeyLocked',
  'compose.smimeEnterPassword',
  'compose.smimePasswordPlaceholder',
  'compose.smimeSendSigned',
  'compose.smimeSendUnsigned',
  'compose.smimeSendEncrypted',
  'compose.smimeSendUnencrypted',
  'compose.smimeSendSignedEncrypted',
  'compose.smimeSendUnsignedUnencrypted',
  'compose.unlocking',
  'viewer.markUnread',
  'viewer.showSource',
  'viewer.redirectTo',
  'viewer.redirectSent',
  'viewer.redirectEnterAddress',
  'viewer.redirect',
  'files.size',
  'files.viewInBrowser',
  'files.lockUnlock',
  'files.failedCreateDocument',
  'files.failedUpdateSharing',
  'files.failedUpdatePermission',
  'settings.clearAttachmentDesc',
  'settings.aboutCacheEncrypted',
  'settings.aboutCacheInstant',
  'settings.aboutCacheLocal',
  'settings.aboutCacheAutoUpdate',
  'settings.aboutDesktopBodies',
  'settings.aboutOfflineAccess',
  'settings.selectedCount',
  'settings.ofCached',
  'settings.accessRightsHelperMissing',
  'common.rename',
  'tasks.eventUpdate',
];

// Second names for existing texts; both names must give the same text in
// every language.
const aliases: Array<[string, string]> = [
  ['chat.online', 'presence.online'],
  ['chat.offline', 'presence.offline'],
  ['import.importContacts', 'import.title'],
  ['import.selectCsvFile', 'import.selectFile'],
  ['import.csvHint', 'import.supportsCsv'],
  ['import.contactsToImport', 'import.toImport'],
  ['import.previewFirst10', 'import.preview'],
  ['import.importingProgress', 'import.progress'],
  ['import.importCount', 'import.importButton'],
  ['mail.folder', 'files.folder'],
  ['settings.loading', 'common.loading'],
  ['tasks.attachments', 'compose.attachments'],
  ['tasks.taskAssignment', 'tasks.taskInvitation'],
  ['tasks.tentativelyAccepted', 'tasks.taskTentative'],
];

const placeholders = (text: string): string[] =>
  [...text.matchAll(/\^\d+|\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

beforeAll(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  initI18n();
});

describe('text tables', () => {
  it('German has every English group and key except the English-only ones, and nothing more', () => {
    expect(Object.keys(messagesDe)).toEqual(Object.keys(messagesEn));
    const expected = [...en.keys()].filter((k) => !englishOnly.includes(k)).sort();
    expect([...de.keys()].sort()).toEqual(expected);
    // The exception list itself must name real keys, or it would hide a typo.
    expect(englishOnly.filter((k) => !en.has(k))).toEqual([]);
  });

  it('every text in both tables is a non-empty string', () => {
    for (const [name, flat] of [
      ['en', en],
      ['de', de],
    ] as const) {
      const blank = [...flat].filter(([, v]) => typeof v !== 'string' || v.trim() === '');
      expect(blank, name).toEqual([]);
    }
  });

  it('German texts carry exactly the placeholders of their English texts', () => {
    const differing = [...de]
      .filter(([k, v]) => placeholders(v).join() !== placeholders(en.get(k) ?? '').join())
      .map(([k]) => k);
    expect(differing).toEqual([]);
  });

  it.each(aliases)('%s gives the same text as %s in both languages', (alias, target) => {
    expect(en.get(alias)).toBe(en.get(target));
    expect(de.get(alias)).toBe(de.get(target));
  });

  it('German addresses the user formally', () => {
    const informal = [...de].filter(([, v]) =>
      /\b(du|dich|dir|dein|deine|deinen|deinem|deiner)\b/i.test(v),
    );
    expect(informal).toEqual([]);
  });
});

describe('no key shows raw', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  it.each(['en', 'de'])('in %s every key resolves to a text', (code) => {
    setLocale(code);
    const raw = [...en.keys()].filter((k) => t(k) === k || t(k) === '');
    expect(raw).toEqual([]);
  });

  it('German shows the English text for an English-only key', () => {
    setLocale('de');
    expect(t('common.rename')).toBe('Rename');
    expect(t('tasks.eventUpdate')).toBe('Event Update');
    expect(t('common.save')).toBe('Speichern');
  });
});

describe('texts other parts of the system rely on', () => {
  it.each([
    ['en', 'chat.onlineCount', 'Online (^0)'],
    ['en', 'import.progress', 'Importing ^0 of ^1'],
    ['en', 'settings.replyHeaderDefault', 'On {date}, {from} wrote:'],
    ['en', 'login.dontSave', "Don't save password"],
    ['en', 'login.rememberPermanent', 'Remember permanently (encrypted)'],
    ['en', 'compose.replyPrefix', 'Re:'],
    ['en', 'compose.forwardPrefix', 'Fwd:'],
    ['de', 'compose.forwardPrefix', 'Wg:'],
    ['en', 'viewer.savedToFiles', 'Saved "^0" to Files'],
    ['en', 'viewer.saveFailed', 'Failed to save "^0": ^1'],
    ['en', 'folder.deleteConfirm', 'Are you sure you want to delete '],
    ['en', 'calendar.birthdayOf', "'s Birthday"],
    ['en', 'settings.navTrashJunk', 'Trash & Junk'],
  ])('%s %s is %j', (code, key, text) => {
    expect((code === 'en' ? en : de).get(key)).toBe(text);
  });

  it('German birthday titles still read as birthdays to the calendar', () => {
    // The event details recognise birthdays by "birthday"/"geburtstag" in the title.
    expect(de.get('calendar.birthdayOf')?.toLowerCase()).toContain('geburtstag');
  });
});
