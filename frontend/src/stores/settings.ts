// The working state of the settings view: the account's preferences (the preferences
// service's own map, so an edit is seen at once by every reader), the signatures, the mail
// rules and the account's access-control list, with the actions that write them back.
// Preference edits are collected key by key and written in one request.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import {
  listAccountACL,
  listRules,
  modifyPassword,
  removeRule,
  saveRule as storeRule,
  setVacationRule,
  updateAccountACL,
  type MailRule,
} from '../services/accountSettings';
import { readPrefs, storePrefsElements, type Preferences } from '../services/prefs';
import type { AclGrant } from '../services/sharing';
import { preparedElement } from '../session';
import { registerCleanup } from '../utils/cleanup';
import { getErrorMessage } from '../utils/errors';
import type { Signature } from '../utils/signatures';
import { useAuthStore } from './auth';

export type { MailRule, AclGrant };

export const useSettingsStore = defineStore('settings', () => {
  const prefs = ref<Preferences | null>(null);
  const signatures = ref<Signature[]>([]);
  const rules = ref<MailRule[]>([]);
  const acl = ref<AclGrant[]>([]);
  const loading = ref(false);
  const saving = ref(false);
  const error = ref<string | null>(null);
  // A Set keeps the order keys were first changed in.
  const changedFields = ref(new Set<string>());
  const hasChanges = computed(() => changedFields.value.size > 0);

  function fail(failure: unknown, fallback: string, log?: string): false {
    error.value = getErrorMessage(failure, fallback) || fallback;
    if (log) console.error(log, error.value);
    return false;
  }

  function signaturesFrom(map: Preferences): Signature[] {
    try {
      const value: unknown = JSON.parse(map.QuorlSignatures ?? '');
      return Array.isArray(value) ? (value as Signature[]) : [];
    } catch {
      return [];
    }
  }

  async function loadRules(): Promise<void> {
    try {
      rules.value = await listRules();
    } catch (failure) {
      console.error('[Settings] Failed to load rules:', getErrorMessage(failure));
    }
  }

  async function loadACL(): Promise<void> {
    try {
      acl.value = await listAccountACL();
    } catch (failure) {
      console.error('[Settings] Failed to load ACL:', getErrorMessage(failure));
    }
  }

  async function loadSettings(): Promise<void> {
    loading.value = true;
    error.value = null;
    try {
      const map = await readPrefs();
      prefs.value = map;
      signatures.value = signaturesFrom(map);
      await loadRules();
      await loadACL();
      changedFields.value = new Set();
    } catch (failure) {
      fail(failure, 'Failed to load settings', '[Settings] Load error:');
    } finally {
      loading.value = false;
    }
  }

  function markChanged(key: string): void {
    changedFields.value.add(key);
  }

  function updatePref(key: string, value: string): void {
    if (!prefs.value) return;
    prefs.value[key] = value;
    markChanged(key);
  }

  async function savePrefs(): Promise<boolean> {
    if (!prefs.value || changedFields.value.size === 0) return true;
    saving.value = true;
    error.value = null;
    try {
      const map = prefs.value;
      const elements = [...changedFields.value].map((key) => {
        const value = map[key];
        return value === undefined || value === '' ? preparedElement(key) : preparedElement(key, [], value);
      });
      if (elements.length > 0) await storePrefsElements(elements);
      changedFields.value = new Set();
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to save settings', '[Settings] Save error:');
    } finally {
      saving.value = false;
    }
  }

  async function saveSignatures(list: Signature[]): Promise<boolean> {
    saving.value = true;
    try {
      const text = JSON.stringify(list);
      await storePrefsElements([preparedElement('QuorlSignatures', [], text)]);
      signatures.value = list;
      if (prefs.value) prefs.value.QuorlSignatures = text;
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to save signatures');
    } finally {
      saving.value = false;
    }
  }

  /**
   * Changes the account's password. What is kept for signing in again without asking follows
   * the change, so the next automatic sign-in uses the new password.
   */
  async function changePassword(
    oldPassword: string,
    newPassword: string,
  ): Promise<{ success: true } | { success: false; error: string }> {
    try {
      await modifyPassword(oldPassword, newPassword);
    } catch (failure) {
      return {
        success: false,
        error: getErrorMessage(failure, 'Failed to change password') || 'Failed to change password',
      };
    }
    useAuthStore().passwordChanged(newPassword);
    return { success: true };
  }

  async function setVacation(
    enabled: boolean,
    message: string,
    startDate?: string,
    endDate?: string,
  ): Promise<boolean> {
    try {
      await setVacationRule(enabled, message);
      if (prefs.value) {
        // Kept in step with the rule, not marked: the rule is what the server acts on.
        prefs.value.FakeVacationMessage = enabled ? 'YES' : 'NO';
        prefs.value.VacationMessageText = message;
        if (startDate) prefs.value.vacation_starts = startDate;
        if (endDate) prefs.value.vacation_ends = endDate;
      }
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to set vacation');
    }
  }

  async function saveRule(rule: MailRule): Promise<boolean> {
    try {
      await storeRule(rule);
      await loadRules();
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to save rule');
    }
  }

  async function deleteRule(name: string, type: string): Promise<boolean> {
    try {
      await removeRule(name, type);
      rules.value = rules.value.filter((r) => r.name !== name);
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to delete rule');
    }
  }

  async function updateACL(pattern: string, rights: string, mode: string): Promise<boolean> {
    try {
      await updateAccountACL([{ pattern, rights, mode }]);
      await loadACL();
      return true;
    } catch (failure) {
      return fail(failure, 'Failed to update ACL');
    }
  }

  function $reset(): void {
    prefs.value = null;
    signatures.value = [];
    rules.value = [];
    acl.value = [];
    loading.value = false;
    saving.value = false;
    error.value = null;
    changedFields.value = new Set();
    console.log('[Settings Store] Reset');
  }

  registerCleanup('settingsStore', $reset);

  return {
    prefs,
    signatures,
    rules,
    acl,
    loading,
    saving,
    error,
    changedFields,
    hasChanges,
    loadSettings,
    markChanged,
    updatePref,
    savePrefs,
    saveSignatures,
    changePassword,
    setVacation,
    saveRule,
    deleteRule,
    loadACL,
    updateACL,
    $reset,
  };
});
