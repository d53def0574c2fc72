// The window on a display of twice the density (GDK_SCALE=2), where GTK and the pages count in
// CSS pixels and X, the window-state file and the monitors in device pixels: the window opens at
// its size in CSS pixels, the bar is 36 of them tall, the caption buttons answer where they are
// drawn, the equalizer's bars are drawn at their place and size, and the place and size the file
// keeps bring the window back where it was, not at half or twice its size.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, requireCorvane, waitFor, BUILD_DIR, BAR_HEIGHT, LAYOUT, COLORS, WINDOW_TITLE } from '../support/harness.mjs';
import { findEqualizer, peakAccent, sampleFrames } from '../../bench/frames.mjs';
import { BAR_BG, assertMotion, cap, near } from './bar_checks.mjs';

const XPROBE = path.join(BUILD_DIR, 'bench', 'corvane_bench_xprobe');
const SCALE = 2;
const SCREEN = { width: 3840, height: 2160 };
const SIZE = { width: 1280 * SCALE, height: 820 * SCALE };
const CENTRED = { x: (SCREEN.width - SIZE.width) / 2, y: (SCREEN.height - SIZE.height) / 2 };
const RULE = [30, 30, 34];
const IDENTIFIER = 'io.corvane.desktop';

// Where caption button n (1 = close) is, in device pixels, in a window `width` device pixels wide.
const capPoint = (width, n) => [cap(width / SCALE, n) * SCALE, 18 * SCALE];

test('at scale 2: size, bar, caption buttons, equalizer and the saved place in device pixels', async (t) => {
  if (!requireCorvane(t)) return;
  assert.ok(fs.existsSync(XPROBE), `the paint probe ${XPROBE} is built with the test build`);
  const s = await startSession(t, { screen: SCREEN, env: { GDK_SCALE: String(SCALE) } });
  const { x } = s;
  const stateFile = path.join(s.dirs.configHome, IDENTIFIER, '.window-state.json');
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await x.waitForColor(win, ...s.sitePoint(LAYOUT.marker, { scale: SCALE }), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });

  await t.test('it opens at 1280 x 820 CSS pixels, centred, with the bar 36 of them tall above the site', async () => {
    await x.waitForGeometry(win, { ...CENTRED, ...SIZE }, 'twice the built-in size, centred');
    // The bar's lowest CSS pixel is its rule: two rows of device pixels.
    const edge = BAR_HEIGHT * SCALE;
    const img = await x.waitForColor(win, 1200, edge - 1, RULE, { tolerance: 6, what: "the bar's rule above the site" });
    near(img.pixel(1200, edge - 2), RULE, 6, "the rule's upper row");
    near(img.pixel(1200, edge - 3), BAR_BG, 6, 'the bar just above its rule');
    near(img.pixel(1200, edge + 2), COLORS.background, 6, 'the site just below the bar');
  });

  await t.test('the maximize button answers where it is drawn, and restores the size', async () => {
    await x.click(win, ...capPoint(SIZE.width, 2));
    await x.waitForGeometry(win, { x: 0, y: 0, ...SCREEN }, 'the maximized window to fill the screen');
    await x.click(win, ...capPoint(SCREEN.width, 2));
    await x.waitForGeometry(win, { ...CENTRED, ...SIZE }, 'the size and place before maximizing');
  });

  await t.test('the equalizer moves at its place and size in device pixels', async () => {
    await x.click(win, ...s.sitePoint(LAYOUT.play, { scale: SCALE }));
    await s.site.waitForBeacon((b) => b.event === 'playing', { timeout: 30_000, what: 'the song to play' });
    // The pointer on the site, so that no hover plate lies under the bars.
    await x.moveTo(win, 1400, (BAR_HEIGHT + 600) * SCALE);
    await x.activate(win);
    const rect = await waitFor(() => findEqualizer(s.spawn, XPROBE, WINDOW_TITLE, 1000, { scale: SCALE }),
      { timeout: 15_000, interval: 200, what: 'the equalizer in the bar' });
    const sample = (ms) => sampleFrames(s.spawn, XPROBE, WINDOW_TITLE, rect, ms);
    await waitFor(async () => (await sample(200)).every((f) => peakAccent(f) > 0.9),
      { timeout: 10_000, interval: 100, what: 'the bars in the active window\'s full colour' });
    assertMotion(await sample(4000), { scale: SCALE });
    await x.click(win, ...s.sitePoint(LAYOUT.play, { scale: SCALE }));
    await s.site.waitForBeacon((b) => b.event === 'pause', { timeout: 30_000, what: 'the song to pause' });
  });

  await t.test('moved and resized, then closed: the file keeps device pixels and the next start comes back there', async () => {
    const MOVED = { x: 200, y: 160 };
    const RESIZED = { width: 2000, height: 1400 };
    await x.move(win, MOVED.x, MOVED.y);
    await x.waitForGeometry(win, MOVED, 'the move');
    await x.resize(win, RESIZED.width, RESIZED.height);
    await x.waitForGeometry(win, { ...MOVED, ...RESIZED }, 'the resize');
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
    const main = JSON.parse(fs.readFileSync(stateFile, 'utf8')).main;
    assert.deepEqual({ x: main.x, y: main.y, width: main.width, height: main.height }, { ...MOVED, ...RESIZED }, JSON.stringify(main));
    const again = s.spawnCorvane();
    await x.waitForGeometry(await again.waitForWindow({ timeout: 60_000 }), { ...MOVED, ...RESIZED }, 'the saved place and size');
  });
});
