// Timings shared by the mail data services.

export const TIMING = Object.freeze({
  /** Page loads of a message list closer together than this are merged into one. */
  PAGE_LOAD_DEBOUNCE_MS: 300,
});

export const { PAGE_LOAD_DEBOUNCE_MS } = TIMING;
