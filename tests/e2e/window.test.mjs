// The main window on the real binary under Xvfb: it opens frameless at its size and place with
// the title bar above the stand-in site, both painted; the site sees the user-agent word from the
// first request on; a normal start writes no error lines; closing the window ends the process
// with status 0. It runs under openbox and again under metacity (tests/e2e/CMakeLists.txt), whose
// state and size events come in another order.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startSession,
  requireCorvane,
  waitFor,
  run,
  colorNear,
  hexColor,
  BAR_HEIGHT,
  LAYOUT,
  COLORS,
  SCREEN,
  WINDOW_SIZE as SIZE,
  CENTRED,
} from '../support/harness.mjs';
import { BAR_BG, brightest, cap, near, shotDir } from './bar_checks.mjs';

const MIN = { width: 480, height: 560 };
const WORD = 'CorvaneDesktop/1.0';

// Design values of the title bar.
const INK = [244, 244, 246];
const WINDOW_BG = [0x0b, 0x0b, 0x0e];
const over = (fg, a, bg = BAR_BG) => fg.map((v, i) => Math.round(v * a + bg[i] * (1 - a)));
// The brand and the three navigation buttons from the left (6 px padding, the brand 8 + 18 + 8 + 13 * 1040 / 196 + 10 px wide, then 4 px).
const NAV_LEFT = 6 + 8 + 18 + 8 + (13 * 1040) / 196 + 10 + 4;
const navCenter = (i) => Math.round(NAV_LEFT + 32 * i + 16);

// Lines on stderr that are the application's own: its prefixes and its fatal-error reports.
const OWN = /^\[(app|presence|handoff)\] |Corvane couldn't start|Failed to setup app|panicked at|has overflowed its stack/;
const PRESENCE_LINE = /^\[presence\] \S* ".*" by ".*" at -?\d+\/-?\d+s$/;

test('the main window: frameless at 1280 x 820, title bar and site painted, user agent, clean start and exit', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  fs.mkdirSync(shotDir, { recursive: true });

  const app = s.spawnCorvane();
  // From the start on, take pictures of the screen where the window is to appear until the site
  // has painted: none of them may show a white flash.
  const where = CENTRED;
  const markerAt = s.sitePoint(LAYOUT.marker);
  const early = [];
  await waitFor(async () => {
    const img = (await x.screenshot()).crop(where.x, where.y, SIZE.width, SIZE.height);
    early.push(img);
    return colorNear(img.pixel(...markerAt), COLORS.marker.home, 8);
  }, { timeout: 90_000, interval: 10, what: 'the home page of the stand-in site to paint' });
  const win = await app.waitForWindow({ timeout: 30_000 });

  await t.test('window: title, size, centred, no decorations, minimum size', async () => {
    assert.equal(await x.title(win), 'Corvane');
    const g = await x.geometry(win);
    assert.deepEqual([g.width, g.height], [SIZE.width, SIZE.height]);
    assert.deepEqual([g.x, g.y], [CENTRED.x, CENTRED.y], 'centred on the screen');
    assert.equal(await x.undecorated(win), true, '_MOTIF_WM_HINTS asks for no decorations');
    const st = await x.state(win);
    // openbox states frame extents of zero; metacity states none for a window without decorations.
    assert.deepEqual(st.frame ?? { left: 0, right: 0, top: 0, bottom: 0 }, { left: 0, right: 0, top: 0, bottom: 0 },
      'the window manager drew no frame');
    assert.equal(st.maximized, false);
    assert.equal(st.mapped, true);
    assert.match(await x.property(win, 'WM_NORMAL_HINTS'), /minimum size: 480 by 560/);
  });

  await t.test('no white flash before the pages paint', () => {
    for (const [i, img] of early.entries()) {
      const white = img.fraction([255, 255, 255], { tolerance: 24 });
      assert.ok(white < 0.01, `picture ${i} of ${early.length} is ${Math.round(white * 100)}% white`);
    }
    // Before the page, the site area shows the root window (nothing mapped yet), the window's
    // dark background or the page's own; never anything else.
    const seen = early.map((img) => img.pixel(SIZE.width - 20, SIZE.height - 20));
    for (const c of seen) {
      assert.ok(
        [[0, 0, 0], WINDOW_BG, COLORS.background].some((want) => colorNear(c, want, 8)),
        `site area in the pictures: ${seen.map(hexColor).join(' ')}`,
      );
    }
  });

  await t.test('title bar and site are painted with their design colours', async () => {
    // Let the bar's fonts and images settle: poll until the wordmark shows its light letters.
    const img = await waitFor(async () => {
      const shot = await x.screenshot({ window: win });
      return brightest(shot, 40, 10, 50, 16) > 200 ? shot : null;
    }, { timeout: 30_000, what: 'the wordmark to paint' });
    img.save(path.join(shotDir, 'window-start.png'));

    // The bar: its background, the hairline inside its bottom edge, and the site right below it.
    near(img.pixel(640, 10), BAR_BG, 2, 'bar background');
    near(img.pixel(640, BAR_HEIGHT - 1), over([255, 255, 255], 0.07), 3, 'hairline');
    near(img.pixel(640, BAR_HEIGHT), COLORS.background, 3, 'the site starts right below the bar');
    near(img.pixel(SIZE.width - 10, SIZE.height - 10), COLORS.background, 3, 'the site fills the rest of the window');
    // The caption buttons at the right end: the minimize dash, the maximize square's edge and its
    // empty inside, the close cross through its centre.
    near(img.pixel(cap(SIZE.width, 3), 18), over(INK, 0.72), 16, 'minimize dash');
    near(img.pixel(cap(SIZE.width, 3), 14), BAR_BG, 2, 'above the dash');
    near(img.pixel(cap(SIZE.width, 2) - 5, 18), over(INK, 0.72), 40, 'maximize square, left edge');
    near(img.pixel(cap(SIZE.width, 2), 18), BAR_BG, 2, 'maximize square, inside');
    assert.ok(brightest(img, cap(SIZE.width, 1) - 2, 16, 4, 4) > 120, 'close cross');
    // The mark: a violet tile lit lilac at its top-left.
    const mark = img.pixel(17, 12);
    assert.ok(mark[2] > 180 && mark[2] > mark[0] && mark[0] > mark[1], `mark ${hexColor(mark)}`);
    // Back and forward start disabled (faint), reload at rest is ink-2.
    for (const [i, what] of [[0, 'back'], [1, 'forward']]) {
      const b = brightest(img, navCenter(i) - 8, 10, 16, 16);
      assert.ok(b <= over(INK, 0.22)[0] + 6, `${what} is faint (${b})`);
    }
    assert.ok(brightest(img, navCenter(2) - 8, 10, 16, 16) >= over(INK, 0.72)[0] - 20, 'reload at rest');
    // No song yet: the middle of the bar is empty.
    assert.ok(brightest(img, navCenter(2) + 30, 4, 700, 28) < 40, 'no song shown');

    // The site: the home page's marker, its player controls and its background.
    const at = (rect) => img.pixel(...s.sitePoint(rect));
    near(at(LAYOUT.marker), COLORS.marker.home, 3, 'home marker');
    near(img.pixel(LAYOUT.play.x + 4, BAR_HEIGHT + LAYOUT.play.y + 4), COLORS.play.idle, 3, 'play button');
    near(img.pixel(LAYOUT.account.x + LAYOUT.account.w - 6, BAR_HEIGHT + LAYOUT.account.y + 6), COLORS.account.signedOut, 3, 'account');
  });

  await t.test("the site's first request carries the user-agent word after one blank", async () => {
    const log = (await s.site.requests()).filter((r) => !r.path.startsWith('/__test/'));
    assert.ok(log.length > 0, 'the app asked the site for something');
    const first = log[0];
    assert.equal(first.path, '/', 'the first page is the site root');
    assert.ok(first.ua.endsWith(` ${WORD}`), `user agent ${JSON.stringify(first.ua)}`);
    const base = first.ua.slice(0, -WORD.length - 1);
    assert.ok(base.length > 0 && !/\s$/.test(base), `exactly one blank before the word: ${JSON.stringify(first.ua)}`);
    assert.ok(!base.includes(WORD), 'the word is added once');
    for (const r of log) assert.equal(r.ua, first.ua, `${r.method} ${r.path} has the same user agent`);
    // The page's scripts see the same user agent.
    const load = await s.site.waitForBeacon((b) => b.event === 'load', { timeout: 30_000 });
    assert.equal(load.userAgent, first.ua);
  });

  await t.test('below the minimum size the window stays at 480 x 560', async () => {
    await x.resize(win, 300, 300);
    const g = await waitFor(async () => {
      const now = await x.geometry(win);
      return now.width !== SIZE.width ? now : null;
    }, { timeout: 15_000, what: 'the window to take the resize' });
    assert.deepEqual([g.width, g.height], [MIN.width, MIN.height]);
    // The layout follows: the caption buttons move to the new right end.
    const img = await waitFor(async () => {
      const shot = await x.screenshot({ window: win });
      return colorNear(shot.pixel(cap(MIN.width, 3), 18), over(INK, 0.72), 16) ? shot : null;
    }, { timeout: 15_000, what: 'the minimize dash at the narrow right end' });
    near(img.pixel(MIN.width - 5, MIN.height - 5), COLORS.background, 3, 'the site fills the narrow window');
    await x.resize(win, SIZE.width, SIZE.height);
    await waitFor(async () => (await x.geometry(win)).width === SIZE.width, { timeout: 15_000, what: 'the size back' });
  });

  await t.test('closing the window ends the process with status 0 and a clean stderr', async () => {
    await x.close(win);
    const exit = await app.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, app.tail());
    const own = app.stderrLines.filter((l) => OWN.test(l));
    const unexpected = own.filter((l) => !PRESENCE_LINE.test(l));
    assert.deepEqual(unexpected, [], `the app's own lines on a normal start:\n${app.tail()}`);
    assert.ok(own.length > 0, 'the media reporter reported the page at least once');
  });
});

// A window closed maximized opens maximized and keeps the place it had before it was maximized,
// run after run: the moves that the restore itself causes (to the old place, then to the
// maximized one) come in after the restore has returned, and must not take that place's memory.
test('closed maximized three times, the window un-maximizes to its place from before', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  const place = { x: 220, y: 140 };
  const netState = (win, action) =>
    run('wmctrl', ['-i', '-r', `0x${Number(win).toString(16)}`, '-b', `${action},maximized_vert,maximized_horz`], { env: s.env });
  const start = async () => {
    const app = s.spawnCorvane();
    const win = await app.waitForWindow({ timeout: 60_000 });
    await s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });
    return { app, win };
  };
  const closeAndWait = async ({ app, win }) => {
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  };
  const waitMaximized = (win, want, what) =>
    waitFor(async () => (await x.state(win)).maximized === want, { timeout: 30_000, what });

  // The first run: moved, then maximized by the user, closed maximized.
  const first = await start();
  await waitFor(async () => {
    await x.move(first.win, place.x, place.y);
    const g = await x.geometry(first.win);
    return g.x === place.x && g.y === place.y;
  }, { timeout: 30_000, interval: 300, what: `the window at ${place.x},${place.y}` });
  await netState(first.win, 'add');
  await waitMaximized(first.win, true, 'the window to maximize');
  await waitFor(async () => (await x.geometry(first.win)).width === SCREEN.width, { timeout: 30_000, what: 'the maximized size' });
  await closeAndWait(first);

  // Three more runs that open maximized and close again without a change.
  for (let i = 1; i <= 3; i++) {
    const again = await start();
    await waitMaximized(again.win, true, `run ${i + 1} to open maximized`);
    await closeAndWait(again);
  }

  // Then un-maximized: back at its old place, at its old size.
  const last = await start();
  await waitMaximized(last.win, true, 'the last run to open maximized');
  await netState(last.win, 'remove');
  await waitMaximized(last.win, false, 'the window to un-maximize');
  const g = await waitFor(async () => {
    const now = await x.geometry(last.win);
    return now.width === SIZE.width ? now : null;
  }, { timeout: 30_000, what: 'the size from before the maximize' });
  assert.deepEqual({ x: g.x, y: g.y }, place, 'the place from before the first maximize');
  const saved = JSON.parse(fs.readFileSync(path.join(s.dirs.configHome, 'io.corvane.desktop', '.window-state.json'), 'utf8'));
  assert.deepEqual({ x: saved.main.prev_x, y: saved.main.prev_y }, place, 'the file kept it through the runs');
  await closeAndWait(last);
});
