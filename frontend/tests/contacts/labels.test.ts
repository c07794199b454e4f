// The label service against the test server: labels from and to the MessageTags preference,
// their editing rules, the message flag requests, and the labels a message shows.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { TestServer } from '../../../test-server/src/index';
import {
  addLabel,
  getMessageLabels,
  loadLabels,
  removeLabel,
  saveLabels,
  setMessageFlagged,
  toMessageLabel,
  toggleMessageLabel,
  updateLabel,
  useLabels,
} from '../../src/services/labels';
import { loadRealEngine, sent, startMailServer, captureConsole } from '../mail-service/support';
import { ANN, annAccount, signInFresh } from './support';
import { mailOf } from '../../../test-server/src/mail/model';

let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

function tagsPref(inner: string): Record<string, unknown> {
  return { prefsXml: { MessageTags: inner } };
}

async function signInWith(tags?: string) {
  const account = annAccount();
  if (tags !== undefined) Object.assign(account.data!, tagsPref(tags));
  account.mail!.mailboxes!.push({
    path: 'INBOX',
    messages: [{ from: 'x@example.com', subject: 'hi', text: 'x' }],
  });
  await signInFresh(server, [account]);
}

const renamed =
  '<subKey key="$Label2"><subKey key="title">Büro</subKey><subKey key="color">#111111</subKey></subKey>' +
  '<subKey key="$CustomLabel3"><subKey key="title">R&amp;D</subKey><subKey key="color">#0D9488</subKey></subKey>' +
  '<subKey key="$CustomLabel1"><subKey key="title">Ideas</subKey></subKey>';

describe('loading labels', () => {
  beforeEach(() => captureConsole());

  it('gives the five built-ins, one renamed, followed by the custom labels, editable', async () => {
    await signInWith(renamed);
    const list = await loadLabels();
    expect(list.map((l) => [l.flag, l.title, l.color, l.editable])).toEqual([
      ['$Label1', 'Important', '#DC2626', false],
      ['$Label2', 'Büro', '#111111', false],
      ['$Label3', 'Personal', '#16A34A', false],
      ['$Label4', 'To Do', '#2563EB', false],
      ['$Label5', 'Later', '#7C3AED', false],
      // The preference reader answers the custom labels by flag.
      ['$CustomLabel1', 'Ideas', '#4B5563', true],
      ['$CustomLabel3', 'R&D', '#0D9488', true],
    ]);
    expect(useLabels().loaded.value).toBe(true);
  });

  it('falls back to the built-ins alone when the preference cannot be read', async () => {
    await signInWith(renamed);
    server.handlers.register('prefsRead', () => {
      throw new Error('boom');
    });
    const logs = captureConsole();
    const list = await loadLabels();
    expect(list.map((l) => l.title)).toEqual(['Important', 'Work', 'Personal', 'To Do', 'Later']);
    expect(logs()).toContain('[Labels] Failed to load:');
  });
});

describe('editing and saving labels', () => {
  beforeEach(async () => {
    await signInWith(renamed);
    await loadLabels();
  });

  it('adds the smallest free custom number, removes only custom labels, renames without clashes', () => {
    expect(addLabel()).toMatchObject({ flag: '$CustomLabel2', title: '', color: '#4B5563', editable: true });
    expect(addLabel().flag).toBe('$CustomLabel4');
    expect(removeLabel('$Label1')).toBe(false);
    expect(removeLabel('$Nope')).toBe(false);
    expect(removeLabel('$CustomLabel2')).toBe(true);
    expect(updateLabel('$Nope', { title: 'x' })).toBe(false);
    expect(updateLabel('$CustomLabel4', { flag: '$CustomLabel1' })).toBe(false);
    expect(updateLabel('$Label1', { flag: '$Other', title: 'Urgent' })).toBe(false);
    expect(updateLabel('$Label1', { title: 'Urgent', color: '#000000' })).toBe(true);
    expect(updateLabel('$CustomLabel4', { flag: '$CustomLabel9', title: 'Nine' })).toBe(true);
    expect(useLabels().labels.map((l) => l.flag)).toContain('$CustomLabel9');
  });

  it('stores the custom labels and reads them back', async () => {
    updateLabel('$CustomLabel1', { title: 'Ideen <neu>', color: '#DB2777' });
    removeLabel('$CustomLabel3');
    expect(await saveLabels()).toBe(true);
    const again = await loadLabels();
    expect(again.filter((l) => l.editable).map((l) => [l.flag, l.title, l.color])).toEqual([
      ['$CustomLabel1', 'Ideen <neu>', '#DB2777'],
    ]);
  });

  it("stores an empty MessageTags element when no label is the user's own", async () => {
    removeLabel('$CustomLabel1');
    removeLabel('$CustomLabel3');
    expect(await saveLabels()).toBe(true);
    const stores = server.requests('sync', 'prefsStore').map((r) => r.body);
    expect(stores.at(-1)).toContain('<prefsStore id="req_');
    expect(stores.at(-1)).toContain('<MessageTags/></prefsStore>');
    expect((await loadLabels()).length).toBe(5);
  });

  it('refuses a second save while one runs', async () => {
    const first = saveLabels();
    expect(await saveLabels()).toBe(false);
    expect(await first).toBe(true);
  });
});

describe('message flags', () => {
  beforeEach(() => signInWith());

  it('puts a label on and off and sets the flagged mark', async () => {
    const box = () => mailOf(server.store.getAccount(ANN)!).mailboxes.get('INBOX')!;
    const uid = box().messages[0]!.uid;
    expect(await toggleMessageLabel('INBOX', uid, '$CustomLabel1', false)).toBe(true);
    expect(box().messages[0]!.flags).toContain('$CustomLabel1');
    expect(await toggleMessageLabel('INBOX', uid, '$CustomLabel1', true)).toBe(true);
    expect(box().messages[0]!.flags).not.toContain('$CustomLabel1');
    expect(await setMessageFlagged('INBOX', uid, true)).toBe(true);
    expect(box().messages[0]!.flags).toContain('Flagged');
    expect(sent(server, 'messageMark').map((a) => [a.flags, a.mode])).toEqual([
      ['$CustomLabel1', undefined],
      ['$CustomLabel1', 'delete'],
      ['Flagged', undefined],
    ]);
  });

  it('answers false and logs when the server refuses', async () => {
    const logs = captureConsole();
    server.handlers.register('messageMark', () => {
      throw new Error('denied');
    });
    expect(await toggleMessageLabel('INBOX', 1, '$Label1', false)).toBe(false);
    expect(await setMessageFlagged('INBOX', 1, false)).toBe(false);
    expect(logs()).toContain('[Labels] Failed to toggle label:');
  });
});

describe('the labels a message shows', () => {
  beforeEach(async () => {
    await signInWith(renamed);
    await loadLabels();
  });

  it('reads flags as a list or as the server text and keeps custom labels, a search hit too', () => {
    const fromText = getMessageLabels('(Seen, $Label2,$CustomLabel3 ,)');
    expect(fromText.map((l) => [l.flag, l.title])).toEqual([
      ['$Label2', 'Büro'],
      ['$CustomLabel3', 'R&D'],
    ]);
    // A search hit's labels are all its label flags; none of them vanishes.
    expect(getMessageLabels(['$CustomLabel7', '$Label5']).map((l) => l.flag)).toEqual([
      '$Label5',
      '$CustomLabel7',
    ]);
  });

  it('lets given custom labels replace a built-in in place', () => {
    const mine = [{ flag: '$Label1', title: 'Mine', color: '#000000', editable: true }];
    expect(getMessageLabels(['$Label1', '$Label3'], mine).map((l) => l.title)).toEqual(['Mine', 'Personal']);
    expect(toMessageLabel(mine[0]!)).toEqual({
      id: '$Label1',
      name: 'Mine',
      flag: '$Label1',
      color: '#000000',
      bgColor: '#00000020',
    });
  });
});
