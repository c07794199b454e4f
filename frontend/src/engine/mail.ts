// Wrappers of the mail engine's exports: message summaries and opened messages, the mailbox
// tree, the server's dictionary text, favourites and labels, MIME building and the composer's
// text helpers.
import { getEngine } from './loader';
import type { TELVOElement } from './types';
import type {
  EditableLabel,
  Email,
  EmailBodyContent,
  ICalendarRequest,
  InlineImagesResult,
  LabelStyle,
  MailboxTreeEntry,
  MailboxTreeNode,
  MailboxTypeOrder,
  ParsedAddress,
} from './mail-types';
import { reviveEmailDate, summaryFromText } from './wrappers';

/** One folder-report item as a summary; absent for items that are no message or unreadable. */
export function parseEmailSummary(item: TELVOElement, folder: string): Email | undefined {
  return summaryFromText<Email>(getEngine().parseEmailSummary(JSON.stringify(item), folder));
}

/**
 * Folder-report items as summaries, in one engine call: those that are messages and readable, in
 * the order of the items.
 */
export function parseEmailSummaries(items: readonly TELVOElement[], folder: string): Email[] {
  const emails = JSON.parse(getEngine().parseEmailSummaries(JSON.stringify(items), folder)) as Email[];
  for (const email of emails) reviveEmailDate(email);
  return emails;
}

/** The message of a "folderRead" reply. */
export function parseFullEmail(data: TELVOElement[], folder: string, uid: string): EmailBodyContent {
  const record = JSON.parse(getEngine().parseFullEmail(JSON.stringify(data), folder, uid)) as Record<
    string,
    unknown
  >;
  return reviveEmailDate(record) as unknown as EmailBodyContent;
}

/** The calendar request of a message or message part; undefined when it carries none. */
export function extractICalendarRequest(element: TELVOElement): ICalendarRequest | undefined {
  const text = getEngine().extractICalendarRequest(JSON.stringify(element));
  return text === 'null' ? undefined : (JSON.parse(text) as ICalendarRequest);
}

/** The MIME text of a message; the record arrives as JSON text already. */
export function buildMimeMessage(messageJson: string, boundary: string): string {
  return getEngine().buildMimeMessage(messageJson, boundary);
}

export function resolveFlags(flags: string[]): string[] {
  return JSON.parse(getEngine().resolveFlags(JSON.stringify(flags))) as string[];
}

/** Nests mailboxes by their paths; the nodes come back with every key they went in with. */
export function buildMailboxTree<T extends MailboxTreeEntry>(
  mailboxes: readonly T[],
  sortOrder: MailboxTypeOrder,
): Array<MailboxTreeNode<T>> {
  return JSON.parse(
    getEngine().buildMailboxTree(JSON.stringify(mailboxes), JSON.stringify(sortOrder)),
  ) as Array<MailboxTreeNode<T>>;
}

export function parseHVXDictionary(text: string): Record<string, number[]> {
  return JSON.parse(getEngine().parseHVXDictionary(text)) as Record<string, number[]>;
}

export function buildFavoritesXml(paths: string[]): string {
  return getEngine().buildFavoritesXml(JSON.stringify(paths));
}

/** Favourite mailbox paths from a preference reply's elements, or from the element itself. */
export function parseFavoritesXml(data: TELVOElement[] | TELVOElement): string[] {
  return JSON.parse(getEngine().parseFavoritesXml(JSON.stringify(data))) as string[];
}

/** The "MessageTags" preference; the empty text when no label is the user's own. */
export function buildMessageTagsXml(labels: EditableLabel[]): string {
  return getEngine().buildMessageTagsXml(JSON.stringify(labels));
}

export function parseMessageTagsXml(element: TELVOElement): Record<string, LabelStyle> {
  return JSON.parse(getEngine().parseMessageTagsXml(JSON.stringify(element))) as Record<string, LabelStyle>;
}

/** Cuts lines longer than `maxLen` bytes (900 unless given). */
export function wrapLongLines(html: string, maxLen: number = 900): string {
  return getEngine().wrapLongLines(html, maxLen);
}

/** Moves pasted data-URL images out of the HTML into inline parts with content ids. */
export function extractInlineImages(html: string): InlineImagesResult {
  return JSON.parse(getEngine().extractInlineImages(html)) as InlineImagesResult;
}

export function splitAddresses(text: string): string[] {
  return JSON.parse(getEngine().splitAddresses(text)) as string[];
}

export function parseAddresses(addressStr: string): ParsedAddress[] {
  return JSON.parse(getEngine().parseAddresses(addressStr)) as ParsedAddress[];
}

export function sanitizeFilename(name: string): string {
  return getEngine().sanitizeFilename(name);
}
