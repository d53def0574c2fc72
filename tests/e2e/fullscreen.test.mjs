// A site's element in full screen (a video player's button) on the real binary: it fills the
// site's part of the window, and the window keeps its place, size and state, so that closing it
// meanwhile leaves the window's own size in the window-state file, not the screen's.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startSession, requireCorvane, waitFor, BAR_HEIGHT, COLORS } from '../support/harness.mjs';
import { BAR_BG, near } from './bar_checks.mjs';

const SIZE = { width: 1280, height: 820 };

test("a site's full screen stays in the site's part; the window keeps its size and saves it", async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const { x } = s;
  const stateFile = path.join(s.dirs.configHome, 'io.corvane.desktop', '.window-state.json');
  // The site's root takes the webview to the full-screen page at once.
  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  assert.equal((await s.site.request(`/__test/nav/step?kind=await&url=${encodeURIComponent('/fullscreen')}`, { method: 'POST' })).status, 200);
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  const before = await x.geometry(win);
  assert.deepEqual([before.width, before.height], [SIZE.width, SIZE.height]);
  const fullscreenBeacon = (on) => s.site.waitForBeacon((b) => b.event === 'fullscreen' && b.on === on,
    { timeout: 30_000, what: `the page ${on ? 'in' : 'out of'} full screen` });
  const inside = [600, BAR_HEIGHT + 400];
  // The page's click handler may not be there yet at the first click.
  await waitFor(async () => {
    await x.waitForColor(win, ...inside, COLORS.fullscreen, { timeout: 30_000, what: 'the full-screen page' });
    await x.click(win, ...inside);
    return fullscreenBeacon(true).then(() => true, () => false);
  }, { timeout: 90_000, interval: 0, what: 'a click to put the block in full screen' });

  await t.test('in full screen: the window as it was, not in full screen itself', async () => {
    // The window manager would have answered a request by now.
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(await x.geometry(win), before);
    assert.equal((await x.state(win)).fullscreen, false);
    const img = await x.screenshot({ window: win });
    near(img.pixel(900, 18), BAR_BG, 6, "the title bar's empty middle");
    near(img.pixel(...inside), COLORS.fullscreen, 8, 'the block in the site\'s part');
  });

  await t.test('closed while in full screen: the file keeps the window\'s own size and place', async () => {
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
    const main = JSON.parse(fs.readFileSync(stateFile, 'utf8')).main;
    assert.deepEqual({ x: main.x, y: main.y, width: main.width, height: main.height, maximized: main.maximized },
      { x: before.x, y: before.y, width: before.width, height: before.height, maximized: false }, JSON.stringify(main));
  });
});
