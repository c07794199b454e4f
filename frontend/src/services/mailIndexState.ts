// The mail index: which database it is, what makes a database usable as it, and the open
// index shared by its loading and delta code (sqliteIndex.ts) and its searches (localSearch.ts).

import { isCompactFlags } from './indexRows';
import { LocalIndexDatabase } from './indexDatabase';
import { hasColumns, queryRows, tableDefinition, type SqlDatabase } from './sqliteEngine';

/** The columns the searches read; a database without them is not used. */
export const MAIL_COLUMNS = [
  'mailbox',
  'uid',
  'date',
  'subject',
  'sender',
  'recipient',
  'cc',
  'body',
  'attachments',
];

/** A statement that fails counts as passed: an old database may lack what it reads. */
function passes(check: () => boolean): boolean {
  try {
    return check();
  } catch {
    return true;
  }
}

/** Why a database cannot serve as the mail index; undefined when it can. */
export function mailIndexRefusal(db: SqlDatabase): string | undefined {
  const definition = tableDefinition(db, 'mail');
  if (definition === undefined || !hasColumns(db, 'mail', MAIL_COLUMNS)) return 'no usable table mail';
  if (!passes(() => queryRows(db, 'SELECT 1 FROM mail WHERE mailbox IS NULL LIMIT 1').length === 0))
    return 'ghost null rows';
  const modern = passes(() => {
    const row = queryRows(db, "SELECT flags FROM mail WHERE flags IS NOT NULL AND flags <> '' LIMIT 1")[0];
    return !row || !(isCompactFlags(String(row.flags)) && String(row.flags).includes('_'));
  });
  if (!modern) return 'old compact flags';
  if (!definition.includes('size')) return 'no size column';
  const attachments = tableDefinition(db, 'attachments');
  if (attachments === undefined || !attachments.toLowerCase().includes('content'))
    return 'no attachment contents';
  return undefined;
}

export const mailIndex = new LocalIndexDatabase({
  file: 'mail.db',
  tag: '[SQLiteIndex]',
  loadError: 'Failed to load index',
  refusal: mailIndexRefusal,
  count: (db) => Number(queryRows(db, 'SELECT COUNT(*) AS n FROM mail')[0]?.n ?? 0),
});

export function mailDatabase(): SqlDatabase | undefined {
  return mailIndex.database();
}
