// The real binary on a Wayland desktop: weston with its headless backend, GTK on its Wayland
// backend, no X display at all. Weston takes no input here and, like every Wayland compositor,
// places the window itself and decides about focus, so these tests look at what the program does
// on its own: the site and the title bar load and talk to the program, a second start hands a
// sign-in link over and ends with status 0, the running copy acts on it, and a saved window state
// comes back as far as Wayland lets a client have it. Through all of it the program writes no
// error or warning of its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, requireCorvane, waitFor, colorNear, BAR_HEIGHT, LAYOUT, COLORS, FAILURE_PATH } from '../support/harness.mjs';
import { brightest, shotDir } from './bar_checks.mjs';

const SCREEN = { width: 1600, height: 1000 };
const IDENTIFIER = 'io.corvane.desktop';
const WORD = 'CorvaneDesktop/1.0';
const SIGNIN_LINK = `corvane://signin?code=${'Abc-_123'.repeat(5)}xyz`;
const NO_SIGNIN_LINE = '[handoff] sign-in link received; no sign-in waiting';
// The back button of the title bar: the first 32 px navigation button after the brand.
const BACK_X = Math.round(6 + 8 + 18 + 8 + (13 * 1040) / 196 + 10 + 4 + 16);
// Disabled, back is drawn in ink at 0.22 over the bar; enabled, at 0.72.
const backBrightness = (bar) => brightest(bar, BACK_X - 8, 10, 16, 16);

// What the program may print on standard error here: its own log lines that these tests expect.
// Anything else of its own (a "[shell]" or "[app]" line) or of GTK and GLib (Gtk-WARNING,
// Gdk-CRITICAL, GLib-GObject-CRITICAL, ...) is a fault.
// GLib names the program by the name it gives itself, the identifier ("corvane" before that).
const OWN = /^\[(app|shell|presence|handoff)\] |^\((?:corvane|io\.corvane\.desktop):\d+\): [\w-]+-(WARNING|CRITICAL)|^\*\* \((?:corvane|io\.corvane\.desktop)/;
const PRESENCE_LINE = /^\[presence\] \S* ".*" by ".*" at -?\d+\/-?\d+s$/;
// GTK's own start-up on a compositor that offers no seat at all, as a headless one without input
// devices does; every desktop has one.
const NO_SEAT = /: Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed$/;
const ownLines = (app, allowed = []) =>
  app.stderrLines.filter((l) => OWN.test(l) && !NO_SEAT.test(l) && !PRESENCE_LINE.test(l) && !allowed.includes(l));

const appRequests = async (s, p) => (await s.site.requests()).filter((r) => r.path === p.split('?')[0] && r.ua.endsWith(` ${WORD}`));

// Where the window's client area lies in a screenshot of the whole output: found through the
// site's marker block, whose place on the page is fixed. Null while the marker is not shown.
function locate(img, marker) {
  const { x: mx, y: my, w, h } = LAYOUT.marker;
  for (let y = 0; y < img.height; y += 8) {
    for (let x = 0; x < img.width; x += 8) {
      if (!colorNear(img.pixel(x, y), marker, 4)) continue;
      // Walk to the block's top-left corner, then check its far corner.
      let left = x;
      while (left > 0 && colorNear(img.pixel(left - 1, y), marker, 4)) left--;
      let top = y;
      while (top > 0 && colorNear(img.pixel(left, top - 1), marker, 4)) top--;
      const far = [left + w - 1, top + h - 1];
      if (far[0] >= img.width || far[1] >= img.height || !colorNear(img.pixel(...far), marker, 4)) continue;
      return { x: left - mx, y: top - my - BAR_HEIGHT };
    }
  }
  return null;
}

async function waitForPage(s, marker, what) {
  return waitFor(async () => {
    const img = await s.wayland.screenshot();
    const at = locate(img, COLORS.marker[marker]);
    return at ? { img, at } : null;
  }, { timeout: 60_000, interval: 250, what });
}

test('on Wayland the site and the title bar load, and a second start hands a sign-in link over', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { wayland: true, screen: SCREEN });
  fs.mkdirSync(shotDir, { recursive: true });
  const first = s.spawnCorvane();

  await t.test('the site webview loads the site root with the desktop word', async () => {
    await s.site.waitForRequest((r) => r.path === '/' && r.ua.endsWith(` ${WORD}`), { timeout: 60_000, what: 'the site root from the app' });
  });

  await t.test('the title bar paints, back disabled on the first page', async () => {
    const { img, at } = await waitForPage(s, 'home', 'the home page on the Wayland output');
    img.save(path.join(shotDir, 'wayland-home.png'));
    // The wordmark shows once the bar has painted; back stays disabled on the first page.
    const bar = await waitFor(async () => {
      const strip = (await s.wayland.screenshot()).crop(at.x, at.y, 400, BAR_HEIGHT);
      return brightest(strip, 40, 10, 50, 16) > 200 ? strip : null;
    }, { timeout: 30_000, what: 'the title bar\'s wordmark' });
    assert.ok(backBrightness(bar) < 90, `back is disabled (${backBrightness(bar)})`);
  });

  await t.test('a second start hands its sign-in link over and ends with status 0; the running copy loads the failure page', async () => {
    const second = s.spawnCorvane([SIGNIN_LINK]);
    const exit = await second.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, `the second start\n${second.tail()}`);
    assert.deepEqual(ownLines(second), [], 'the second start prints nothing of its own');
    await first.waitForStderr(NO_SIGNIN_LINE, { timeout: 30_000 });
    await waitFor(async () => (await appRequests(s, FAILURE_PATH)).length === 1, { timeout: 30_000, what: 'the failure page from the app' });
    const { img, at } = await waitForPage(s, 'failure', 'the failure page on the Wayland output');
    img.save(path.join(shotDir, 'wayland-handed-over.png'));
    // The history change reached the bar: back is enabled now.
    await waitFor(async () => backBrightness((await s.wayland.screenshot()).crop(at.x, at.y, 400, BAR_HEIGHT)) > 150, {
      timeout: 30_000,
      what: 'the back button to light up',
    });
  });

  assert.deepEqual(ownLines(first, [NO_SIGNIN_LINE]), [], `the running copy printed no error or warning\n${first.tail()}`);
});

// The width of the window's client area: the run of the site's background along a row below the
// site's blocks, from the window's left edge.
function clientWidth(img, at) {
  const y = at.y + BAR_HEIGHT + 600;
  let x = at.x;
  while (x < img.width && colorNear(img.pixel(x, y), COLORS.background, 4)) x++;
  return x - at.x;
}

// Wayland lets no client place its window: the saved position is not applied, and the size and
// the maximized state still come back.
const SAVED = [
  { name: 'a saved size', entry: { width: 1200, height: 760, x: 300, y: 200, maximized: false }, width: 1200 },
  { name: 'a saved maximized state', entry: { width: 1000, height: 700, x: 300, y: 200, maximized: true }, width: SCREEN.width },
];
for (const c of SAVED) {
  test(`on Wayland ${c.name} comes back without errors or warnings`, async (t) => {
    if (!requireCorvane(t)) return;
    const s = await startSession(t, { wayland: true, screen: SCREEN });
    const dir = path.join(s.dirs.configHome, IDENTIFIER);
    fs.mkdirSync(dir, { recursive: true });
    const entry = { ...c.entry, prev_x: c.entry.x, prev_y: c.entry.y, visible: true, decorated: true, fullscreen: false };
    fs.writeFileSync(path.join(dir, '.window-state.json'), JSON.stringify({ main: entry }, null, 2));
    const app = s.spawnCorvane();
    const { img, at } = await waitForPage(s, 'home', 'the home page on the Wayland output');
    assert.equal(clientWidth(img, at), c.width, 'the width of the window');
    assert.deepEqual(ownLines(app), [], `no error or warning\n${app.tail()}`);
  });
}

// The compositor finds the window's desktop entry, and with it the icon, by the application id
// alone: the identifier, as the client library's own trace of the requests shows.
test('on Wayland the window carries the identifier as its application id', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { wayland: true, screen: SCREEN });
  const app = s.spawnCorvane([], { env: { WAYLAND_DEBUG: '1' } });
  const line = await app.waitForStderr(/xdg_toplevel@\d+\.set_app_id\(/, { timeout: 60_000 });
  assert.match(line, new RegExp(`\\.set_app_id\\("${IDENTIFIER.replace(/\./g, '\\.')}"\\)`));
  await app.stop();
});
