// The attachment clipboard: duplicates kept out, replacing and taking, and sign-out emptying it.

import { beforeEach, describe, expect, it } from 'vitest';
import {
  addToAttachmentClipboard,
  attachmentClipboard,
  clearAttachmentClipboard,
  hasAttachmentClipboard,
  setAttachmentClipboard,
  takeAttachmentClipboard,
  type ClipboardAttachment,
} from '../../src/services/attachmentClipboard';
import { runCleanups } from '../../src/utils/cleanup';
import { captureConsole } from '../support';

const file = (serverPath: string): ClipboardAttachment => ({
  filename: serverPath.split('/').at(-1)!,
  type: 'application/pdf',
  size: 10,
  serverPath,
});
const part = (uid: string, partId: string, mailbox = 'INBOX'): ClipboardAttachment => ({
  filename: `${uid}-${partId}.txt`,
  type: 'text/plain',
  size: 3,
  partId,
  mailbox,
  uid,
});

beforeEach(() => clearAttachmentClipboard());

describe('the attachment clipboard', () => {
  it('keeps one entry per storage file and per message part', () => {
    addToAttachmentClipboard([file('/Docs/a.pdf'), part('7', '2')]);
    addToAttachmentClipboard([file('/Docs/a.pdf'), part('7', '2'), part('7', ''), part('7', '2', 'Archive')]);
    addToAttachmentClipboard([file('/Docs/b.pdf'), file('/Docs/b.pdf')]);
    expect(attachmentClipboard.value.map((e) => e.filename)).toEqual([
      'a.pdf',
      '7-2.txt',
      '7-.txt',
      '7-2.txt',
      'b.pdf',
    ]);
  });

  it('replaces its content on copy, hands it over once and is empty afterwards', () => {
    addToAttachmentClipboard([file('/Docs/a.pdf'), file('/Docs/b.pdf')]);
    setAttachmentClipboard([part('9', '1'), part('9', '1')]);
    expect(attachmentClipboard.value).toEqual([part('9', '1')]);
    expect(hasAttachmentClipboard()).toBe(true);
    expect(takeAttachmentClipboard()).toEqual([part('9', '1')]);
    expect(hasAttachmentClipboard()).toBe(false);
    expect(takeAttachmentClipboard()).toEqual([]);
  });

  it('is emptied at sign-out, so the next user starts with nothing', async () => {
    captureConsole();
    setAttachmentClipboard([file('/Private/salary.pdf')]);
    await runCleanups();
    expect(hasAttachmentClipboard()).toBe(false);
  });
});
