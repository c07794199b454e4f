// The account-security service against the test server: one-time-code set-up completed,
// cancelled and abandoned (with the secret kept out of the logs and the preference copy),
// enforcement, the recovery address, and the account's S/MIME certificate generated,
// imported, unlocked, re-sealed, exported and locked, with material made by openssl now.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { hotp, totp, type TestServer } from '../../../test-server/src/index';
import { TOTP_STEP_S } from '../../../test-server/src/totp';
import {
  issueCertificate,
  readPfx,
  writePfx,
  certificateOf,
} from '../../../test-server/src/vocabularies/security';
import {
  abandonTotpSetup,
  clearTotp,
  confirmTotp,
  exportSMIMECertificate,
  generateSMIMECertificate,
  getFallbackEmail,
  getSMIMECertificate,
  getTwoFactorInfo,
  getX2AuthEnforced,
  importSMIMECertificate,
  isTotpSetupOpen,
  lockSMIME,
  modifySMIMEPassword,
  setFallbackEmail,
  setupTotp,
  setX2AuthEnforced,
  takeCertificate,
  unlockSMIME,
} from '../../src/services/accountSecurity';
import { getPrefs, readPrefs } from '../../src/services/prefs';
import { PASSWORD } from '../mail-service/support';
import { readQr } from '../support';
import { ANN, loadRealEngine, sent, signInAs, startMailServer } from './support';

let server: TestServer;
let logs: () => string;

beforeAll(async () => {
  await loadRealEngine();
  server = await startMailServer();
});
afterAll(() => server.close());
beforeEach(async () => {
  logs = await signInAs(server, ANN);
});
afterEach(() => server.faults.clear());

const account = () => server.store.getAccount(ANN)!;

/** A six-digit code the secret does not give now, nor one step either side. */
function wrongCode(secret: string): string {
  const step = Math.floor(Date.now() / 1000 / TOTP_STEP_S);
  const near = new Set([-1, 0, 1].map((d) => hotp(secret, step + d)));
  for (let n = 0; ; n++) {
    const code = String(n).padStart(6, '0');
    if (!near.has(code)) return code;
  }
}

describe('one-time-code sign-in', () => {
  it('completed: the secret stays, sign-in may then demand it', async () => {
    expect(await getTwoFactorInfo()).toEqual({ enabled: false, type: 'none', setupRequired: false });
    const setup = await setupTotp();
    expect(setup?.qrBase64).toMatch(/^iVBOR/);
    const secret = setup!.secret;
    expect(secret).toBe(account().totpSecret);
    // A picture an authenticator app can scan, holding this secret.
    expect(new URL(readQr(setup!.qrBase64)).searchParams.get('secret')).toBe(secret);
    expect(isTotpSetupOpen()).toBe(true);

    expect(confirmTotp(secret, wrongCode(secret))).toBe(false);
    expect(confirmTotp(secret, '12345')).toBe(false);
    expect(isTotpSetupOpen()).toBe(true);
    expect(confirmTotp(secret, totp(secret))).toBe(true);
    expect(isTotpSetupOpen()).toBe(false);
    await abandonTotpSetup();
    expect(account().totpSecret).toBe(secret);
    expect(await getTwoFactorInfo()).toMatchObject({ enabled: true });

    expect(await setX2AuthEnforced(true)).toBe(true);
    expect(account().secondFactor).toBe(true);
    expect(await getX2AuthEnforced()).toBe(true);

    // The secret is never kept in the preferences every part reads, nor logged.
    await readPrefs();
    expect(JSON.stringify(getPrefs())).not.toContain(secret);
    expect(logs()).not.toContain(secret);
    expect(JSON.stringify(localStorage)).not.toContain(secret);
  });

  it('cancelled: the new secret is removed', async () => {
    const setup = await setupTotp();
    expect(account().totpSecret).toBe(setup!.secret);
    expect(await clearTotp()).toBe(true);
    expect(account().totpSecret).toBeUndefined();
    expect(isTotpSetupOpen()).toBe(false);
    expect(await getTwoFactorInfo()).toMatchObject({ enabled: false });
  });

  it('abandoned: a set-up left without a code is undone', async () => {
    await setupTotp();
    await abandonTotpSetup();
    expect(account().totpSecret).toBeUndefined();
    expect(sent(server, 'prefsStore')).toHaveLength(1);
  });

  it('enforcement cannot be switched on without a secret', async () => {
    expect(await setX2AuthEnforced(true)).toBe(false);
    expect(account().secondFactor).toBe(false);
    expect(await getX2AuthEnforced()).toBe(false);
  });

  it('a failing set-up answers nothing and leaves no secret', async () => {
    server.faults.add({ on: 'sync', request: 'prefsRead', status: 500, times: 1 });
    expect(await setupTotp()).toBeUndefined();
    expect(account().totpSecret).toBeUndefined();
    expect(isTotpSetupOpen()).toBe(false);
  });
});

describe('recovery address', () => {
  it.each([
    {
      name: 'saves an address',
      address: 'ann@private.example',
      password: PASSWORD,
      ok: true,
      kept: 'ann@private.example',
    },
    { name: 'clears it', address: '', password: PASSWORD, ok: true, kept: '' },
    {
      name: 'refuses a wrong password',
      address: 'x@y.example',
      password: 'wrong',
      ok: false,
      kept: 'old@private.example',
    },
  ])('$name', async ({ address, password, ok, kept }) => {
    account().recoveryEmail = 'old@private.example';
    expect(await getFallbackEmail()).toBe('old@private.example');
    expect(await setFallbackEmail(address, password)).toBe(ok);
    expect(await getFallbackEmail()).toBe(kept);
    expect(logs()).not.toContain(PASSWORD);
  });
});

describe('the S/MIME certificate', () => {
  it('generated, unlocked, re-sealed, exported and locked', async () => {
    expect(await getSMIMECertificate()).toEqual({ exists: false });
    expect(await generateSMIMECertificate('store-pw')).toBe(true);
    const info = await getSMIMECertificate();
    expect(info).toMatchObject({ exists: true, email: ANN });
    expect(info.subject).toContain(ANN);
    expect(info.validTo!.getTime()).toBeGreaterThan(Date.now());

    expect(await unlockSMIME('wrong')).toBe(false);
    expect(await modifySMIMEPassword('new-store-pw')).toBe(false);
    expect(await unlockSMIME('store-pw')).toBe(true);
    expect(await modifySMIMEPassword('new-store-pw')).toBe(true);
    expect(certificateOf(account())!.password).toBe('new-store-pw');

    const file = await exportSMIMECertificate('ex&port pw');
    expect(file).toBeDefined();
    expect(readPfx(Buffer.from(file!), 'ex&port pw')?.cert).toBe(certificateOf(account())!.cert);

    expect(await lockSMIME()).toBe(true);
    expect(await exportSMIMECertificate('ex&port pw')).toBeUndefined();
    expect(logs()).not.toContain('ex&port');
    expect(logs()).not.toContain('ex%26port');
    expect(await unlockSMIME('store-pw')).toBe(false);
    expect(await unlockSMIME('new-store-pw')).toBe(true);
  });

  it('imported from a PKCS #12 file with its own password', async () => {
    const pair = issueCertificate(account());
    const pfx = writePfx(pair.key, pair.cert, 'file-pw').toString('base64');
    expect(await importSMIMECertificate(pfx, 'wrong', 'store-pw')).toBe(false);
    expect(certificateOf(account())).toBeUndefined();
    expect(await importSMIMECertificate(pfx, 'file-pw', 'store-pw')).toBe(true);
    expect(certificateOf(account())!.cert).toBe(pair.cert);
    expect(await unlockSMIME('store-pw')).toBe(true);
    expect(logs()).not.toContain('file-pw');
  });
});

describe('other people’s certificates', () => {
  it('keeps one contact per certificate, named by the address when there is no name', async () => {
    const cert = Buffer.from('certificate bytes').toString('base64');
    expect(
      await Promise.all([
        takeCertificate('zoe@exemple.fr', '', cert),
        takeCertificate('zoe@exemple.fr', '', cert),
      ]),
    ).toEqual([true, true]);
    expect(await takeCertificate('zoe@exemple.fr', 'Zoë', cert)).toBe(true);
    const cards = server.mail.messages(ANN, 'Contacts');
    expect(cards).toHaveLength(1);
    expect(sent(server, 'contactAppend')).toEqual([{ targetMailbox: 'Contacts' }]);
    const body = server.requests('sync', 'contactAppend')[0]!.body;
    expect(body).toContain('<NAME><VALUE>zoe@exemple.fr</VALUE></NAME>');
    // Another certificate for the same address is a new contact.
    expect(await takeCertificate('zoe@exemple.fr', 'Zoë', Buffer.from('other').toString('base64'))).toBe(
      true,
    );
    expect(server.mail.messages(ANN, 'Contacts')).toHaveLength(2);
  });
});
