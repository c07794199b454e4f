/** One group of a text table: key name → text. */
export type MessageGroup = Readonly<Record<string, string>>;

/** A text table as written: group name → group. */
export type MessageTable = Readonly<Record<string, MessageGroup>>;

/**
 * A table with the same groups as `T` whose groups may leave keys out (those
 * fall back to English at lookup) but may not add keys that `T` lacks.
 */
export type PartialMessageTable<T extends MessageTable> = {
  readonly [G in keyof T]: { readonly [K in keyof T[G]]?: string };
};

/** A table after loading: dotted key ("group.key") → text. */
export type FlatMessages = ReadonlyMap<string, string>;
