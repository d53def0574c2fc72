// The frameless window keeps a resizable border: a press on its outer edge resizes it, as the frame
// of a decorated window would, and the minimum size holds. The title bar's caption buttons reach the
// top and right edges; every pixel of theirs takes the press as the button, corners included. A
// maximized window does not resize from its border.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { BAR_HEIGHT, LAYOUT, requireCorvane, startSession, waitFor } from '../support/harness.mjs';

const SCREEN = { width: 1920, height: 1080 };

test('the window border resizes it; the caption buttons take every press on them', { timeout: 360_000 }, async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  const app = s.spawnCorvane([]);
  const win = await app.waitForWindow();
  const before = await x.geometry(win);
  assert.equal(before.width, 1280);
  assert.equal(before.height, 820);
  const settled = (pred, what) => waitFor(async () => {
    const [g, st] = await Promise.all([x.geometry(win), x.state(win)]);
    return pred(g, st) ? g : null;
  }, { timeout: 20_000, what });
  // Wait for the bar: its page must be there to take the presses on its buttons.
  await waitFor(async () => (await s.site.requests()).some((r) => r.path === '/'), { timeout: 60_000, what: 'the site root' });
  await x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), [0x2e, 0x7d, 0x32], { timeout: 60_000, what: 'the home page' });

  // The bottom-right corner, two pixels in: grows by 100 x 60.
  const corner = [before.width - 2, before.height - 2];
  await x.drag(win, corner, [corner[0] + 100, corner[1] + 60], { steps: 20 });
  const grown = await settled((g) => g.width >= before.width + 90 && g.height >= before.height + 50, 'the window to grow from its corner');
  assert.ok(Math.abs(grown.x - before.x) <= 1 && Math.abs(grown.y - before.y) <= 1, 'the opposite corner stays put');

  // The top edge over the bar's empty middle: the bar's page passes the press on, and it resizes
  // there (the window does not move instead).
  const middle = Math.round(grown.width / 2) + 100;
  await x.drag(win, [middle, 1], [middle, -39], { steps: 16 });
  const taller = await settled((g) => g.height >= grown.height + 30, 'the window to grow from its top edge');
  assert.ok(Math.abs(taller.y + taller.height - (grown.y + grown.height)) <= 1, 'the bottom edge stays put');

  // The right edge, pulled far to the left: the window stops at its minimum width of 480.
  const mid = Math.round(taller.height / 2);
  await x.drag(win, [taller.width - 2, mid], [100, mid], { steps: 24 });
  const narrow = await settled((g) => g.width < taller.width - 200, 'the window to narrow from its right edge');
  assert.equal(narrow.width, 480);

  // A press just inside the border reaches the page: at this width the third song's link runs to
  // the right edge, and a click 7 px from the edge (2 px past the border) follows it.
  const songRequests = async () => (await s.site.requests()).filter((r) => r.path === '/song/3').length;
  await x.click(win, narrow.width - 7, BAR_HEIGHT + LAYOUT.song3.y + LAYOUT.song3.h / 2);
  await waitFor(async () => (await songRequests()) === 1, { timeout: 30_000, what: 'the link at the right edge to load /song/3' });
  assert.deepEqual(await x.geometry(win), narrow, 'the press did not resize the window');

  // The caption buttons at their outermost pixels, on the window's top edge and in its corner.
  await t.test("minimize's top-left corner pixel minimizes", async () => {
    await x.click(win, narrow.width - 138, 0);
    await settled((g, st) => st.minimized, 'the window to minimize');
    await x.activate(win);
    await settled((g, st) => !st.minimized && st.mapped, 'the window to come back');
  });

  await t.test("maximize's top-left corner pixel maximizes; a maximized window does not resize from its border", async () => {
    await x.click(win, narrow.width - 92, 0);
    const full = await settled((g, st) => st.maximized && g.width === SCREEN.width, 'the window to maximize');
    await x.drag(win, [full.width - 2, full.height - 2], [full.width - 300, full.height - 200], { steps: 16 });
    await new Promise((r) => setTimeout(r, 1000));
    const still = await x.geometry(win);
    assert.deepEqual([still.width, still.height], [full.width, full.height]);
    assert.equal((await x.state(win)).maximized, true);
    await x.click(win, SCREEN.width - 69, 18);  // restore
    await settled((g, st) => !st.maximized && g.width === narrow.width, 'the window to restore');
  });

  await t.test('a click 2 px from the top-right corner closes the window with status 0', async () => {
    const g = await x.geometry(win);
    await x.click(win, g.width - 3, 2);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  });
});
