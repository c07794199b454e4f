// The account vocabulary: incoming-mail rules, the password and recovery address, and the
// account's own access-control list (who may act for it).
//
// Rules live in `data.rules` (type, name, priority and the rule's inner XML as written), the
// account ACL in `data.accountACL` (pattern → right letters).

import { ProtocolError } from '../protocol';
import { registerHandler } from '../routes';
import type { Account } from '../store';
import { writeRequestElement, xmlElement, type RequestElement } from '../xml';

export interface StoredRule {
  type: string;
  name: string;
  priority: number;
  comment?: string;
  /** The condition and action elements as the client wrote them. */
  body: string;
}

interface AccountData {
  rules: StoredRule[];
  accountACL: Record<string, string>;
}

/** Right letters as the server spells them; anything else is refused. */
export const RIGHTS_LETTERS = /^[a-z]*$/;

export function accountDataOf(account: Account): AccountData {
  const data = account.data as Partial<AccountData>;
  data.rules ??= [];
  data.accountACL ??= {};
  return data as AccountData;
}

function required(element: RequestElement, name: string): string {
  const value = element.attr(name);
  if (!value) throw new ProtocolError(`Missing ${name}`);
  return value;
}

registerHandler('ruleList', ({ element, account, id }) => {
  const type = element.attr('type') ?? 'mailIn';
  return accountDataOf(account)
    .rules.filter((r) => r.type === type)
    .sort((a, b) => b.priority - a.priority)
    .map((r) => {
      const written = xmlElement('rule', { id, name: r.name, priority: r.priority, comment: r.comment }, []);
      return r.body ? written.replace(/\/>$/, `>${r.body}</rule>`) : written;
    });
});

registerHandler('ruleSet', ({ element, account }) => {
  const type = required(element, 'type');
  const name = required(element, 'name');
  const priority = Number.parseInt(element.attr('priority') ?? '0', 10);
  if (!Number.isFinite(priority)) throw new ProtocolError('Bad priority');
  const comment = element.children.find((c) => c.name === 'comment')?.text;
  const body = element.children
    .filter((c) => c.name !== 'comment')
    .map(writeRequestElement)
    .join('');
  const rules = accountDataOf(account).rules;
  const rule: StoredRule = { type, name, priority, comment, body };
  const at = rules.findIndex((r) => r.type === type && r.name === name);
  if (at >= 0) rules[at] = rule;
  else rules.push(rule);
});

registerHandler('ruleRemove', ({ element, account }) => {
  const type = required(element, 'type');
  const name = required(element, 'name');
  const data = accountDataOf(account);
  const before = data.rules.length;
  data.rules = data.rules.filter((r) => !(r.type === type && r.name === name));
  if (data.rules.length === before) throw new ProtocolError('Unknown rule');
});

registerHandler('passwordModify', ({ element, account }) => {
  if ((element.attr('oldPassword') ?? '') !== account.password) throw new ProtocolError('Incorrect password');
  const newPassword = element.attr('newPassword');
  const recovery = element.attr('recoveryEmail');
  if (newPassword === undefined && recovery === undefined) throw new ProtocolError('Nothing to change');
  if (newPassword !== undefined) {
    if (newPassword.length < 4) throw new ProtocolError('The new password is too short');
    account.password = newPassword;
  }
  if (recovery !== undefined) {
    if (recovery !== '' && !/^[^\s@]+@[^\s@]+$/.test(recovery)) throw new ProtocolError('Not an address');
    account.recoveryEmail = recovery || undefined;
  }
});

registerHandler('accountACLList', ({ account, id }) =>
  xmlElement(
    'accountACL',
    { id },
    Object.entries(accountDataOf(account).accountACL).map(([pattern, rights]) =>
      xmlElement('aclElem', { pattern }, rights),
    ),
  ),
);

/** Applies the aclElem children of an update to one ACL: set (the default), add, remove, clear. */
export function applyAclUpdate(acl: Record<string, string>, children: RequestElement[]): void {
  for (const entry of children.filter((c) => c.name === 'aclElem')) {
    const pattern = required(entry, 'pattern');
    const letters = entry.text.trim();
    if (!RIGHTS_LETTERS.test(letters)) throw new ProtocolError(`Bad rights: ${letters}`);
    const mode = entry.attr('mode') ?? 'set';
    const current = acl[pattern] ?? '';
    let next: string;
    if (mode === 'clear') next = '';
    else if (mode === 'add') next = current + [...letters].filter((l) => !current.includes(l)).join('');
    else if (mode === 'remove') next = [...current].filter((l) => !letters.includes(l)).join('');
    else if (mode === 'set') next = letters;
    else throw new ProtocolError(`Unknown mode: ${mode}`);
    if (next === '') delete acl[pattern];
    else acl[pattern] = next;
  }
}

registerHandler('accountACLUpdate', ({ element, account }) => {
  applyAclUpdate(accountDataOf(account).accountACL, element.children);
});
