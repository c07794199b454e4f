// The picture an authenticator app scans to take on a new one-time-code secret: the key
// address those apps read (otpauth://totp/…), drawn as a QR code in a PNG image.

import QRCode from 'qrcode';
import { TOTP_DIGITS, TOTP_STEP_S } from './totp';

const ISSUER = 'Tessaline Pro';

/** The key address of `secret` for `userName`, with the code's length and time step spelled out. */
export function otpauthAddress(secret: string, userName: string): string {
  const label = `${encodeURIComponent(ISSUER)}:${encodeURIComponent(userName)}`;
  const query = new URLSearchParams({
    secret,
    issuer: ISSUER,
    algorithm: 'SHA1',
    digits: String(TOTP_DIGITS),
    period: String(TOTP_STEP_S),
  });
  return `otpauth://totp/${label}?${query.toString()}`;
}

/** The QR image of the key address, 192 pixels wide with the quiet border scanners need. */
export function otpauthQrPng(secret: string, userName: string): Promise<Buffer> {
  return QRCode.toBuffer(otpauthAddress(secret, userName), {
    type: 'png',
    errorCorrectionLevel: 'M',
    margin: 4,
    width: 192,
  });
}
