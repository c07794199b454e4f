// The bridge's processor wrappers against the real WebAssembly build: each reaches its own
// export and passes text both ways unchanged (callers parse the JSON answers themselves).
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { bindingUrl, importBinding, readModuleBytes } from './real-engine';

type Bridge = typeof import('../../src/engine');
let bridge: Bridge;

beforeAll(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.resetModules();
  bridge = await import('../../src/engine');
  bridge.setEngineSource({
    importBinding: async () => importBinding(bindingUrl),
    fetchModule: async () => readModuleBytes(),
  });
  await bridge.initEngine();
});

const list = (...elements: object[]) => JSON.stringify(elements);

type ProcessorName = {
  [K in keyof Bridge]: K extends `process${string}` ? K : never;
}[keyof Bridge];

const cases: Array<[ProcessorName, string, string]> = [
  [
    'processPrefsResponse',
    list({
      _tagName: 'prefs',
      _children: [{ _tagName: 'Language', _text: 'de' }],
    }),
    '{"mailboxesSort":{},"prefs":{"Language":"de"}}',
  ],
  [
    'processDirectoryBooks',
    JSON.stringify({ directoryBooks: null, enableDomainBooks: 'YES' }),
    '[{"baseDN":"$domain$","name":"(My Domain)"}]',
  ],
  [
    'processFileList',
    list({ _tagName: 'file', name: 'a', size: '1' }),
    '[{"created":null,"mimeType":null,"modified":"","name":"a","size":1,"type":"file"}]',
  ],
  [
    'processListFiles',
    list({ _tagName: 'file', fileName: 'b' }, { _tagName: 'directory', fileName: 'A' }),
    '[{"modified":"","name":"A","size":0,"type":"directory"},{"modified":"","name":"b","size":0,"type":"file"}]',
  ],
  [
    'processFileRead',
    list({ _tagName: 'fileRead', _text: 'QQ==', size: '1' }),
    '{"content":"QQ==","mimeType":null,"size":1}',
  ],
  ['processSkinFileRead', list({ _tagName: 'fileRead', content: 'Qg==' }), 'Qg=='],
  [
    'processFetchItemAttributes',
    list({ _tagName: 'f', accessPwd: 'p' }),
    '{"hasACL":false,"hasPublicLink":true,"isShared":true}',
  ],
  [
    'processFileAttributes',
    '[]',
    '{"accessPwd":null,"acl":[],"isLocked":false,"isShared":false,"lockTime":null,"lockedBy":null,"publicUrl":null}',
  ],
  ['processACLList', list({ _tagName: 'subKey', key: 'bob', _text: 'lr' }), '[{"rights":"lr","user":"bob"}]'],
  [
    'processSharedFolders',
    list({ _tagName: 'd', fileName: '~ann' }),
    '[{"children":[{"children":[],"displayName":"Files","expanded":false,"hasChildren":true,"isDirectory":true,"name":"Files","owner":"ann","path":"~ann","type":"sharedFolder"}],"displayName":"ann","expanded":false,"hasChildren":true,"isVirtual":true,"name":"ann","owner":"ann","path":"~ann","type":"sharedOwner"}]',
  ],
  ['processMailboxNames', list({ _tagName: 'mailbox', mailbox: 'INBOX' }), '["INBOX"]'],
  [
    'processRosterList',
    list({ _tagName: 'presence', type: 'subscribe', from: 'e@x' }),
    '{"pendingSubscriptions":[{"jid":"e@x","type":"subscribe"}],"roster":[]}',
  ],
  [
    'processNoteFolders',
    list({ _tagName: 'mailbox', mailbox: 'Notes/A', Messages: '2' }),
    '[{"messages":2,"name":"A","path":"Notes/A"}]',
  ],
  [
    'processNoteList',
    list({ _tagName: 'folderReport', UID: '3' }),
    '[{"body":"","date":"","htmlBody":"","preview":"","size":0,"title":"Untitled","uid":"3"}]',
  ],
  ['processNoteUid', list({ _tagName: 'messageAppend', UID: 45 }), '45'],
  [
    'processTwoFactorInfo',
    list({ _tagName: 'TOTP', enabled: 'YES' }),
    '{"enabled":true,"qrCode":null,"secret":null,"setupRequired":false,"type":""}',
  ],
  ['processTotpSetup', list({ _tagName: 'r', _text: 'iVBOR' }), 'iVBOR'],
  ['processSMIMECert', list({ _tagName: 'other' }), '{"exists":false}'],
  ['processFallbackEmail', list({ _tagName: 'RecoverPassword', email: 'a@x' }), 'a@x'],
  [
    'processHttpCallResponse',
    list({
      _tagName: 'retrievedURL',
      responseCode: '200',
      _children: [{ _tagName: 'base64', _text: 'SGk=' }],
    }),
    '{"body":"Hi","responseCode":200,"responseText":""}',
  ],
  [
    'processFolderReportItem',
    JSON.stringify({
      _tagName: 'folderReport',
      folder: 'f',
      mode: 'added',
      UID: '9',
    }),
    '{"folder":"f","mode":"added","uid":"9"}',
  ],
  [
    'processFolderSyncResponse',
    list({ _tagName: 'folderReport', mode: 'removed', UID: '9' }),
    '[{"data":{"UID":"9","_tagName":"folderReport","mode":"removed"},"mode":"removed","uid":"9"}]',
  ],
];

describe('processor wrappers', () => {
  it.each(cases)("%s answers its own export's text", (name, argument, expected) => {
    const wrapper = bridge[name] as (text: string) => string;
    expect(wrapper(argument)).toBe(expected);
  });

  it('pass unreadable text through to the engine, which answers the empty form', () => {
    expect(bridge.processRosterList('{')).toBe('{"pendingSubscriptions":[],"roster":[]}');
    expect(bridge.processNoteUid('')).toBe('');
  });
});
