// The address rows of a message header, as the reading pane and the full-screen viewer show
// them: each address that parses is a chip; a row where none parses shows its raw text, and an
// empty sender or recipient row says who it is.

import { parseAddresses, type ParsedAddress } from '../../engine';

type Translate = (key: string, ...args: unknown[]) => string;

export interface AddressRow {
  label: string;
  list: ParsedAddress[];
  raw: string;
}

interface AddressedMessage {
  from: string;
  to: string;
  cc?: string;
  bcc?: string;
  headers?: unknown;
}

function addresses(text: string | undefined): ParsedAddress[] {
  if (!text) return [];
  try {
    return parseAddresses(text).filter((a) => a.email);
  } catch {
    return [];
  }
}

export function messageAddressRows(
  message: AddressedMessage,
  t: Translate,
  { bcc = true }: { bcc?: boolean } = {},
): AddressRow[] {
  // The header as sent keeps the quotes around display names with commas in them, which
  // the listing's summary has lost.
  const headers = (message.headers ?? {}) as Partial<Record<string, string>>;
  const from = headers.From || message.from;
  const to = headers.To || message.to;
  const cc = headers.Cc || message.cc;
  const blind = headers.Bcc || message.bcc;
  const rows: AddressRow[] = [
    { label: t('viewer.fromLabel'), list: addresses(from), raw: from || t('viewer.unknown') },
    { label: t('viewer.toLabel'), list: addresses(to), raw: to || t('viewer.me') },
  ];
  if (cc) rows.push({ label: t('viewer.ccLabel'), list: addresses(cc), raw: cc });
  if (bcc && blind) rows.push({ label: t('viewer.bccLabel'), list: addresses(blind), raw: blind });
  return rows;
}
