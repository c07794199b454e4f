// What the mailbox tree computes from the mail store's nodes.

import type { MailboxNode } from '../../services/mailService';
import { PREF_DEFAULTS } from '../../services/prefs';

export interface TreeRow {
  node: MailboxNode;
  depth: number;
  expandable: boolean;
}

/** The rows on screen: every top-level node and the children of each expanded node, at any depth. */
export function visibleRows(nodes: readonly MailboxNode[], expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (list: readonly MailboxNode[], depth: number) => {
    for (const node of list) {
      const expandable = (node.children?.length ?? 0) > 0;
      rows.push({ node, depth, expandable });
      if (expandable && expanded.has(node.path)) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

/** Depth first through all levels. */
export function findNode(nodes: readonly MailboxNode[], path: string): MailboxNode | undefined {
  for (const node of nodes) {
    if (node.path === path) return node;
    const found = findNode(node.children ?? [], path);
    if (found) return found;
  }
  return undefined;
}

/** Every node, each before its children. */
export function flattenTree(nodes: readonly MailboxNode[]): MailboxNode[] {
  const out: MailboxNode[] = [];
  const walk = (list: readonly MailboxNode[]) => {
    for (const node of list) {
      out.push(node);
      walk(node.children ?? []);
    }
  };
  walk(nodes);
  return out;
}

const ROLE_TYPES = new Set(['inbox', 'drafts', 'sent', 'trash', 'junk']);

export const isSyntheticNode = (node: MailboxNode) => !!node.isSharedRoot || !!node.isOwnerNode;

/** Role mailboxes and other accounts' mailboxes keep their names. */
export function isEditableFolder(node: MailboxNode): boolean {
  return !ROLE_TYPES.has(node.type) && !node.path.startsWith('~') && !isSyntheticNode(node);
}

export const isShareable = (node: MailboxNode) => !node.path.startsWith('~') && !isSyntheticNode(node);

export function childPath(parent: MailboxNode | null, name: string): string {
  const trimmed = name.trim();
  return parent ? `${parent.path}/${trimmed}` : trimmed;
}

/** The new path keeps the old one's parent. */
export function renamedPath(oldPath: string, name: string): string {
  const slash = oldPath.lastIndexOf('/');
  const trimmed = name.trim();
  return slash < 0 ? trimmed : `${oldPath.slice(0, slash)}/${trimmed}`;
}

// The role folders in the user's language. Listed whole so the texts' checks find every key.
const ROLE_NAME_KEYS: Partial<Record<string, string>> = {
  inbox: 'mail.inbox',
  drafts: 'mail.drafts',
  sent: 'mail.sent',
  trash: 'mail.trash',
  junk: 'mail.junk',
  archive: 'mail.archive',
};

/**
 * The name a node shows: a role folder in the user's language, unless the user's settings gave
 * it a name of their own (one that is neither the path's last part nor the default display name).
 */
export function mailboxDisplayName(node: MailboxNode, translate: (key: string) => string): string {
  const key = ROLE_NAME_KEYS[node.type];
  if (!key) return node.name;
  const serverName = node.path.slice(node.path.lastIndexOf('/') + 1);
  const defaultName = node.type === 'sent' ? PREF_DEFAULTS.OutboxDisplay : serverName;
  return node.name === serverName || node.name === defaultName ? translate(key) : node.name;
}

/** Paths of the parents of a node, so it can be shown expanded into. */
export function ancestorPaths(path: string): string[] {
  const parts = path.split('/');
  return parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join('/'));
}
