// Floods on the real binary under Xvfb: a page that calls window.open a hundred times in one loop
// reaches the default browser a few times at most without a gesture, once in one click's handler,
// and logs the drop; ten frames at the Discord sign-in path give one browser sign-in, whose return
// signs the user in.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSession, requireCorvane, waitFor, SIGNIN_NEXT, LAYOUT } from '../support/harness.mjs';

const WORD = 'CorvaneDesktop/1.0';
const SIGNIN_PATH = '/api/auth/discord/login';
const CLAIM_PATH = '/api/auth/app/claim';
const OPENED_LINE = '[handoff] Discord sign-in opened in the browser';
const DROP_LINE = /^\[app\] links opening too fast: dropped "https:\/\/example\.invalid\/flood\/\d+" and any more in this burst$/;
const FLOOD = 'https://example.invalid/flood/';

const fromApp = (r) => r.ua.endsWith(` ${WORD}`);

// The app on the stand-in's navigation hub, polling for steps: `queue(kind, text)` hands the hub
// its next step ('await' a URL, or 'run' a script).
async function startHub(t, browserMode) {
  const s = await startSession(t, { screen: { width: 1600, height: 1000 }, browserMode });
  const queue = async (kind, text) => {
    const r = await s.site.request(`/__test/nav/step?kind=${kind}&url=${encodeURIComponent(text)}`, { method: 'POST' });
    assert.equal(r.status, 200, `queue ${text}`);
  };
  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r), { timeout: 60_000, what: 'the hub polling' });
  return { s, app, win, queue };
}

test('floods of window.open and of sign-in frames reach the browser once', async (t) => {
  if (!requireCorvane(t)) return;
  const { s, app, win, queue } = await startHub(t, 'finish');
  const step = (url) => queue('await', url);

  // Runs the page's loop of 100 window.open and returns the launches it made: the open 1.5 s after
  // the loop is let through, and launches start in order, so the loop's have all started by the
  // time that one reaches the browser.
  let done;
  const flood = async (query, before = async () => {}) => {
    const since = (await s.site.requests()).at(-1).seq;
    const seen = s.browser.opened().length;
    const ended = async () => (await s.site.requests()).find((r) => r.path === '/flood/done' && fromApp(r) && r.seq > since);
    await step(`/flood/open?n=100&then=/${query}`);
    await before(since, ended);
    done = await waitFor(ended, { timeout: 60_000, what: 'the end of the window.open loop' });
    t.diagnostic(`the loop of 100 window.open took ${done.query.ms} ms in the page`);
    await waitFor(() => s.browser.opened().slice(seen).find((r) => r.url === `${FLOOD}after`), {
      timeout: 30_000,
      what: 'the open after the loop in the fake browser',
    });
    return s.browser.opened().slice(seen).filter((r) => r.url.startsWith(FLOOD) && r.url !== `${FLOOD}after`);
  };

  await t.test('100 window.open without a gesture reach the browser at most 3 times', async () => {
    const launches = await flood('');
    assert.ok(launches.length >= 1 && launches.length <= 3, `${launches.length} launches, from ${launches[0]?.url}`);
    assert.equal(launches[0].url, `${FLOOD}0`);
    const drops = app.stderrMatching(/^\[app\] links opening too fast/);
    assert.ok(drops.length >= 1 && drops.length <= 3, drops.join('\n'));
    assert.ok(drops.every((l) => DROP_LINE.test(l)), drops.join('\n'));
  });

  await t.test('100 window.open in the handler of one click reach the browser once', async () => {
    const launches = await flood('&on=click', async (since, ended) => {
      await s.site.waitForRequest((r) => r.path === '/flood/ready' && fromApp(r) && r.seq > since, {
        timeout: 30_000,
        what: 'the flood button',
      });
      // The button takes one click; a click lost on a loaded machine is made again.
      for (let i = 0; i < 5 && !(await ended()); i++) {
        await s.x.click(win, ...s.sitePoint(LAYOUT.marker));
        await waitFor(ended, { timeout: 3000, what: 'the loop after the click' }).catch(() => {});
      }
    });
    assert.deepEqual(launches.map((r) => r.url), [`${FLOOD}0`]);
  });

  await t.test('10 frames at the sign-in path give one browser sign-in, and the user ends signed in', async () => {
    // The flood page went back to the hub at the root.
    await s.site.waitForRequest((r) => r.url === '/' && fromApp(r) && r.seq > done.seq, { timeout: 30_000, what: 'the hub again' });
    await step(`/flood/frames?n=10&next=${encodeURIComponent(SIGNIN_NEXT)}`);
    const end = await s.browser.waitForReturnExit({ timeout: 60_000 });
    assert.equal(end.status, 0, `second start: ${JSON.stringify(end)}`);
    const claim = await s.site.waitForRequest((r) => r.path === CLAIM_PATH, { timeout: 30_000, what: 'the claim' });
    assert.ok(fromApp(claim), 'the claim came from the site webview');
    const landed = await s.site.waitForRequest((r) => r.path === SIGNIN_NEXT && r.seq > claim.seq, {
      timeout: 30_000,
      what: 'the page after the claim',
    });
    assert.equal(landed.signedIn, true, 'the session cookie came with the next page');

    const signIns = s.browser.opened().filter((r) => new URL(r.url).pathname === SIGNIN_PATH);
    assert.equal(signIns.length, 1, `${signIns.length} browser sign-ins`);
    const state = await s.site.state();
    assert.equal(state.signins.length, 1, 'one browser-side sign-in');
    assert.deepEqual(state.claims.map(({ ok }) => ok), [true], 'one claim, accepted');
    assert.deepEqual((await s.site.requests()).filter((r) => r.path === SIGNIN_PATH && fromApp(r)), [],
      'no frame requested the sign-in path');
    assert.deepEqual(app.stderrMatching(OPENED_LINE), [OPENED_LINE]);
  });

  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});

// Over time too, without the user's press: a timer opening a link every second reaches the browser
// five times a minute at most; a page that asks for the sign-in every 5 s after the user's click
// gets the one browser sign-in that the click started, whose return still signs the user in.
test('a page cannot keep opening the browser over time', async (t) => {
  if (!requireCorvane(t)) return;
  const { s, app, win, queue } = await startHub(t, 'record');
  const run = (script) => queue('run', script);

  await t.test('a link opened every second for 30 s reaches the browser 5 times', async () => {
    await run(`let i = 0; const t = setInterval(() => { window.open('https://example.invalid/tick/' + i); if (++i === 30) { clearInterval(t); fetch('/nav/ready?part=ticks'); } }, 1000);`);
    await s.site.waitForRequest((r) => r.url === '/nav/ready?part=ticks' && fromApp(r), { timeout: 60_000, what: 'the 30 ticks' });
    await s.browser.quietFor(1_500);
    const ticks = s.browser.opened().filter((r) => r.url.startsWith('https://example.invalid/tick/'));
    // A tick that comes a little under a second after the last launch waits out the spacing.
    assert.equal(ticks.length, 5, JSON.stringify(ticks.map((r) => r.url)));
    assert.equal(ticks[0].url, 'https://example.invalid/tick/0');
  });

  await t.test('the sign-in asked for every 5 s after the click opens one browser, and its return signs in', async () => {
    const rect = { x: 20, y: 80, w: 300, h: 60 };
    const color = [0x00, 0x83, 0x8f];
    const signin = `${SIGNIN_PATH}?next=${encodeURIComponent(SIGNIN_NEXT)}`;
    await run(`const a = document.createElement('a'); a.href = ${JSON.stringify(signin)};` +
      ` a.style = 'position:absolute;left:${rect.x}px;top:${rect.y}px;width:${rect.w}px;height:${rect.h}px;display:block;background:rgb(${color.join(',')})';` +
      ` document.body.append(a); let n = 0;` +
      ` setInterval(() => { fetch('/nav/ready?part=ask-' + ++n); location.href = ${JSON.stringify(signin)}; }, 5000);`);
    await s.x.waitForColor(win, ...s.sitePoint(rect), color, { timeout: 20_000, what: 'the sign-in link' });
    await s.x.click(win, ...s.sitePoint(rect));
    const opened = await s.browser.waitForOpen((r) => new URL(r.url).pathname === SIGNIN_PATH, { timeout: 20_000, what: 'the browser sign-in' });
    // Three of the page's own asks go by after the click.
    const asked = (await s.site.requests()).filter((r) => r.path === '/nav/ready' && fromApp(r) && r.query.part?.startsWith('ask-')).length;
    await s.site.waitForRequest((r) => r.url === `/nav/ready?part=ask-${asked + 3}` && fromApp(r), { timeout: 30_000, what: "three of the page's asks" });
    await s.browser.quietFor(1_000);
    const signIns = s.browser.opened().filter((r) => new URL(r.url).pathname === SIGNIN_PATH);
    assert.equal(signIns.length, 1, JSON.stringify(signIns));
    assert.equal(app.stderrMatching(OPENED_LINE).length, 1);

    // The browser side, as the user finishes it: the site's return link, given to a second start.
    const u = new URL(opened.url);
    const answer = await s.site.request(u.pathname + u.search);
    assert.equal(answer.status, 302);
    const back = s.spawnCorvane([answer.headers.location]);
    assert.deepEqual(await back.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, back.tail());
    const claim = await s.site.waitForRequest((r) => r.path === CLAIM_PATH && fromApp(r), { timeout: 30_000, what: 'the claim' });
    const landed = await s.site.waitForRequest((r) => r.path === SIGNIN_NEXT && r.seq > claim.seq, { timeout: 30_000, what: 'the page after the claim' });
    assert.equal(landed.signedIn, true, 'the session cookie came with the next page');
  });

  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});
