// The frameless window keeps a resizable border: a press on its outer edge resizes it, as the frame
// of a decorated window would, and the minimum size holds.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { requireCorvane, startSession, waitFor } from '../support/harness.mjs';

test('dragging the window border resizes it down to the minimum size', { timeout: 240_000 }, async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const app = s.spawnCorvane([]);
  const win = await app.waitForWindow();
  const before = await s.x.geometry(win);
  assert.equal(before.width, 1280);
  assert.equal(before.height, 820);

  // The bottom-right corner, two pixels in: grows by 100 x 60.
  const corner = [before.width - 2, before.height - 2];
  await s.x.drag(win, corner, [corner[0] + 100, corner[1] + 60], { steps: 20 });
  const grown = await waitFor(async () => {
    const g = await s.x.geometry(win);
    return g.width >= before.width + 90 && g.height >= before.height + 50 ? g : null;
  }, { timeout: 20_000, what: 'the window to grow from its corner' });
  assert.ok(Math.abs(grown.x - before.x) <= 1 && Math.abs(grown.y - before.y) <= 1, 'the opposite corner stays put');

  // The right edge, pulled far to the left: the window stops at its minimum width of 480.
  const mid = Math.round(grown.height / 2);
  await s.x.drag(win, [grown.width - 2, mid], [100, mid], { steps: 24 });
  const narrow = await waitFor(async () => {
    const g = await s.x.geometry(win);
    return g.width < grown.width - 200 ? g : null;
  }, { timeout: 20_000, what: 'the window to narrow from its right edge' });
  assert.equal(narrow.width, 480);

  // A press just inside the border reaches the page instead: the window keeps its size.
  await s.x.click(win, Math.round(narrow.width / 2), 200);
  const after = await s.x.geometry(win);
  assert.equal(after.width, narrow.width);
  assert.equal(after.height, narrow.height);

  await s.x.close(win);
  assert.equal((await app.waitForExit()).code, 0);
});
