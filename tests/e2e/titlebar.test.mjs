// The title bar on the real binary under Xvfb, with openbox and again with metacity, whose state
// and size events of a maximize and a restore come in another order: real clicks (xdotool) on its buttons
// drive the stand-in site (back, forward, reload, home, the playing song) and the window
// (minimize, maximize with the layout following, close); the empty middle of the bar drags the
// window and maximizes it on a double-click; the site's links that want a new window load in place
// or reach the fake default browser, and no second window ever opens.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startSession,
  requireCorvane,
  waitFor,
  colorNear,
  BAR_HEIGHT,
  LAYOUT,
  COLORS,
  SONGS,
  OTHER_HOST_URL,
  POPUP_URL,
  MAILTO_URL,
  SCREEN,
  WINDOW_SIZE as SIZE,
} from '../support/harness.mjs';
import { BAR_BG, brightest, cap, closeCrossFaults, shotDir } from './bar_checks.mjs';

// Design values and places of the title bar.
const INK = [244, 244, 246];
const over = (fg, a, bg = BAR_BG) => fg.map((v, i) => Math.round(v * a + bg[i] * (1 - a)));
const INK_2 = over(INK, 0.72);
const MID_Y = 18;
// From the left: 6 px padding, the brand (8 + 18 + 8 + 13 * 1040 / 196 + 10 px), 4 px, then the
// three 32 px navigation buttons and, 6 px on, the song.
const BRAND_RIGHT = 6 + 8 + 18 + 8 + (13 * 1040) / 196 + 10;
const navCenter = (i) => Math.round(BRAND_RIGHT + 4 + 32 * i + 16);
const BUTTON = { home: 60, back: navCenter(0), forward: navCenter(1), reload: navCenter(2) };
const SONG_LEFT = Math.round(BRAND_RIGHT + 4 + 96 + 6);
const captions = (width) => ({ minimize: cap(width, 3), maximize: cap(width, 2), close: cap(width, 1) });
// Nothing lies between the song (at most 520 px wide) and the caption buttons here.
const emptyMiddle = (width) => Math.round((SONG_LEFT + 520 + width - 138) / 2);

// Everything one running app needs in these tests.
async function openApp(t) {
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  fs.mkdirSync(shotDir, { recursive: true });
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  const ctx = { s, x, app, win };

  ctx.shot = (name) => x.screenshot({ window: win, file: name ? path.join(shotDir, `titlebar-${name}.png`) : undefined });
  // Waits until the site shows the page whose marker has the given colour; returns the picture.
  ctx.waitForPage = (marker, what) =>
    x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker[marker], {
      timeout: 30_000,
      what: what || `the ${marker} page`,
    });
  // Waits until a picture satisfies pred(img); returns it.
  ctx.waitForShot = (pred, what, timeout = 30_000) =>
    waitFor(async () => {
      const img = await x.screenshot({ window: win });
      return pred(img) ? img : null;
    }, { timeout, interval: 100, what });
  // A click on the bar at x (y in its middle), the pointer parked on the site afterwards so that no
  // hover plate stays in the pictures.
  ctx.clickBar = async (px, opts) => {
    await x.click(win, px, MID_Y, opts);
    await x.moveTo(win, 700, BAR_HEIGHT + 600);
  };
  ctx.clickSite = (rect) => x.click(win, ...s.sitePoint(rect));
  ctx.pageRequests = async (p) => (await s.site.requests()).filter((r) => r.method === 'GET' && r.path === p);
  ctx.visibleWindows = () => x.findWindows('.*', { pid: app.pid });

  await ctx.waitForPage('home', 'the home page at start');
  // The bar has painted once its wordmark shows.
  await ctx.waitForShot((img) => brightest(img, 40, 10, 50, 16) > 200, 'the title bar to paint');
  return ctx;
}

// The middle caption button's glyph. Maximize: a 10 px square from (m - 5, 13). Restore: an 8 px
// square from (m - 5, 15) and the top and right edges of one behind it, from (m - 3, 13) to (m + 4, 20).
const ink = (img, px, py) => colorNear(img.pixel(px, py), INK_2, 16);
const bare = (img, px, py) => colorNear(img.pixel(px, py), BAR_BG, 3);
function restoreLook(img, width) {
  const m = captions(width).maximize;
  return bare(img, m - 5, 14) && bare(img, m + 4, 21) && ink(img, m - 5, 18) && ink(img, m + 2, 13);
}
function maximizeLook(img, width) {
  const m = captions(width).maximize;
  return ink(img, m - 5, 14) && ink(img, m + 4, 21) && ink(img, m - 5, 18) && bare(img, m, 18);
}

// Whether the back or forward icon shows enabled (ink-2) rather than disabled (ink at 0.22).
const enabled = (img, px) => brightest(img, px - 8, 10, 16, 16) >= INK_2[0] - 30;
const songShown = (img) => brightest(img, SONG_LEFT + 4, 6, 300, 24) > 120;

test('title bar buttons drive the site; new windows load in place or go to the default browser', async (t) => {
  if (!requireCorvane(t)) return;
  const c = await openApp(t);
  const { s, x, win } = c;

  await t.test('back and forward follow the history and walk it', async () => {
    const start = await c.shot();
    assert.equal(enabled(start, BUTTON.back), false, 'back starts disabled');
    assert.equal(enabled(start, BUTTON.forward), false, 'forward starts disabled');

    await c.clickSite(LAYOUT.song1);
    await c.waitForPage('song1');
    const onSong = await c.waitForShot((img) => enabled(img, BUTTON.back), 'back to turn enabled');
    assert.equal(enabled(onSong, BUTTON.forward), false, 'forward stays disabled');

    await c.clickBar(BUTTON.back);
    await c.waitForPage('home', 'the home page after back');
    const back = await c.waitForShot((img) => enabled(img, BUTTON.forward) && !enabled(img, BUTTON.back), 'forward enabled, back disabled');
    back.save(path.join(shotDir, 'titlebar-after-back.png'));

    await c.clickBar(BUTTON.forward);
    await c.waitForPage('song1', 'song 1 after forward');
    await c.waitForShot((img) => enabled(img, BUTTON.back) && !enabled(img, BUTTON.forward), 'back enabled, forward disabled');
  });

  await t.test('reload asks the site for the page again', async () => {
    const before = (await c.pageRequests('/song/1')).length;
    await c.clickBar(BUTTON.reload);
    await waitFor(async () => (await c.pageRequests('/song/1')).length === before + 1, { timeout: 30_000, what: 'a new request for /song/1' });
    await c.waitForPage('song1', 'song 1 after reload');
  });

  await t.test('home loads the site root', async () => {
    const before = (await c.pageRequests('/')).length;
    await c.clickBar(BUTTON.home);
    await c.waitForPage('home', 'the home page after home');
    assert.equal((await c.pageRequests('/')).length, before + 1);
  });

  await t.test("the song button shows what plays and goes to the song's page", async () => {
    assert.equal(songShown(await c.shot()), false, 'no song before play');
    await c.clickSite(LAYOUT.play);
    await s.site.waitForBeacon((b) => b.event === 'playing' && b.page === '/', { timeout: 30_000, what: 'the home page to play' });
    await x.moveTo(win, 700, BAR_HEIGHT + 600);
    await c.waitForShot(songShown, 'the song to show in the title bar');
    // The equalizer's bars in the accent colour at the song's left end. An inactive window dims
    // the bar, and the window manager may still be handing the focus back after the click: the
    // window is made the active one first.
    const accented = (img) => {
      for (let px = SONG_LEFT; px < SONG_LEFT + 30; px++) {
        for (let py = 8; py < 28; py++) if (colorNear(img.pixel(px, py), [183, 163, 255], 40)) return true;
      }
      return false;
    };
    await x.activate(win);
    const playing = await c.waitForShot((img) => songShown(img) && accented(img), 'equalizer bars in the accent colour');
    playing.save(path.join(shotDir, 'titlebar-playing.png'));

    const before = (await c.pageRequests(`/song/${SONGS[0].id}`)).length;
    await c.clickBar(SONG_LEFT + 40);
    await c.waitForPage('song1', "the playing song's page");
    assert.equal((await c.pageRequests('/song/1')).length, before + 1);
    // The new page plays nothing: the song leaves the bar.
    await c.waitForShot((img) => !songShown(img), 'the song to leave the bar on the new page');
  });

  await t.test('a target=_blank link to the site itself loads in place', async () => {
    const opened = s.browser.opened().length;
    await c.clickSite(LAYOUT.blankSite);
    await c.waitForPage('song3', 'song 3 in place');
    await s.site.waitForRequest((r) => r.path === '/song/3', { what: 'the request for /song/3' });
    assert.equal(s.browser.opened().length, opened, 'nothing went to the default browser');
    assert.deepEqual(await c.visibleWindows(), [win], 'one window');
  });

  await t.test('new windows and links that leave the site reach the default browser; the page stays', async () => {
    const cases = [
      { name: 'target=_blank link to another host', rect: LAYOUT.external, url: OTHER_HOST_URL },
      { name: 'window.open to another host', rect: LAYOUT.popup, url: POPUP_URL },
      { name: 'mailto link', rect: LAYOUT.mailto, url: MAILTO_URL },
      { name: 'plain http link to the site host', rect: LAYOUT.plainHttp, url: `http://localhost:${s.site.port}/song/1` },
    ];
    for (const k of cases) {
      const seq = (await s.site.requests()).at(-1).seq;
      await c.clickSite(k.rect);
      const rec = await s.browser.waitForOpen((r) => r.url === k.url, { timeout: 30_000, what: `${k.name}: ${k.url} in the fake browser` });
      assert.equal(rec.via, 'desktop', `${k.name}: through the desktop's default handler`);
      await c.waitForPage('song3', `${k.name}: the page stays`);
      const pages = (await s.site.requests()).filter((r) => r.seq > seq && !r.path.startsWith('/__test/') && !r.path.startsWith('/audio/'));
      assert.deepEqual(pages.map((r) => r.path), [], `${k.name}: no page load`);
    }
    assert.deepEqual(s.browser.opened().map((r) => r.url), cases.map((k) => k.url), 'each URL once, nothing else');
    assert.deepEqual(await c.visibleWindows(), [win], 'no second window opened');
  });

  await t.test('the close button ends the app with status 0', async () => {
    await x.click(win, captions(SIZE.width).close, MID_Y);
    const exit = await c.app.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, c.app.tail());
    assert.deepEqual(c.app.stderrMatching(/^\[app\] /), []);
  });
});

test('title bar moves, maximizes, restores and minimizes the window; the layout follows', async (t) => {
  if (!requireCorvane(t)) return;
  const c = await openApp(t);
  const { s, x, win } = c;

  // What is wrong with the bar and the site in a picture of a window of the given size: a list
  // of failed checks, empty when all hold.
  const layoutFaults = (img, { width, height }, maximized) => {
    if (img.width !== width || img.height !== height) return [`picture of ${img.width} x ${img.height}`];
    const cp = captions(width);
    const inkAt = (px, py) => ink(img, px, py);
    const look = maximized ? { 'restore look': restoreLook(img, width) } : { 'maximize look': maximizeLook(img, width) };
    const checks = {
      'minimize dash at the right end': inkAt(cp.minimize, MID_Y),
      'close cross at the right end': closeCrossFaults((px, py) => img.pixel(px, py), cp.close, MID_Y).length === 0,
      ...look,
      'hairline at the bottom of the bar': colorNear(img.pixel(width - 20, BAR_HEIGHT - 1), over([255, 255, 255], 0.07), 3),
      'site right below the bar': colorNear(img.pixel(width - 20, BAR_HEIGHT), COLORS.background, 3),
      'site down to the bottom right corner': colorNear(img.pixel(width - 5, height - 5), COLORS.background, 3),
      'site page at its place': colorNear(img.pixel(...s.sitePoint(LAYOUT.marker)), COLORS.marker.home, 3),
    };
    return Object.entries(checks).filter(([, ok]) => !ok).map(([what]) => what);
  };
  const waitForLayout = async (size, maximized, name) => {
    await x.moveTo(win, 700, BAR_HEIGHT + 300);
    let last = null;
    let faults = [];
    try {
      const img = await c.waitForShot((im) => {
        last = im;
        faults = layoutFaults(im, size, maximized);
        return faults.length === 0;
      }, `the ${maximized ? 'maximized' : 'restored'} layout at ${size.width} x ${size.height}`);
      if (name) img.save(path.join(shotDir, `titlebar-${name}.png`));
      return img;
    } catch (e) {
      if (last) last.save(path.join(shotDir, `titlebar-${name || 'layout'}-failed.png`));
      e.message += ` (still wrong: ${faults.join(', ')})`;
      throw e;
    }
  };
  const waitForState = (pred, what) => waitFor(async () => pred(await x.state(win), await x.geometry(win)), { timeout: 30_000, what });

  await t.test('maximize fills the screen with the bar on top and shows the restore look', async () => {
    await waitForLayout(SIZE, false, 'rest');
    await c.clickBar(captions(SIZE.width).maximize);
    await waitForState((st, g) => st.maximized && g.width === SCREEN.width && g.height === SCREEN.height, 'the window to maximize');
    await waitForLayout(SCREEN, true, 'maximized');
  });

  await t.test('the restore button brings back the size and the maximize look', async () => {
    await c.clickBar(captions(SCREEN.width).maximize);
    await waitForState((st, g) => !st.maximized && g.width === SIZE.width && g.height === SIZE.height, 'the window to restore');
    await waitForLayout(SIZE, false);
  });

  await t.test('a double-click on the empty middle maximizes, another restores', async () => {
    await c.clickBar(emptyMiddle(SIZE.width), { repeat: 2 });
    await waitForState((st) => st.maximized, 'a double-click to maximize');
    await waitForLayout(SCREEN, true);
    await c.clickBar(emptyMiddle(SCREEN.width), { repeat: 2 });
    await waitForState((st, g) => !st.maximized && g.width === SIZE.width, 'a double-click to restore');
    await waitForLayout(SIZE, false);
  });

  // A move asked for at the press could reach a window manager that is slow to read it after the
  // release; openbox then holds the pointer until the next release and takes the next press (the
  // second one of a double-click) for itself. The bar asks only once the pointer moves.
  await t.test('a still press on the empty middle asks the window manager for no move; a drag does', async () => {
    // xev on the root window sees every request a client sends the window manager.
    const xev = s.spawn('xev', ['-root', '-event', 'substructure'], { name: 'xev-root' });
    await waitFor(async () => {
      await x.xdotool('set_desktop', '0');
      return xev.stdoutLines.some((l) => l.includes('_NET_CURRENT_DESKTOP'));
    }, { what: 'xev to watch the root window' });
    const moveRequests = () => xev.stdoutLines.filter((l) => l.includes('_NET_WM_MOVERESIZE')).length;

    await x.hold(win, emptyMiddle(SIZE.width), MID_Y, { seconds: 0.4 });
    // The page has handled the press once it handles a later click.
    await c.clickBar(captions(SIZE.width).maximize);
    await waitForState((st) => st.maximized, 'the window to maximize after the still press');
    assert.equal(moveRequests(), 0, 'no move was asked for');
    await c.clickBar(captions(SCREEN.width).maximize);
    await waitForState((st, g) => !st.maximized && g.width === SIZE.width, 'the window to restore');
    await waitForLayout(SIZE, false);

    const before = await x.geometry(win);
    await x.drag(win, [emptyMiddle(SIZE.width), MID_Y], [emptyMiddle(SIZE.width) + 40, MID_Y]);
    await waitFor(async () => (await x.geometry(win)).x === before.x + 40, { timeout: 30_000, what: 'the window to follow the drag' });
    assert.equal(moveRequests(), 1, 'one move request for the drag');
    await xev.stop();
  });

  await t.test('a drag on the empty middle moves the window; a drag on a button does not', async () => {
    const before = await x.geometry(win);
    const from = [emptyMiddle(SIZE.width), MID_Y];
    await x.drag(win, from, [from[0] - 150, from[1] + 90]);
    const moved = await waitFor(async () => {
      const g = await x.geometry(win);
      return g.x === before.x - 150 && g.y === before.y + 90 ? g : null;
    }, { timeout: 30_000, what: 'the window to follow the drag' });
    assert.deepEqual([moved.width, moved.height], [SIZE.width, SIZE.height]);
    assert.equal((await x.state(win)).maximized, false);

    // Pressed on reload, the same drag reloads (on release) and leaves the window in place.
    const reloads = (await c.pageRequests('/')).length;
    await x.drag(win, [BUTTON.reload, MID_Y], [BUTTON.reload + 2, MID_Y + 1], { steps: 2 });
    await waitFor(async () => (await c.pageRequests('/')).length === reloads + 1, { timeout: 30_000, what: 'the reload' });
    const still = await x.geometry(win);
    assert.deepEqual([still.x, still.y], [moved.x, moved.y], 'a press on a button does not drag');
    await waitForLayout(SIZE, false, 'moved');
  });

  // Maximizing changes no size here: the window manager sends the new state alone.
  await t.test('a window that already fills the screen shows the restore look once maximized', async () => {
    await x.move(win, 0, 0);
    await x.resize(win, SCREEN.width, SCREEN.height);
    await waitForState((st, g) => !st.maximized && g.x === 0 && g.y === 0 && g.width === SCREEN.width && g.height === SCREEN.height,
      'the window to fill the screen');
    await waitForLayout(SCREEN, false);
    await c.clickBar(captions(SCREEN.width).maximize);
    await waitForState((st) => st.maximized, 'the window to maximize');
    await waitForLayout(SCREEN, true, 'maximized-in-place');
    await c.clickBar(captions(SCREEN.width).maximize);
    await waitForState((st) => !st.maximized, 'the window to restore');
    await waitForLayout(SCREEN, false);
    await x.resize(win, SIZE.width, SIZE.height);
    await waitForState((st, g) => g.width === SIZE.width && g.height === SIZE.height, 'the size back');
  });

  await t.test('minimize hides the window; activating it brings it back laid out', async () => {
    await c.clickBar(captions(SIZE.width).minimize);
    await waitForState((st) => st.minimized, 'the window to minimize');
    await x.activate(win);
    await waitForState((st) => !st.minimized && st.mapped, 'the window to come back');
    // The pointer crosses the bar once, as a user's would on the way back to the page.
    await x.moveTo(win, emptyMiddle(SIZE.width), MID_Y);
    await waitForLayout(SIZE, false, 'after-minimize');
  });

  await t.test('after a minimize the minimize button does not stay highlighted', async () => {
    await c.clickBar(captions(SIZE.width).minimize);
    await waitForState((st) => st.minimized, 'the window to minimize');
    // Back with the pointer over the site, without crossing the bar.
    await x.activate(win);
    await waitForState((st) => !st.minimized && st.mapped, 'the window to come back');
    await x.moveTo(win, 700, BAR_HEIGHT + 300);
    await c.waitForShot(
      (img) => colorNear(img.pixel(captions(SIZE.width).minimize, 4), BAR_BG, 3),
      'the minimize button without its hover plate',
      10_000,
    );
  });

  await t.test('one window throughout, no error lines, and closing ends with status 0', async () => {
    assert.deepEqual(await c.visibleWindows(), [win]);
    await x.close(win);
    const exit = await c.app.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, c.app.tail());
    assert.deepEqual(c.app.stderrMatching(/^\[app\] /), []);
  });
});

test('a window restored maximized opens with the restore look', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  // The window-state file of a window closed while maximized, as the app writes it.
  const dir = path.join(s.dirs.configHome, 'io.corvane.desktop');
  fs.mkdirSync(dir, { recursive: true });
  const main = { width: 1000, height: 700, x: 100, y: 80, prev_x: 100, prev_y: 80, maximized: true, visible: true, decorated: true, fullscreen: false };
  fs.writeFileSync(path.join(dir, '.window-state.json'), JSON.stringify({ main }, null, 2));
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await waitFor(async () => (await x.state(win)).maximized, { timeout: 30_000, what: 'the window to open maximized' });
  await waitFor(async () => {
    await x.moveTo(win, 700, BAR_HEIGHT + 300);
    const img = await x.screenshot({ window: win });
    return img.width === SCREEN.width && restoreLook(img, SCREEN.width);
  }, { timeout: 60_000, interval: 200, what: 'the restore look on the maximize button' });
  // And it restores with one press.
  await x.click(win, captions(SCREEN.width).maximize, MID_Y);
  await waitFor(async () => !(await x.state(win)).maximized, { timeout: 30_000, what: 'one press to restore the window' });
  await x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});
