// The account-security vocabulary: the one-time-code set-up script, the recovery address and
// the one-time-code secret as preferences, and the account's S/MIME certificate with its key
// (generated with openssl or imported from a PKCS #12 file, unlocked by a storage password,
// downloaded as a PKCS #12 file).
//
// Passwords reach openssl through its environment, never its command line.

import { execFileSync } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { accountAddress } from '../mail/model';
import { ProtocolError } from '../protocol';
import { registerHandler, registerRoute } from '../routes';
import type { Account } from '../store';
import { selfSignedCertificate } from '../tls';
import { generateSecret } from '../totp';
import { otpauthQrPng } from '../totpQr';
import { xmlElement } from '../xml';
import { registerDerivedPref } from './prefs';

export interface StoredCertificate {
  key: string;
  cert: string;
  /** The storage password that unlocks the key. */
  password: string;
  unlocked: boolean;
}

export function certificateOf(account: Account): StoredCertificate | undefined {
  return (account.data as { smime?: StoredCertificate }).smime;
}

function setCertificate(account: Account, value: StoredCertificate | undefined): void {
  (account.data as { smime?: StoredCertificate }).smime = value;
}

// ---------------------------------------------------------------------------------------------
// One-time code and recovery address

registerHandler('runScript', async ({ element, account, id }) => {
  if (element.attr('fileName') !== 'totp') throw new ProtocolError('Unknown script');
  const op = element.children.find((c) => c.name === 'subKey' && c.attr('key') === 'op')?.text.trim();
  if (op !== 'genQRCode') throw new ProtocolError(`Unknown operation: ${op ?? ''}`);
  // As the real script does, the new secret is in force from now on.
  const secret = generateSecret();
  account.totpSecret = secret;
  const image = await otpauthQrPng(secret, account.userName);
  return xmlElement('runScript', { id }, [xmlElement('base64', {}, image.toString('base64'))]);
});

registerDerivedPref('TOTP', {
  read: (account) => ({
    attrs: { enabled: account.totpSecret ? 'YES' : 'NO', type: account.totpSecret ? 'totp' : 'none' },
    text: account.totpSecret ? JSON.stringify(account.totpSecret) : '',
  }),
  store: (account, element) => {
    if (element.text.trim() !== '') throw new ProtocolError('The one-time-code secret is set by its script');
    account.totpSecret = undefined;
    account.secondFactor = false;
  },
});

registerDerivedPref('RecoverPassword', {
  read: (account) => ({ attrs: {}, text: account.recoveryEmail ?? '' }),
  store: () => {
    throw new ProtocolError('The recovery address changes with the password');
  },
});

// ---------------------------------------------------------------------------------------------
// S/MIME

function withFiles<T>(files: Record<string, string | Buffer>, run: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'plenx-test-smime-'));
  try {
    for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
    return run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function openssl(args: string[], password: string): Buffer {
  return execFileSync('openssl', args, {
    stdio: 'pipe',
    env: { ...process.env, PLENX_PFX_PASSWORD: password },
  });
}

/** The key and certificate of a PKCS #12 file; undefined for a wrong password or a broken file. */
export function readPfx(pfx: Buffer, password: string): { key: string; cert: string } | undefined {
  return withFiles({ 'in.pfx': pfx }, (dir) => {
    try {
      const pem = openssl(
        ['pkcs12', '-in', join(dir, 'in.pfx'), '-nodes', '-passin', 'env:PLENX_PFX_PASSWORD'],
        password,
      ).toString();
      const key =
        /-----BEGIN (?:EC |RSA )?PRIVATE KEY-----[\s\S]+?-----END (?:EC |RSA )?PRIVATE KEY-----/.exec(
          pem,
        )?.[0];
      const cert = /-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/.exec(pem)?.[0];
      return key && cert ? { key: key + '\n', cert: cert + '\n' } : undefined;
    } catch {
      return undefined;
    }
  });
}

export function writePfx(key: string, cert: string, password: string): Buffer {
  return withFiles({ 'key.pem': key, 'cert.pem': cert }, (dir) => {
    openssl(
      [
        'pkcs12',
        '-export',
        '-inkey',
        join(dir, 'key.pem'),
        '-in',
        join(dir, 'cert.pem'),
        '-passout',
        'env:PLENX_PFX_PASSWORD',
        '-out',
        join(dir, 'out.pfx'),
      ],
      password,
    );
    return readFileSync(join(dir, 'out.pfx'));
  });
}

/** A new key and certificate for the account's address, made with openssl now. */
export function issueCertificate(account: Account): { key: string; cert: string } {
  const address = accountAddress(account);
  const name = (account.realName || account.userName).replace(/[/=\\]/g, ' ');
  return selfSignedCertificate(`/CN=${name}/emailAddress=${address}`, 365, [
    '-addext',
    `subjectAltName=email:${address}`,
  ]);
}

function emailOf(cert: X509Certificate): string {
  const alt = /email:([^,\s]+)/.exec(cert.subjectAltName ?? '')?.[1];
  return alt ?? /emailAddress=([^\n,]+)/.exec(cert.subject)?.[1] ?? '';
}

function storagePassword(value: string | undefined): string {
  if (!value) throw new ProtocolError('Missing password');
  return value;
}

registerHandler('SMIMEGet', ({ account, id }) => {
  const stored = certificateOf(account);
  if (!stored) throw new ProtocolError('No certificate');
  const cert = new X509Certificate(stored.cert);
  return xmlElement('certificate', { id, email: emailOf(cert) }, [
    xmlElement('subject', {}, cert.subject.replace(/\n/g, ', ')),
    xmlElement('issuer', {}, cert.issuer.replace(/\n/g, ', ')),
    xmlElement('validFrom', {}, new Date(cert.validFrom).toISOString()),
    xmlElement('validTill', {}, new Date(cert.validTo).toISOString()),
  ]);
});

registerHandler('SMIMESet', ({ element, account }) => {
  const password = storagePassword(element.attr('password'));
  const mode = element.attr('mode');
  if (mode === 'new') {
    setCertificate(account, { ...issueCertificate(account), password, unlocked: false });
    return;
  }
  if (mode !== 'add') throw new ProtocolError(`Unknown mode: ${mode ?? ''}`);
  const base64 =
    element.children.find((c) => c.name === 'PFX')?.children.find((c) => c.name === 'base64')?.text ?? '';
  if (!base64.trim()) throw new ProtocolError('Missing PFX');
  const read = readPfx(Buffer.from(base64, 'base64'), element.attr('filePassword') ?? '');
  if (!read) throw new ProtocolError('Cannot read the file: wrong password or not a PKCS #12 file');
  setCertificate(account, { ...read, password, unlocked: false });
});

registerHandler('SMIMEUnlock', ({ element, account }) => {
  const stored = certificateOf(account);
  if (!stored) throw new ProtocolError('No certificate');
  if (element.attr('password') !== stored.password) throw new ProtocolError('Wrong password');
  stored.unlocked = true;
});

registerHandler('SMIMELock', ({ account }) => {
  const stored = certificateOf(account);
  if (stored) stored.unlocked = false;
});

registerHandler('SMIMEModifyPassword', ({ element, account }) => {
  const stored = certificateOf(account);
  if (!stored) throw new ProtocolError('No certificate');
  if (!stored.unlocked) throw new ProtocolError('Unlock the key first');
  stored.password = storagePassword(element.attr('password'));
});

// The key leaves the server only unlocked, inside a file sealed with the password asked for.
registerRoute(
  'GET',
  /^\/Session\/([^/]+)\/CertAndKey\.pfx$/,
  ({ match, query, store }) => {
    const session = store.getSession(match[1]!);
    const account = session && store.getAccount(session.userName);
    if (!account) return { status: 404, body: 'Unknown session' };
    const stored = certificateOf(account);
    if (!stored) return { status: 404, body: 'No certificate' };
    if (!stored.unlocked) return { status: 403, body: 'The key is locked' };
    const password = query.get('PFXPassword') ?? '';
    if (!password) return { status: 400, body: 'Missing PFXPassword' };
    return {
      headers: {
        'Content-Type': 'application/x-pkcs12',
        'Content-Disposition': 'attachment; filename="CertAndKey.pfx"',
      },
      body: writePfx(stored.key, stored.cert, password),
    };
  },
  { session: true },
);
