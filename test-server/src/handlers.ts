// Request handlers by request element name. Each vocabulary of the protocol registers its
// handlers here; the server looks a request's element name up and writes the handler's
// elements into the reply, followed by the completion marker.

import type { Account, AccountStore, Session } from './store';
import type { RequestElement } from './xml';

export interface RequestContext {
  store: AccountStore;
  session: Session;
  account: Account;
  /** The request element; its `id` attribute numbers the reply. */
  element: RequestElement;
  /** The request's number, to put on every data element of the reply. */
  id: string;
}

/**
 * Answers the reply elements (written XML, each carrying `id` = ctx.id where it is data for
 * the request). Throwing a ProtocolError answers the completion marker with its text.
 */
export type RequestHandler = (
  ctx: RequestContext,
) => string | string[] | void | Promise<string | string[] | void>;

export interface HandlerOptions {
  /** Allowed while the session still waits for its second factor. */
  beforeSecondFactor?: boolean;
}

export interface RegisteredHandler extends HandlerOptions {
  handle: RequestHandler;
}

/** A refusal the server reports in the reply's completion marker as `errorText`. */
export class ProtocolError extends Error {}

export class HandlerRegistry {
  private readonly handlers = new Map<string, RegisteredHandler>();

  constructor(from?: HandlerRegistry) {
    if (from) for (const [name, h] of from.handlers) this.handlers.set(name, h);
  }

  register(name: string, handle: RequestHandler, options: HandlerOptions = {}): void {
    this.handlers.set(name, { handle, ...options });
  }

  unregister(name: string): void {
    this.handlers.delete(name);
  }

  get(name: string): RegisteredHandler | undefined {
    return this.handlers.get(name);
  }

  names(): string[] {
    return [...this.handlers.keys()];
  }
}

/** The registry every new server starts from; vocabulary modules add to it when imported. */
export const defaultHandlers = new HandlerRegistry();

export function registerHandler(name: string, handle: RequestHandler, options?: HandlerOptions): void {
  defaultHandlers.register(name, handle, options);
}
