// Mailbox and message operations against the server.
//
// Placeholder: the mail service work replaces this body. No folder handles are opened
// before it exists, so after a resume there is nothing stale to close.

export async function closeStaleSessionHandles(_mailboxes: string[]): Promise<void> {}
