// Subscribing to what other accounts share: their mailboxes and their files.

import { escapeXml, getTELVOClient } from '../session';

export async function subscribeToMailbox(mailbox: string): Promise<void> {
  await getTELVOClient().request('mailboxSubUpdate', {
    body: `<mailboxSubscription mailbox="${escapeXml(mailbox)}" mode="add"/>`,
  });
}

export async function subscribeToFile(path: string): Promise<void> {
  await getTELVOClient().request('fileSubUpdate', {
    body: `<fileSubscription fileName="${escapeXml(path)}" mode="add"/>`,
  });
}
