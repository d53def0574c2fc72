// The window's history and reload shortcuts on the real binary: Alt+Left and the mouse's back
// button go back in the site, Alt+Right and its forward button go forward, Ctrl+R (also on a
// layout without Latin letters) and F5 reload it; the title bar's back and forward follow as they
// do for its own buttons. Each works with the keyboard focus in the site and in the title bar,
// and with the pointer over either. Last, the zoom's reset on a layout whose digits take Shift.
import test from 'node:test';
import assert from 'node:assert/strict';

import { startSession, requireCorvane, run, waitFor, colorNear, BAR_HEIGHT, LAYOUT, COLORS } from '../support/harness.mjs';
import { brightest, cap, navEnabled } from './bar_checks.mjs';

const SIZE = { width: 1280, height: 820 };
const ACCENT = [0xb7, 0xa3, 0xff];
// The bar's empty middle: right of the (hidden) song's widest extent, left of the caption buttons.
const BAR_MIDDLE = { x: Math.round((cap(SIZE.width, 3) + 700) / 2), y: 18 };
const SITE_EMPTY = { x: 900, y: BAR_HEIGHT + 600 };

test('history and reload shortcuts drive the site from the site and from the title bar', { timeout: 480_000 }, async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const { x } = s;
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });

  const shot = () => x.screenshot({ window: win });
  const waitForShot = (pred, what) =>
    waitFor(async () => {
      const img = await shot();
      return pred(img) ? img : null;
    }, { timeout: 30_000, interval: 100, what });
  const waitForPage = (marker, what) =>
    x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker[marker], { timeout: 30_000, what });
  const requestsOf = async (p) => (await s.site.requests()).filter((r) => r.method === 'GET' && r.path === p).length;

  await waitForPage('home', 'the home page at start');
  await waitForShot((img) => brightest(img, 40, 10, 50, 16) > 200, 'the title bar to paint');
  // History: home, then song 1.
  await x.click(win, ...s.sitePoint(LAYOUT.song1));
  await waitForPage('song1', 'song 1 from its link');
  await waitForShot((img) => navEnabled(img, 0), 'back to turn enabled');

  // Where the keyboard focus and the pointer are before each shortcut. A press on the bar's empty
  // middle focuses the bar's page (and starts a move that ends at the release); Tab then puts the
  // focus ring on its first button, which shows that the focus is in the bar and not the site.
  const places = {
    site: async () => {
      await x.click(win, SITE_EMPTY.x, SITE_EMPTY.y);
    },
    bar: async () => {
      await x.click(win, BAR_MIDDLE.x, BAR_MIDDLE.y);
      await x.key(win, 'Tab');
      await waitForShot((img) => {
        for (let py = 2; py < 34; py++) for (let px = 6; px < 40; px++) if (colorNear(img.pixel(px, py), ACCENT, 40)) return true;
        return false;
      }, 'the focus ring on the brand button');
    },
  };
  const pointerAt = { site: SITE_EMPTY, bar: BAR_MIDDLE };
  const layout = (layouts) => run('setxkbmap', ['-layout', layouts], { env: s.env });

  // Each step walks the history one way or reloads; the table runs it through, back and forth.
  const steps = [
    { name: 'Alt+Left', input: (p) => x.key(win, 'alt+Left'), to: 'home' },
    { name: 'Alt+Right', input: (p) => x.key(win, 'alt+Right'), to: 'song1' },
    { name: 'mouse button 8', input: (p) => x.click(win, pointerAt[p].x, pointerAt[p].y, { button: 8 }), to: 'home' },
    { name: 'mouse button 9', input: (p) => x.click(win, pointerAt[p].x, pointerAt[p].y, { button: 9 }), to: 'song1' },
    { name: 'Ctrl+R', input: (p) => x.key(win, 'ctrl+r'), reload: true },
    // The R key on a Russian layout types К; the user's second layout has it as R. The layout
    // goes back only once the press has been taken, since GTK reads the key in the layout of the
    // moment it handles the event.
    {
      name: 'Ctrl+R on a Cyrillic layout',
      input: async (p) => {
        await layout('ru,us');
        await x.key(win, 'ctrl+Cyrillic_ka');
      },
      reload: true,
      after: () => layout('us'),
    },
    { name: 'F5', input: (p) => x.key(win, 'F5'), reload: true },
  ];
  for (const place of ['site', 'bar']) {
    for (const step of steps) {
      await t.test(`${step.name} with the focus in the ${place}`, async () => {
        try {
          await places[place]();
          if (step.reload) {
            const before = await requestsOf('/song/1');
            await step.input(place);
            await waitFor(async () => (await requestsOf('/song/1')) === before + 1, { timeout: 30_000, what: 'a new request for /song/1' });
            await waitForPage('song1', 'song 1 after the reload');
            // One reload per press: the webview did not also take the key.
            await new Promise((r) => setTimeout(r, 1500));
            assert.equal(await requestsOf('/song/1'), before + 1);
          } else {
            await step.input(place);
            await waitForPage(step.to, `the ${step.to} page after ${step.name}`);
            // The title bar follows: on the home page only forward is enabled, on song 1 only back.
            const onHome = step.to === 'home';
            await waitForShot((img) => navEnabled(img, 0) === !onHome && navEnabled(img, 1) === onHome, 'the bar to follow the history');
          }
        } finally {
          await step.after?.();
        }
      });
    }
  }

  // The site's zoom, read as the width of the page's marker block (200 CSS pixels at 100%).
  const markerWidth = async () => {
    const img = await shot();
    const y = s.sitePoint(LAYOUT.marker)[1];
    let n = 0;
    for (let px = 0; px < img.width; px++) if (colorNear(img.pixel(px, y), COLORS.marker.song1, 8)) n++;
    return n;
  };
  const waitForWidth = (width, what) => waitFor(async () => (await markerWidth()) === width, { timeout: 10_000, interval: 100, what });

  await t.test('on a French layout, Ctrl with the key of 0 (à unshifted) resets the zoom', async () => {
    await places.site();
    await x.key(win, 'ctrl+plus');
    await waitForWidth(220, 'the site zoomed to 110%');
    try {
      await layout('fr');
      await x.key(win, 'ctrl+agrave');
      await waitForWidth(200, 'the site back at 100%');
    } finally {
      await layout('us');
    }
  });

  await t.test('closing ends the app with status 0', async () => {
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  });
});
