// The messages the benchmarks seed: the i-th one as the test server holds it and as the cache
// file of an earlier session holds it. Used by the drivers in Node and by the pages.

/** The i-th seeded message as a cache record (dates as text; the page revives them). */
export function cachedMessage(i: number, user: string) {
  return {
    uid: String(i + 1),
    folder: 'INBOX',
    from: `Sender ${i % 500} <s${i % 500}@example.com>`,
    to: user,
    subject: `Subject ${i % 7000}`,
    date: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    size: 1000 + (i % 5000),
    flags: i % 3 === 0 ? ['Seen'] : [],
    hasAttachment: false,
    read: i % 3 === 0,
    flagged: false,
  };
}

/** The i-th seeded message as the test server is given it. */
export function seededMessage(i: number, user: string) {
  return {
    from: `Sender ${i % 500} <s${i % 500}@example.com>`,
    to: user,
    subject: `Subject ${i % 7000}`,
    text: 'x',
    date: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    flags: i % 3 === 0 ? ['Seen'] : [],
  };
}
