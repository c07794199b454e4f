// Accounts, sessions and their queued asynchronous elements, all in memory.

import { randomBytes } from 'node:crypto';

export interface AccountSeed {
  userName: string;
  password: string;
  realName?: string;
  /** The account demands a one-time code after the password. */
  secondFactor?: boolean;
  /** Base32 one-time-code secret; without one the first second-factor start asks for set-up. */
  totpSecret?: string;
  /** Where password recovery would send its mail; recovery is refused without one. */
  recoveryEmail?: string;
  /** The server asks for a password change at sign-in. */
  changePassword?: boolean;
  /** Free per-account data for the request vocabularies (mailboxes, preferences, …). */
  data?: Record<string, unknown>;
}

export interface Account extends Required<Omit<AccountSeed, 'totpSecret' | 'recoveryEmail' | 'realName'>> {
  realName?: string;
  totpSecret?: string;
  recoveryEmail?: string;
}

/** How a server answers for a session it no longer knows. */
export type GoneMode = 404 | 550 | 'bye';

export interface QueuedElement {
  seq: number;
  xml: string;
}

export interface Session {
  urlID: string;
  userName: string;
  /** False while a second factor is pending. */
  confirmed: boolean;
  options: Record<string, string>;
  /** Elements waiting for the long poll, numbered by `seq`. */
  queue: QueuedElement[];
  seq: number;
  /** Unnumbered elements to put into the next ordinary reply. */
  inline: string[];
  /** Secret handed out by totpGenerateSecret, waiting for activation. */
  pendingSecret?: string;
  createdAt: number;
  lastSeen: number;
}

export interface RecoveryRecord {
  userName: string;
  domain: string;
  sentTo?: string;
}

type QueueListener = () => void;

export class AccountStore {
  readonly accounts = new Map<string, Account>();
  readonly sessions = new Map<string, Session>();
  /** Sessions that ended, with how the server answers for them from now on. */
  readonly gone = new Map<string, GoneMode>();
  readonly recoveries: RecoveryRecord[] = [];
  /** How unknown sessions are answered. */
  unknownSessionMode: GoneMode = 404;
  private readonly queueListeners = new Map<string, Set<QueueListener>>();

  addAccount(seed: AccountSeed): Account {
    const account: Account = {
      userName: seed.userName,
      password: seed.password,
      realName: seed.realName,
      secondFactor: seed.secondFactor ?? false,
      totpSecret: seed.totpSecret,
      recoveryEmail: seed.recoveryEmail,
      changePassword: seed.changePassword ?? false,
      data: seed.data ?? {},
    };
    this.accounts.set(seed.userName.toLowerCase(), account);
    return account;
  }

  getAccount(userName: string): Account | undefined {
    return this.accounts.get(userName.toLowerCase());
  }

  removeAccount(userName: string): void {
    this.accounts.delete(userName.toLowerCase());
    for (const session of this.sessionsOf(userName)) this.endSession(session.urlID);
  }

  /** Checks a sign-in; answers the account, or undefined for a wrong name or password. */
  authenticate(userName: string, password: string): Account | undefined {
    const account = this.getAccount(userName);
    return account && account.password === password ? account : undefined;
  }

  createSession(account: Account): Session {
    const urlID = randomBytes(12).toString('hex');
    const now = Date.now();
    const session: Session = {
      urlID,
      userName: account.userName,
      confirmed: !account.secondFactor,
      options: {},
      queue: [],
      seq: 0,
      inline: [],
      createdAt: now,
      lastSeen: now,
    };
    this.sessions.set(urlID, session);
    return session;
  }

  getSession(urlID: string): Session | undefined {
    return this.sessions.get(urlID);
  }

  sessionsOf(userName: string): Session[] {
    const name = userName.toLowerCase();
    return [...this.sessions.values()].filter((s) => s.userName.toLowerCase() === name);
  }

  /** How a request to an unknown or ended session is answered. */
  goneMode(urlID: string): GoneMode {
    return this.gone.get(urlID) ?? this.unknownSessionMode;
  }

  /** Ends a session; later requests to it get the given answer. */
  endSession(urlID: string, mode: GoneMode = 404): void {
    this.sessions.delete(urlID);
    this.gone.set(urlID, mode);
    this.notify(urlID);
  }

  /** Queues an element for the session's long poll and wakes a waiting poll. */
  pushAsync(urlID: string, xml: string): number {
    const session = this.sessions.get(urlID);
    if (!session) throw new Error(`No session ${urlID}`);
    session.seq++;
    session.queue.push({ seq: session.seq, xml });
    this.notify(urlID);
    return session.seq;
  }

  /** Queues an unnumbered element to travel inside the session's next ordinary reply. */
  pushInline(urlID: string, xml: string): void {
    const session = this.sessions.get(urlID);
    if (!session) throw new Error(`No session ${urlID}`);
    session.inline.push(xml);
  }

  /** Forgets what the client acknowledged and answers what is still due. */
  due(session: Session, ackSeq: number): QueuedElement[] {
    session.queue = session.queue.filter((e) => e.seq > ackSeq);
    return session.queue;
  }

  onQueue(urlID: string, listener: QueueListener): () => void {
    let set = this.queueListeners.get(urlID);
    if (!set) this.queueListeners.set(urlID, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.queueListeners.delete(urlID);
    };
  }

  private notify(urlID: string): void {
    for (const listener of [...(this.queueListeners.get(urlID) ?? [])]) listener();
  }

  /** A snapshot for the control interface; never shows a password or secret. */
  describeAccount(userName: string): Record<string, unknown> | undefined {
    const account = this.getAccount(userName);
    if (!account) return undefined;
    return {
      userName: account.userName,
      realName: account.realName,
      secondFactor: account.secondFactor,
      totpReady: !!account.totpSecret,
      recoveryEmail: account.recoveryEmail,
      sessions: this.sessionsOf(userName).map((s) => ({
        urlID: s.urlID,
        confirmed: s.confirmed,
        options: s.options,
        queued: s.queue.length,
      })),
    };
  }
}
