// The one event by which the protocol client reports that the server no longer knows its
// session. The client only reports; the session monitor listens and owns what follows from it
// (the state the frame shows, the keep-alive), so neither module needs the other's internals.

export type SessionLossListener = (reason: string) => void;

const listeners = new Set<SessionLossListener>();

export function onSessionLoss(listener: SessionLossListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Tells every listener; one that throws is logged and never keeps the others from hearing it. */
export function reportSessionLoss(reason: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(reason);
    } catch (failure) {
      console.error('[Session] Session loss listener error:', failure);
    }
  }
}
