// Which chat subscription request the root component shows: only ever the first pending one,
// and not while the user has closed it without answering.

export interface BuddyRequest {
  jid: string;
  name?: string;
}

export function currentBuddyRequest(
  requests: readonly BuddyRequest[],
  dismissed: ReadonlySet<string>,
): BuddyRequest | undefined {
  const first = requests[0];
  return first && !dismissed.has(first.jid) ? first : undefined;
}
