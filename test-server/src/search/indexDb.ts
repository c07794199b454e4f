// The index databases the server offers under a session: mail.db, a full-text (FTS4) table
// `mail` of every mail message with a table `attachments` of their attachment names and texts,
// and contacts.db, a table `contacts` of the address books' cards. Built with sql.js from the
// account as it stands when asked.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import initSqlJs, { type Database, type SqlJsStatic, type SqlValue } from 'sql.js';
import { describeMessage } from '../mail/control';
import { decodeEncodedWords, headerValue } from '../mail/mime';
import { mailOf, type StoredMessage } from '../mail/model';
import type { Account } from '../store';

let engine: Promise<SqlJsStatic> | undefined;

export function sqlite(): Promise<SqlJsStatic> {
  const require = createRequire(import.meta.url);
  engine ??= initSqlJs({ wasmBinary: readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm')) });
  return engine;
}

const MAIL_SCHEMA = [
  'CREATE VIRTUAL TABLE mail USING fts4(mailbox, uid, date, subject, sender, recipient, cc, body, attachments, attachment_content, flags, size, tokenize=unicode61)',
  'CREATE TABLE attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, mailbox TEXT, uid INTEGER, filename TEXT, extension TEXT, content TEXT)',
];

export const CONTACT_COLUMNS = [
  'mailbox',
  'uid',
  'date',
  'type',
  'fullName',
  'firstName',
  'lastName',
  'emails',
  'phones',
  'organization',
  'department',
  'title',
  'addresses',
  'notes',
  'birthday',
  'website',
  'members',
  'flags',
];

interface AttachmentDetail {
  filename: string;
  extension: string;
  content: string;
}

/** A message as a row of `added` in an index delta (and of the table `mail`). */
export function mailRow(message: StoredMessage): Record<string, unknown> {
  const info = describeMessage(message);
  const details: AttachmentDetail[] = info.attachments.map((a) => {
    const dot = a.filename.lastIndexOf('.');
    return {
      filename: a.filename,
      extension: dot < 0 ? '' : a.filename.slice(dot + 1).toLowerCase(),
      content: a.text ?? '',
    };
  });
  const flags = [...message.flags];
  if (details.length > 0) flags.push('$HasAttachment');
  return {
    uid: message.uid,
    date: String(Math.floor(message.internalDate.getTime() / 1000)),
    subject: info.subject,
    sender: info.from,
    recipient: info.to.join(', '),
    cc: info.cc.join(', '),
    body: info.text ?? info.html ?? '',
    attachments: details.map((d) => d.filename).join(', '),
    attachment_content: details.map((d) => d.content).join(' '),
    flags: flags.join(' '),
    size: message.size,
    attachment_details: details,
  };
}

/** The account's plain mail mailboxes with their messages. */
export function mailMailboxes(account: Account) {
  return [...mailOf(account).mailboxes.values()].filter((m) => m.mailboxClass === '');
}

export function contactMailboxes(account: Account) {
  return [...mailOf(account).mailboxes.values()].filter((m) => m.mailboxClass === 'IPF.Contact');
}

/** A card of an address book as a row of `contacts` (without its mailbox). */
export function contactRow(message: StoredMessage): Record<string, string> {
  const header = (name: string) => decodeEncodedWords(headerValue(message.parsed, name) ?? '');
  const to = header('to');
  const group = to === 'GROUP';
  const row: Record<string, string> = Object.fromEntries(CONTACT_COLUMNS.slice(1).map((c) => [c, '']));
  return {
    ...row,
    uid: String(message.uid),
    date: String(Math.floor(message.internalDate.getTime() / 1000)),
    type: group ? 'group' : 'person',
    fullName: header('subject'),
    emails: group ? '' : to,
    organization: header('organization'),
    flags: message.flags.join(' '),
  };
}

function insertMail(db: Database, mailbox: string, row: Record<string, unknown>): void {
  const values: SqlValue[] = [
    mailbox,
    String(row.uid),
    ...[
      'date',
      'subject',
      'sender',
      'recipient',
      'cc',
      'body',
      'attachments',
      'attachment_content',
      'flags',
    ].map((k) => String(row[k] ?? '')),
    String(row.size ?? '0'),
  ];
  db.run('INSERT INTO mail VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', values);
  for (const d of (row.attachment_details ?? []) as AttachmentDetail[]) {
    db.run('INSERT INTO attachments (mailbox, uid, filename, extension, content) VALUES (?, ?, ?, ?, ?)', [
      mailbox,
      Number(row.uid),
      d.filename,
      d.extension,
      d.content,
    ]);
  }
}

/** A mail database of the given rows per mailbox, plus any statements run after them. */
export async function buildMailDbFrom(
  rows: Record<string, Array<Record<string, unknown>>>,
  extra: string[] = [],
): Promise<Uint8Array> {
  const db = new (await sqlite()).Database();
  try {
    for (const statement of MAIL_SCHEMA) db.run(statement);
    db.run('BEGIN');
    for (const [mailbox, list] of Object.entries(rows)) for (const row of list) insertMail(db, mailbox, row);
    db.run('COMMIT');
    for (const statement of extra) db.run(statement);
    return db.export();
  } finally {
    db.close();
  }
}

export function buildMailDb(account: Account): Promise<Uint8Array> {
  return buildMailDbFrom(
    Object.fromEntries(mailMailboxes(account).map((box) => [box.path, box.messages.map(mailRow)])),
  );
}

export async function buildContactsDb(account: Account): Promise<Uint8Array> {
  const db = new (await sqlite()).Database();
  try {
    db.run(`CREATE TABLE contacts (${CONTACT_COLUMNS.map((c) => `${c} TEXT`).join(', ')})`);
    const insert = `INSERT INTO contacts VALUES (${CONTACT_COLUMNS.map(() => '?').join(', ')})`;
    for (const box of contactMailboxes(account))
      for (const message of box.messages) {
        const row = contactRow(message);
        db.run(
          insert,
          CONTACT_COLUMNS.map((c) => (c === 'mailbox' ? box.path : row[c]!)),
        );
      }
    return db.export();
  } finally {
    db.close();
  }
}
