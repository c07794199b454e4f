// The account's settings that live on the server beside the preferences: incoming-mail rules
// (the vacation reply is one of them), the password, and the account's access-control list.
// Every text put into a request is escaped as XML when the request is written.

import {
  getTELVOClient,
  preparedElement,
  requestContent,
  type PreparedElement,
  type TELVOElement,
} from '../session';
import { aclGrantOf, type AclGrant } from './sharing';

export interface MailRuleCondition {
  opCode: string;
  operator: string;
  value?: string;
}

export interface MailRuleAction {
  opCode: string;
  value?: string;
}

export interface MailRule {
  name: string;
  type: 'mailIn';
  priority: number;
  comment?: string;
  conditions: MailRuleCondition[];
  actions: MailRuleAction[];
}

export const VACATION_RULE = '#Vacation';

function client() {
  return getTELVOClient();
}

function ruleOf(element: TELVOElement): MailRule | undefined {
  const name = typeof element.name === 'string' ? element.name : '';
  if (element._tagName !== 'rule' && !name) return undefined;
  const priority =
    typeof element.priority === 'string' && /^-?\d+$/.test(element.priority) ? element.priority : '0';
  return {
    name,
    type: 'mailIn',
    priority: Number.parseInt(priority, 10),
    ...(typeof element.comment === 'string' ? { comment: element.comment } : {}),
    conditions: [],
    actions: [],
  };
}

export async function listRules(): Promise<MailRule[]> {
  const reply = await client().request('ruleList', { type: 'mailIn' });
  return reply.data.map(ruleOf).filter((r): r is MailRule => r !== undefined);
}

async function setRule(
  type: string,
  name: string,
  priority: number,
  content: PreparedElement[],
): Promise<void> {
  await client().request('ruleSet', {
    type,
    name,
    priority: String(priority),
    ...(content.length > 0 ? { requestBody: requestContent(...content) } : {}),
  });
}

export async function saveRule(rule: MailRule): Promise<void> {
  const content: PreparedElement[] = [];
  if (rule.comment) content.push(preparedElement('comment', [], rule.comment));
  for (const condition of rule.conditions) {
    content.push(
      preparedElement(
        'condition',
        [
          ['opCode', condition.opCode],
          ['operator', condition.operator],
        ],
        condition.value ?? '',
      ),
    );
  }
  for (const action of rule.actions) {
    content.push(preparedElement('action', [['opCode', action.opCode]], action.value ?? ''));
  }
  await setRule(rule.type, rule.name, rule.priority, content);
}

export async function removeRule(name: string, type: string): Promise<void> {
  await client().request('ruleRemove', { type, name });
}

/** Switches the vacation reply on with its message, or off (the rule stays with priority 0). */
export async function setVacationRule(enabled: boolean, message: string): Promise<void> {
  if (!enabled) {
    await setRule('mailIn', VACATION_RULE, 0, []);
    return;
  }
  await setRule('mailIn', VACATION_RULE, 10, [
    preparedElement('comment', [], 'Vacation auto-reply'),
    preparedElement('condition', [
      ['opCode', 'Human Generated'],
      ['operator', '---'],
    ]),
    preparedElement('action', [['opCode', 'Reply with']], message),
  ]);
}

export async function modifyPassword(oldPassword: string, newPassword: string): Promise<void> {
  await client().request('passwordModify', { oldPassword, newPassword });
}

export async function listAccountACL(): Promise<AclGrant[]> {
  const reply = await client().request('accountACLList');
  // The grants are the children of the first data element.
  return (reply.data[0]?._children ?? [])
    .filter((child) => child._tagName === 'aclElem')
    .map(aclGrantOf)
    .filter((grant): grant is AclGrant => grant !== undefined);
}

export interface AccountAclChange {
  pattern: string;
  rights: string;
  /** Written as the element's mode; "clear" removes the pattern. */
  mode?: string;
}

/** One "accountACLUpdate" with every change; nothing is sent for none. */
export async function updateAccountACL(changes: readonly AccountAclChange[]): Promise<void> {
  if (changes.length === 0) return;
  await client().request('accountACLUpdate', {
    requestBody: requestContent(
      ...changes.map((c) =>
        preparedElement(
          'aclElem',
          [['pattern', c.pattern], ...(c.mode ? [['mode', c.mode] as [string, string]] : [])],
          c.rights,
        ),
      ),
    ),
  });
}
