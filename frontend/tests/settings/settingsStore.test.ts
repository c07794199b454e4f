// The settings store against the test server: preference edits written in one request, the
// signatures, vacation and rules round trips, the account ACL, and the password change.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { TestServer } from '../../../test-server/src/index';
import { accountDataOf } from '../../../test-server/src/vocabularies/account';
import { prefsOf } from '../../../test-server/src/vocabularies/prefs';
import { getPrefs } from '../../src/services/prefs';
import { useSettingsStore } from '../../src/stores/settings';
import { PASSWORD } from '../mail-service/support';
import { ANN, BOB, loadRealEngine, sent, signInAs, startMailServer } from './support';

let server: TestServer;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());

function store() {
  return useSettingsStore();
}

const account = () => server.store.getAccount(ANN)!;

/** The content of the last request of that name, as the server received it. */
function lastBody(name: string): string {
  const request = server.requests('sync', name).at(-1)!;
  return /<TELVO>([\s\S]*)<\/TELVO>/.exec(request.body)![1]!.replace(/ id="[^"]*"/, '');
}

afterEach(() => server.faults.clear());
beforeEach(async () => {
  setActivePinia(createPinia());
  await signInAs(server, ANN);
});

describe('preferences', () => {
  it('does nothing before the preferences are loaded', async () => {
    store().updatePref('RealName', 'X');
    expect(store().hasChanges).toBe(false);
    expect(await store().savePrefs()).toBe(true);
    expect(sent(server, 'prefsStore')).toHaveLength(0);
  });

  it('writes the changed keys in the order first changed, escaped, empty ones as empty elements', async () => {
    await store().loadSettings();
    store().updatePref('RealName', 'Ann & <Co>');
    store().updatePref('Signature', '');
    store().updatePref('RealName', 'Ann & Co');
    // The shared map sees the edit before it is saved.
    expect(getPrefs().RealName).toBe('Ann & Co');
    expect(store().hasChanges).toBe(true);
    expect(await store().savePrefs()).toBe(true);
    expect(lastBody('prefsStore')).toBe(
      '<prefsStore><RealName>Ann &amp; Co</RealName><Signature/></prefsStore>',
    );
    expect(store().hasChanges).toBe(false);
    expect(prefsOf(account()).prefs).toMatchObject({ RealName: 'Ann & Co', Signature: '' });
  });

  it('answers true without a request when nothing changed', async () => {
    await store().loadSettings();
    expect(await store().savePrefs()).toBe(true);
    expect(sent(server, 'prefsStore')).toHaveLength(0);
  });

  it('keeps the keys marked when saving fails', async () => {
    await store().loadSettings();
    store().updatePref('RealName', 'New');
    server.faults.add({ on: 'sync', request: 'prefsStore', status: 500, times: 1 });
    expect(await store().savePrefs()).toBe(false);
    expect(store().error).toMatch(/500/);
    expect([...store().changedFields]).toEqual(['RealName']);
    expect(await store().savePrefs()).toBe(true);
  });

  it('stores the signatures as JSON text', async () => {
    await store().loadSettings();
    const list = [{ name: 'Work', text: '<b>Ann</b> & Co' }];
    expect(await store().saveSignatures(list)).toBe(true);
    expect(JSON.parse(prefsOf(account()).prefs.QuorlSignatures!)).toEqual(list);
    await store().loadSettings();
    expect(store().signatures).toEqual(list);
  });
});

describe('rules and vacation', () => {
  it('saves a rule, reads it back and deletes it', async () => {
    await store().loadSettings();
    const rule = {
      name: 'Boss <important>',
      type: 'mailIn' as const,
      priority: 5,
      comment: 'from the "boss"',
      conditions: [{ opCode: 'From', operator: 'is', value: 'boss@example.com' }],
      actions: [{ opCode: 'Store in', value: 'Projects' }],
    };
    expect(await store().saveRule(rule)).toBe(true);
    expect(store().rules).toEqual([{ ...rule, conditions: [], actions: [] }]);
    expect(accountDataOf(account()).rules[0]!.body).toBe(
      '<condition opCode="From" operator="is">boss@example.com</condition><action opCode="Store in">Projects</action>',
    );
    expect(await store().deleteRule(rule.name, 'mailIn')).toBe(true);
    expect(store().rules).toEqual([]);
    expect(accountDataOf(account()).rules).toEqual([]);
    expect(await store().deleteRule(rule.name, 'mailIn')).toBe(false);
    expect(store().error).toBe('Unknown rule');
  });

  it('switches the vacation reply on with its message and off with no content', async () => {
    await store().loadSettings();
    expect(await store().setVacation(true, 'Away <until> Monday', '2026-12-20', '2027-01-04')).toBe(true);
    expect(lastBody('ruleSet')).toBe(
      '<ruleSet type="mailIn" name="#Vacation" priority="10"><comment>Vacation auto-reply</comment>' +
        '<condition opCode="Human Generated" operator="---"/><action opCode="Reply with">Away &lt;until&gt; Monday</action></ruleSet>',
    );
    expect(store().prefs).toMatchObject({
      FakeVacationMessage: 'YES',
      VacationMessageText: 'Away <until> Monday',
      vacation_starts: '2026-12-20',
      vacation_ends: '2027-01-04',
    });
    expect(store().hasChanges).toBe(false);
    expect(await store().setVacation(false, '')).toBe(true);
    expect(lastBody('ruleSet')).toBe('<ruleSet type="mailIn" name="#Vacation" priority="0"/>');
    expect(accountDataOf(account()).rules).toEqual([
      { type: 'mailIn', name: '#Vacation', priority: 0, body: '' },
    ]);
  });
});

describe('the account ACL', () => {
  it('grants and clears, and lists only entries with a pattern', async () => {
    await store().loadSettings();
    expect(await store().updateACL(BOB, 'xc', 'set')).toBe(true);
    expect(store().acl).toEqual([{ pattern: BOB, rights: 'xc' }]);
    expect(accountDataOf(account()).accountACL).toEqual({ [BOB]: 'xc' });

    server.handlers.register(
      'accountACLList',
      ({ id }) =>
        `<accountACL id="${id}"><aclElem pattern="">x</aclElem><aclElem>j</aclElem><aclElem pattern="${BOB}">xc</aclElem></accountACL>`,
    );
    await store().loadACL();
    expect(store().acl).toEqual([{ pattern: BOB, rights: 'xc' }]);
  });

  it('keeps the old list when loading fails', async () => {
    await store().loadSettings();
    await store().updateACL(BOB, 'x', 'set');
    server.faults.add({ on: 'sync', request: 'accountACLList', status: 500, times: 1 });
    await store().loadACL();
    expect(store().acl).toEqual([{ pattern: BOB, rights: 'x' }]);
    expect(await store().updateACL(BOB, 'x', 'bogus')).toBe(false);
    expect(store().error).toBe('Unknown mode: bogus');
  });
});

describe('changing the password', () => {
  it.each([
    { name: 'changes it', old: PASSWORD, next: 'n3w secret', ok: true },
    { name: 'refuses a wrong current password', old: 'wrong', next: 'n3w secret', ok: false },
  ])('$name', async ({ old, next, ok }) => {
    const answer = await store().changePassword(old, next);
    expect(answer).toEqual(ok ? { success: true } : { success: false, error: 'Incorrect password' });
    expect(account().password).toBe(ok ? next : PASSWORD);
    expect(store().error).toBeNull();
  });
});

describe('reset', () => {
  it('puts every member back on sign-out', async () => {
    await store().loadSettings();
    store().updatePref('RealName', 'X');
    store().$reset();
    expect(store().prefs).toBeNull();
    expect(store().hasChanges).toBe(false);
  });
});
