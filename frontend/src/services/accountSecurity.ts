// The account's security settings: one-time-code sign-in, whether sign-in demands it, the
// recovery address, the account's S/MIME certificate held by the server, and the certificates
// of other people kept in the contacts.
//
// Failure model: no function throws; each answers false, nothing or a default and logs the
// failure under its own name. Secrets (the one-time-code seed, passwords, the export address
// that carries the file password) never reach a log line, a failure text or a kept record.

import {
  processFallbackEmail,
  processSMIMECert,
  processTotpSetup,
  processTwoFactorInfo,
  verifyTotpCode,
} from '../engine';
import {
  escapeXml,
  getTELVOClient,
  getTransport,
  preparedElement,
  storageGet,
  storageRemove,
  storageSet,
} from '../session';
import { getErrorMessage } from '../utils/errors';
import { runAccessRightsCommand } from './accessRights';
import { getPrefs, readNamedPref, storePrefsElements } from './prefs';

export interface TwoFactorInfo {
  enabled: boolean;
  type: string;
  setupRequired: boolean;
}

export interface CertificateInfo {
  exists: boolean;
  subject?: string;
  email?: string;
  issuer?: string;
  validFrom?: Date;
  validTo?: Date;
}

const NO_TWO_FACTOR: TwoFactorInfo = { enabled: false, type: 'none', setupRequired: false };

function client() {
  return getTELVOClient();
}

function failed(tag: string, failure: unknown): false {
  console.error(`[${tag}] Error:`, getErrorMessage(failure));
  return false;
}

async function succeeds(tag: string, run: () => Promise<unknown>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (failure) {
    return failed(tag, failure);
  }
}

// ---- one-time-code sign-in -------------------------------------------------------------

export async function getTwoFactorInfo(): Promise<TwoFactorInfo> {
  try {
    await undoAbandonedTotpSetup();
    const info = JSON.parse(
      processTwoFactorInfo(JSON.stringify(await readNamedPref('TOTP'))),
    ) as Partial<TwoFactorInfo>;
    // Only the state: whatever else the reply carries (a secret) is not kept.
    return {
      enabled: info.enabled === true,
      type: typeof info.type === 'string' && info.type !== '' ? info.type : 'none',
      setupRequired: info.setupRequired === true,
    };
  } catch (failure) {
    console.error('[getTwoFactorInfo] Error:', getErrorMessage(failure));
    return { ...NO_TWO_FACTOR };
  }
}

// The server takes a new secret as soon as the set-up script ran, before the user proved that
// the authenticator has it. Until a code is confirmed the set-up is open, and one that is left
// in any other way than by confirming is undone: at once where the page can (leaving the
// section, signing out), else when the account's security state is next read.
const OPEN_SETUP_KEY = 'plenx-totp-setup-open';
let setupOpen = false;

function markSetupOpen(open: boolean): void {
  setupOpen = open;
  if (open) storageSet(OPEN_SETUP_KEY, client().getUserName());
  else storageRemove(OPEN_SETUP_KEY);
}

/** Whether a set-up is waiting for its first code. */
export function isTotpSetupOpen(): boolean {
  return setupOpen;
}

export async function setupTotp(): Promise<{ secret: string; qrBase64: string } | undefined> {
  try {
    const reply = await client().request('runScript', {
      fileName: 'totp',
      requestBody: {
        name: 'root',
        attributes: [],
        children: [preparedElement('subKey', [['key', 'op']], 'genQRCode')],
      },
    });
    markSetupOpen(true);
    const qrBase64 = processTotpSetup(JSON.stringify(reply.data));
    if (!qrBase64) {
      console.error('[setupTotp] No QR code in response');
      await abandonTotpSetup();
      return undefined;
    }
    const secret = readSecret(processFallbackEmail(JSON.stringify(await readNamedPref('TOTP'))));
    if (!secret) {
      console.error('[setupTotp] No secret in response');
      await abandonTotpSetup();
      return undefined;
    }
    return { secret, qrBase64 };
  } catch (failure) {
    console.error('[setupTotp] Error:', getErrorMessage(failure));
    if (setupOpen) await abandonTotpSetup();
    return undefined;
  }
}

/** The preference holds the secret as a JSON string; any other text is taken as it stands. */
function readSecret(text: string): string {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'string' ? value : text;
  } catch {
    return text;
  }
}

/** Checks a code against the new secret; a right one closes the set-up with the secret kept. */
export function confirmTotp(secret: string, code: string): boolean {
  let ok = false;
  try {
    ok = verifyTotpCode(secret, code, 1);
  } catch (failure) {
    console.error('[confirmTotp] Error:', getErrorMessage(failure));
  }
  if (ok) {
    console.log('[confirmTotp] TOTP code verified successfully');
    markSetupOpen(false);
  } else {
    console.log('[confirmTotp] TOTP code invalid');
  }
  return ok;
}

export async function clearTotp(): Promise<boolean> {
  const ok = await succeeds('clearTotp', () => storePrefsElements([preparedElement('TOTP')]));
  if (ok) markSetupOpen(false);
  return ok;
}

/** Undoes a set-up that is still open; nothing when none is. */
export async function abandonTotpSetup(): Promise<void> {
  if (!setupOpen) return;
  console.log('[setupTotp] Set-up left without a confirmed code; removing the new secret');
  await clearTotp();
}

/** A set-up this account left open in an earlier page (closed window, crash) is undone now. */
async function undoAbandonedTotpSetup(): Promise<void> {
  const user = storageGet(OPEN_SETUP_KEY);
  if (user === null || setupOpen) return;
  if (user !== client().getUserName()) return;
  console.log('[setupTotp] Removing the secret of a set-up left open earlier');
  await storePrefsElements([preparedElement('TOTP')]);
  storageRemove(OPEN_SETUP_KEY);
}

export async function getX2AuthEnforced(): Promise<boolean> {
  try {
    const result = (await runAccessRightsCommand('getX2AuthStatus')) as { enforced?: unknown } | null;
    return result?.enforced === true;
  } catch (failure) {
    return failed('getX2AuthEnforced', failure);
  }
}

export async function setX2AuthEnforced(enabled: boolean): Promise<boolean> {
  try {
    const result = (await runAccessRightsCommand('setX2Auth', { enabled: enabled ? 'YES' : 'NO' })) as {
      success?: unknown;
    } | null;
    return result?.success === true;
  } catch (failure) {
    return failed('setX2AuthEnforced', failure);
  }
}

// ---- recovery address ------------------------------------------------------------------

export async function getFallbackEmail(): Promise<string> {
  try {
    return processFallbackEmail(JSON.stringify(await readNamedPref('RecoverPassword')));
  } catch (failure) {
    console.error('[getFallbackEmail] Error:', getErrorMessage(failure));
    return '';
  }
}

export async function setFallbackEmail(address: string, currentPassword: string): Promise<boolean> {
  const ok = await succeeds('setFallbackEmail', () =>
    client().request('passwordModify', { oldPassword: currentPassword, recoveryEmail: address }),
  );
  if (ok) console.log('[setFallbackEmail] Saved:', address || '(cleared)');
  return ok;
}

// ---- the account's S/MIME certificate --------------------------------------------------

function dateOf(text: unknown): Date | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

function textOf(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export async function getSMIMECertificate(): Promise<CertificateInfo> {
  try {
    const reply = await client().request('SMIMEGet', { type: 'certificate' });
    const info = JSON.parse(processSMIMECert(JSON.stringify(reply.data))) as Record<string, unknown>;
    if (info.exists !== true) throw new Error('none');
    return {
      exists: true,
      subject: textOf(info.subject),
      email: textOf(info.email),
      issuer: textOf(info.issuer),
      validFrom: dateOf(info.validFrom),
      validTo: dateOf(info.validTo),
    };
  } catch {
    console.log('[getSMIMECertificate] No certificate found');
    return { exists: false };
  }
}

export function importSMIMECertificate(
  pfxBase64: string,
  filePassword: string,
  storagePassword: string,
): Promise<boolean> {
  return succeeds('importSMIMECertificate', () =>
    client().request('SMIMESet', {
      mode: 'add',
      password: storagePassword,
      filePassword,
      requestBody: {
        name: 'root',
        attributes: [],
        children: [preparedElement('PFX', [], [preparedElement('base64', [], pfxBase64)])],
      },
    }),
  );
}

export function unlockSMIME(storagePassword: string): Promise<boolean> {
  return succeeds('unlockSMIME', () => client().request('SMIMEUnlock', { password: storagePassword }));
}

export function lockSMIME(): Promise<boolean> {
  return succeeds('lockSMIME', () => client().request('SMIMELock'));
}

export function generateSMIMECertificate(storagePassword: string): Promise<boolean> {
  return succeeds('generateSMIMECertificate', () =>
    client().request('SMIMESet', { mode: 'new', password: storagePassword }),
  );
}

export function modifySMIMEPassword(storagePassword: string): Promise<boolean> {
  return succeeds('modifySMIMEPassword', () =>
    client().request('SMIMEModifyPassword', { password: storagePassword }),
  );
}

/**
 * The address the server hands out the certificate and key at, sealed with the password. It
 * carries the password, so it is only ever passed to the transport, never logged or kept.
 */
export function getSMIMEExportURL(exportPassword: string): string {
  return (
    client().getSessionURLBase() +
    'Session/' +
    client().getSessionId() +
    '/CertAndKey.pfx?PFXPassword=' +
    encodeURIComponent(exportPassword)
  );
}

/** The certificate and key as a PKCS #12 file, sealed with the password; undefined on failure. */
export async function exportSMIMECertificate(exportPassword: string): Promise<Uint8Array | undefined> {
  try {
    const res = await getTransport().request({ method: 'GET', path: getSMIMEExportURL(exportPassword) });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return await res.bytes();
  } catch (failure) {
    // A network failure's text may quote the address, which holds the password.
    const message = getErrorMessage(failure);
    console.error(
      '[exportSMIMECertificate] Error:',
      message.includes('PFXPassword') ? 'request failed' : message,
    );
    return undefined;
  }
}

// ---- other people's certificates -------------------------------------------------------

// Certificates already kept as a contact, per account, so that reading the same signed message
// again (in this run or a later one) never adds a second contact for the same certificate.
const TAKEN_KEY_PREFIX = 'plenx-taken-certificates:';
const inFlight = new Map<string, Promise<boolean>>();

/** A short fingerprint of the address and certificate (FNV-1a, two lanes), not a secret. */
function fingerprint(address: string, certificate: string): string {
  const text = address.toLowerCase() + '\n' + certificate.replace(/\s+/g, '');
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c, 0x811c9dc5) >>> 0;
  }
  return a.toString(16).padStart(8, '0') + b.toString(16).padStart(8, '0') + text.length.toString(16);
}

function takenList(): { key: string; list: string[] } {
  const key = TAKEN_KEY_PREFIX + client().getUserName().toLowerCase();
  try {
    const value: unknown = JSON.parse(storageGet(key) ?? '[]');
    return { key, list: Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [] };
  } catch {
    return { key, list: [] };
  }
}

/**
 * Keeps a signer's certificate as a contact. The caller offers only the certificate of a
 * signature the server verified whose certificate names the sender; a certificate already
 * kept for that address is not added again.
 */
export function takeCertificate(address: string, name: string, certificate: string): Promise<boolean> {
  const print = fingerprint(address, certificate);
  if (takenList().list.includes(print)) return Promise.resolve(true);
  const running = inFlight.get(print);
  if (running) return running;
  const run = appendCertificate(address, name, certificate, print).finally(() => inFlight.delete(print));
  inFlight.set(print, run);
  return run;
}

async function appendCertificate(
  address: string,
  name: string,
  certificate: string,
  print: string,
): Promise<boolean> {
  const card =
    `<vCard><EMAIL><VALUE>${escapeXml(address)}</VALUE></EMAIL>` +
    `<NAME><VALUE>${escapeXml(name || address)}</VALUE></NAME>` +
    `<KEY><X509/><BINVAL>${escapeXml(certificate)}</BINVAL></KEY></vCard>`;
  try {
    await client().request('contactAppend', {
      targetMailbox: getPrefs().ContactsBox || 'Contacts',
      body: card,
    });
  } catch (failure) {
    console.error('[takeCertificate] Error storing certificate:', getErrorMessage(failure));
    return false;
  }
  const { key, list } = takenList();
  // The newest few hundred are enough to recognise the messages a user opens again.
  storageSet(key, JSON.stringify([...list, print].slice(-500)));
  return true;
}
