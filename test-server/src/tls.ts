// Self-signed certificates made with openssl: the one a TLS server starts with, for 127.0.0.1
// and localhost, and the ones signed mail carries.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface KeyPair {
  key: string;
  cert: string;
}

/** A new P-256 key and a self-signed certificate for it, both PEM. */
export function selfSignedCertificate(subject: string, days: number, extraArgs: string[] = []): KeyPair {
  const dir = mkdtempSync(join(tmpdir(), 'plenx-test-cert-'));
  try {
    const keyFile = join(dir, 'key.pem');
    const certFile = join(dir, 'cert.pem');
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-utf8',
        '-newkey',
        'ec',
        '-pkeyopt',
        'ec_paramgen_curve:prime256v1',
        '-nodes',
        '-keyout',
        keyFile,
        '-out',
        certFile,
        '-days',
        String(days),
        '-subj',
        subject,
        ...extraArgs,
      ],
      { stdio: 'pipe' },
    );
    return { key: readFileSync(keyFile, 'utf8'), cert: readFileSync(certFile, 'utf8') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function makeSelfSignedCertificate(): KeyPair {
  return selfSignedCertificate('/CN=127.0.0.1', 2, ['-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost']);
}
