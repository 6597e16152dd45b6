// The pill grows with its text, so every text is read whole: from the width
// the window starts with up to PILL_MAX_WIDTH on one line, then on two lines
// at that width. Only a text longer than two lines ends in an ellipsis.
import type { PhysicalSize } from '../bridge/window';

// Logical pixels. The window starts at the smallest size; its height never
// changes, so the capsule keeps its round ends.
export const PILL_MIN_WIDTH = 240;
export const PILL_MAX_WIDTH = 520;
export const PILL_HEIGHT = 56;
// Beside the text: 16 px of padding on each side, the 18 px icon and the 8 px
// gap after it.
export const PILL_CHROME = 16 + 18 + 8 + 16;

export interface PillFit {
  width: number;
  twoLines: boolean;
}

// The window width for a text whose single line is `textWidth` wide.
export function pillFit(textWidth: number): PillFit {
  const wanted = Math.ceil(textWidth) + PILL_CHROME;
  if (wanted > PILL_MAX_WIDTH) return { width: PILL_MAX_WIDTH, twoLines: true };
  return { width: Math.max(PILL_MIN_WIDTH, wanted), twoLines: false };
}

// The width of the element's text laid out on one line, with fractions: the
// element's own scrollWidth is rounded and could cut the last pixel.
function oneLineWidth(text: HTMLElement): number {
  text.classList.remove('two-lines');
  const range = document.createRange();
  range.selectNodeContents(text);
  return range.getBoundingClientRect().width;
}

export interface FitWindow {
  setSize(size: PhysicalSize): Promise<unknown>;
  // Places the shown pill again, so it keeps its anchor as it grows or shrinks.
  place(): Promise<void>;
}

export interface PillFitter {
  // Sizes the window for the text the element holds now.
  fit(): void;
  // Settles once the window has the size of the last fitted text.
  settled(): Promise<void>;
  setShown(shown: boolean): void;
}

export function createPillFitter(text: HTMLElement, win: FitWindow, measure = oneLineWidth): PillFitter {
  let width = PILL_MIN_WIDTH;
  let shown = false;
  let pending: Promise<void> = Promise.resolve();

  function fit() {
    const wanted = pillFit(measure(text));
    text.classList.toggle('two-lines', wanted.twoLines);
    if (wanted.width === width) return;
    width = wanted.width;
    const scale = globalThis.devicePixelRatio || 1;
    const size = { width: Math.ceil(wanted.width * scale), height: Math.ceil(PILL_HEIGHT * scale) };
    // One after another, so the last text's size is the one that stays.
    pending = pending
      .then(async () => {
        await win.setSize(size);
        if (shown) await win.place();
      })
      .catch(() => undefined);
  }

  return {
    fit,
    settled: () => pending,
    setShown(value) {
      shown = value;
    },
  };
}
