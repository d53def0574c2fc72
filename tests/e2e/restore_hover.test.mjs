// A window restored from the maximize button of its bar shrinks away from the pointer: once the
// pointer is on the site, the button shows no hover plate. Under xfwm4, whose restore leaves the
// webview without a leave event, and under the window manager of the run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSession, requireCorvane, waitFor, colorNear, BAR_HEIGHT, LAYOUT, COLORS, WINDOW_MANAGER, SCREEN, WINDOW_SIZE as SIZE } from '../support/harness.mjs';
import { BAR_BG, cap } from './bar_checks.mjs';

// The veil of a hovered caption button over the bar, at its top row, away from the glyph.
const VEIL = BAR_BG.map((v) => Math.round(255 * 0.06 + v * 0.94));

for (const wm of [...new Set(['xfwm4', WINDOW_MANAGER])]) {
  test(`${wm}: after a restore the maximize button loses its hover plate once the pointer has left`, async (t) => {
    if (!requireCorvane(t)) return;
    const s = await startSession(t, { screen: SCREEN, wm });
    const { x } = s;
    const app = s.spawnCorvane();
    const win = await app.waitForWindow({ timeout: 60_000 });
    await x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });
    const plate = (width, what) => x.waitForColor(win, cap(width, 2), 4, VEIL, { tolerance: 3, what });

    await x.click(win, cap(SIZE.width, 2), 18);
    await x.waitForGeometry(win, { x: 0, y: 0, ...SCREEN }, 'the window to fill the screen');
    // The pointer rests on the restore button, which shows its plate...
    await x.moveTo(win, cap(SCREEN.width, 2), 18);
    await plate(SCREEN.width, 'the hover plate of the restore button');
    await x.click(win, cap(SCREEN.width, 2), 18);
    await x.waitForGeometry(win, SIZE, 'the size before maximizing');
    // ... and once it has gone to the site, without crossing the bar, the plate goes too.
    await x.moveTo(win, 700, BAR_HEIGHT + 300);
    await waitFor(async () => colorNear((await x.screenshot({ window: win })).pixel(cap(SIZE.width, 2), 4), BAR_BG, 3),
      { timeout: 10_000, interval: 100, what: 'the maximize button without its hover plate' });
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  });
}
