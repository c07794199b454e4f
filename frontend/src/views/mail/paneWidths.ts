// The limits of the mail view's pane widths.

export const SIDEBAR_MIN = 120;
export const SIDEBAR_MAX = 300;
export const READING_PANE_MIN = 300;
export const READING_PANE_MAX = 1400;
/** Narrower windows show no reading pane. */
export const READING_PANE_MIN_WINDOW = 1024;

const clamp = (value: number, min: number, max: number, fallback: number) =>
  Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;

export const clampSidebar = (width: number) => clamp(width, SIDEBAR_MIN, SIDEBAR_MAX, 192);
export const clampReadingPane = (width: number) => clamp(width, READING_PANE_MIN, READING_PANE_MAX, 550);
