// The protocol's compact date form: "20260120T090000", a trailing "Z" for UTC, else the local
// time of the account; the time may be missing or lack its seconds.

const COMPACT = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?)?(Z)?$/;

/** The date of a compact protocol date; undefined for any other text. */
export function parseProtocolDate(value: string): Date | undefined {
  const m = COMPACT.exec(value.trim());
  if (!m) return undefined;
  const [, y, mo, d, h = '00', mi = '00', s = '00', z] = m;
  const parts = [Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s)] as const;
  // A field out of its range (month 13, hour 25) would roll over into another date.
  const daysInMonth = new Date(Date.UTC(parts[0], parts[1] + 1, 0)).getUTCDate();
  if (
    parts[1] < 0 ||
    parts[1] > 11 ||
    parts[2] < 1 ||
    parts[2] > daysInMonth ||
    parts[3] > 23 ||
    parts[4] > 59 ||
    parts[5] > 59
  )
    return undefined;
  return z ? new Date(Date.UTC(...parts)) : new Date(...parts);
}
