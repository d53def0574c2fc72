// What the end-to-end tests of the title bar share: where its caption buttons sit, where
// screenshots go, and pixel checks against the design colours.

import assert from 'node:assert/strict';
import path from 'node:path';

import { BUILD_DIR, colorNear, hexColor } from '../support/harness.mjs';

// The centre of caption button n (counted from the right, 1 = close), 46 px each at the right end
// of a window of the given width.
export const cap = (width, n) => width - 46 * n + 23;

// The centre of navigation button i (0 back, 1 forward, 2 reload): 6 px padding, the brand
// (8 + 18 + 8 + 13 * 1040 / 196 + 10 px), 4 px, then the 32 px buttons.
export const BRAND_RIGHT = 6 + 8 + 18 + 8 + (13 * 1040) / 196 + 10;
export const navCenter = (i) => Math.round(BRAND_RIGHT + 4 + 32 * i + 16);

export const shotDir = path.join(BUILD_DIR, 'e2e-screenshots');

export function near(got, want, tol, what) {
  assert.ok(colorNear(got, want, tol), `${what}: got ${hexColor(got)}, want ${hexColor(want)} (±${tol})`);
}

// The brightest red channel in a box of the image.
export function brightest(img, x0, y0, w, h) {
  let m = 0;
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) m = Math.max(m, img.pixel(x, y)[0]);
  return m;
}

// Whether back (0) or forward (1) shows enabled (ink-2: ink at 0.72 over the bar) rather than
// disabled (ink at 0.22).
const INK_2_RED = Math.round(244 * 0.72 + 13 * 0.28);
export const navEnabled = (img, i) => brightest(img, navCenter(i) - 8, 10, 16, 16) >= INK_2_RED - 30;
