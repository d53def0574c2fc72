// The Discord sign-in on the real binary under Xvfb: a real click on the stand-in site's sign-in
// link is refused in the site webview and opened in the fake default browser with `next` and the
// S256 challenge `app`; the title bar says that the sign-in continues there; the fake browser
// finishes the browser side and starts corvane again with the corvane://signin link, which the
// running copy turns into one claim navigation that the site accepts, and the site webview shows
// the user signed in. A replayed link and a cold start with a link land on the failure page.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startSession,
  requireCorvane,
  waitFor,
  colorNear,
  hexColor,
  challengeOf,
  BUILD_DIR,
  LAYOUT,
  COLORS,
  SIGNIN_NEXT,
  FAILURE_PATH,
  SCREEN,
  WINDOW_SIZE as SIZE,
} from '../support/harness.mjs';

const WORD = 'CorvaneDesktop/1.0';
const SIGNIN_PATH = '/api/auth/discord/login';
const CLAIM_PATH = '/api/auth/app/claim';
const B64URL_43 = /^[A-Za-z0-9_-]{43}$/;
const OPENED_LINE = '[handoff] Discord sign-in opened in the browser';
const CLAIMING_LINE = '[handoff] sign-in link received; claiming it';
const NO_SIGNIN_LINE = '[handoff] sign-in link received; no sign-in waiting';

const shotDir = path.join(BUILD_DIR, 'e2e-screenshots');

// The brightest red channel in a box of the image.
function brightest(img, x0, y0, w, h) {
  let m = 0;
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) m = Math.max(m, img.pixel(x, y)[0]);
  return m;
}

// The middle of the title bar, where the notice shows (the bar holds no song in these tests).
const NOTICE_BOX = [SIZE.width / 2 - 110, 8, 220, 20];
const noticeShown = (img) => brightest(img, ...NOTICE_BOX) > 150;

// Every client window the window manager lists while the spy runs.
function spyClientList(s) {
  const p = s.spawn('xprop', ['-root', '-spy', '_NET_CLIENT_LIST'], { name: 'client-list-spy' });
  const ids = () => new Set(p.stdoutLines.flatMap((l) => (l.match(/0x[0-9a-f]+/gi) || []).map(Number)));
  return { ids, ready: () => waitFor(() => p.stdoutLines.length > 0, { what: 'the client-list spy' }), stop: () => p.stop() };
}

const appRequests = async (s, p) => (await s.site.requests()).filter((r) => r.path === p && r.ua.endsWith(` ${WORD}`));

function waitForPage(s, win, marker, what) {
  return s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker[marker], { timeout: 30_000, what });
}

test('sign-in with Discord goes through the default browser and comes back signed in', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN, browserMode: 'finish' });
  const { x } = s;
  fs.mkdirSync(shotDir, { recursive: true });
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await waitForPage(s, win, 'home', 'the home page at start');
  // The bar has painted once its wordmark shows; its middle is empty before the click.
  const before = await waitFor(async () => {
    const img = await x.screenshot({ window: win });
    return brightest(img, 40, 10, 50, 16) > 200 ? img : null;
  }, { timeout: 30_000, what: 'the title bar to paint' });
  assert.equal(noticeShown(before), false, 'no notice before the click');
  const spy = spyClientList(s);
  await spy.ready();

  let opened;
  let notice;
  await t.test('the click is refused in the webview and opens the sign-in in the default browser', async () => {
    await x.click(win, ...s.sitePoint(LAYOUT.signin));
    // The notice shows for a few seconds: look for it at once, while the browser side runs.
    notice = await waitFor(async () => {
      const img = await x.screenshot({ window: win });
      return noticeShown(img) ? img : null;
    }, { timeout: 8000, interval: 50, what: 'the notice in the middle of the title bar' });
    notice.save(path.join(shotDir, 'signin-notice.png'));
    await app.waitForStderr(OPENED_LINE, { timeout: 15_000 });

    opened = await s.browser.waitForOpen((r) => new URL(r.url).pathname === SIGNIN_PATH, { timeout: 15_000 });
    assert.equal(opened.via, 'desktop', 'the fake browser was started as the default handler');
    const u = new URL(opened.url);
    assert.equal(u.origin, s.site.origin);
    assert.deepEqual([...u.searchParams.keys()], ['next', 'app'], `query of ${opened.url}`);
    assert.equal(u.searchParams.get('next'), SIGNIN_NEXT);
    assert.match(u.searchParams.get('app'), B64URL_43);
    assert.equal(u.search, `?next=${encodeURIComponent(SIGNIN_NEXT)}&app=${u.searchParams.get('app')}`, 'form-urlencoded');
    assert.equal(u.hash, '');
    assert.deepEqual(await appRequests(s, SIGNIN_PATH), [], 'the site webview never requested the sign-in path');
  });

  await t.test('the notice reads as text in the middle of the bar', () => {
    // Light letters on the bar's dark ground across the middle: many columns lit, not one block.
    const [x0, y0, w, h] = NOTICE_BOX;
    let lit = 0;
    for (let cx = x0; cx < x0 + w; cx++) if (brightest(notice, cx, y0, 1, h) > 150) lit++;
    assert.ok(lit > 40 && lit < w, `${lit} of ${w} columns show letters`);
  });

  let claim;
  await t.test('the fake browser finishes; the second start hands the link over and exits with status 0', async () => {
    const end = await s.browser.waitForReturnExit({ timeout: 60_000 });
    assert.equal(end.kind, 'return-exit', JSON.stringify(end));
    assert.equal(end.status, 0, `second start: ${JSON.stringify(end)}`);
    assert.equal(end.signal, null);
    assert.match(end.link, /^corvane:\/\/signin\?code=[A-Za-z0-9_-]{43}$/);
    await app.waitForStderr(CLAIMING_LINE, { timeout: 15_000 });
    claim = await s.site.waitForRequest((r) => r.path === CLAIM_PATH, { timeout: 15_000, what: 'the claim request' });
  });

  await t.test('the running copy claims with the verifier of the challenge; the site checks it once', async () => {
    assert.ok(claim.ua.endsWith(` ${WORD}`), `the claim came from the site webview (${claim.ua})`);
    assert.equal(claim.method, 'GET');
    assert.deepEqual(claim.pairs.map(([k]) => k), ['code', 'v'], 'code, then v');
    const state = await s.site.state();
    assert.equal(state.signins.length, 1, 'one browser-side sign-in');
    const signin = state.signins[0];
    assert.equal(signin.app, new URL(opened.url).searchParams.get('app'));
    assert.equal(signin.next, SIGNIN_NEXT);
    assert.deepEqual(
      state.claims.map(({ code, v, ok, reason }) => ({ code, v, ok, reason })),
      [{ code: signin.code, v: claim.query.v, ok: true, reason: '' }],
      'exactly one claim, accepted',
    );
    assert.match(claim.query.v, B64URL_43);
    assert.equal(challengeOf(claim.query.v), signin.app, 'base64url(SHA-256(v)) is the challenge');
    assert.equal(claim.url, `${CLAIM_PATH}?code=${signin.code}&v=${claim.query.v}`);
    // The verifier travelled in the claim URL alone.
    const end = s.browser.records().find((r) => r.kind === 'return-exit');
    for (const [where, text] of [
      ['the first copy\'s stderr', app.stderrLines.join('\n')],
      ['the second start\'s output', `${end.stdout}\n${end.stderr}`],
      ['the browser URL', opened.url],
    ]) {
      assert.ok(!text.includes(claim.query.v), `the verifier shows in ${where}`);
    }
  });

  await t.test('the site webview lands on `next`, signed in, and the window is in front', async () => {
    const landed = await s.site.waitForRequest((r) => r.path === SIGNIN_NEXT && r.seq > claim.seq, { what: 'the page after the claim' });
    assert.equal(landed.signedIn, true, 'the session cookie came with the next page');
    const img = await waitForPage(s, win, 'song2', 'the song page named by next');
    const account = img.pixel(LAYOUT.account.x + LAYOUT.account.w - 6, s.sitePoint(LAYOUT.account)[1]);
    assert.ok(colorNear(account, COLORS.account.signedIn, 6), `the account box shows signed in (${hexColor(account)})`);
    img.save(path.join(shotDir, 'signin-signed-in.png'));
    const st = await x.state(win);
    assert.equal(st.mapped && !st.minimized && st.focused, true, JSON.stringify(st));
    assert.deepEqual(app.stderrMatching(/^\[handoff\] /), [OPENED_LINE, CLAIMING_LINE]);
  });

  await t.test('the same link again finds no sign-in waiting and lands on the failure page', async () => {
    const end = s.browser.records().find((r) => r.kind === 'return-exit');
    const again = s.spawnCorvane([end.link]);
    assert.deepEqual(await again.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, again.tail());
    await app.waitForStderr(NO_SIGNIN_LINE, { timeout: 15_000 });
    await waitForPage(s, win, 'failure', 'the failure page after the replay');
    assert.equal((await appRequests(s, '/login')).length, 1, 'the failure page was loaded');
    assert.equal((await s.site.state()).claims.length, 1, 'no second claim reached the site');
  });

  await t.test('no second start showed a window', () => {
    assert.deepEqual([...spy.ids()], [win]);
  });
  await spy.stop();
  await x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null });
});

test('a cold start with a sign-in link shows the failure page; other command lines show the site root', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN, browserMode: 'record' });
  const code = 'Zz9-_'.repeat(8) + 'abc';
  const cases = [
    { name: 'a sign-in link', args: [`corvane://signin?code=${code}`], first: FAILURE_PATH, marker: 'failure' },
    { name: 'the scheme in upper case', args: [`CORVANE://signin?code=${code}`], first: FAILURE_PATH, marker: 'failure' },
    { name: 'a code of 42 characters', args: [`corvane://signin?code=${code.slice(1)}`], first: '/', marker: 'home' },
    { name: 'the host in upper case', args: [`corvane://SIGNIN?code=${code}`], first: '/', marker: 'home' },
    { name: 'two arguments', args: [`corvane://signin?code=${code}`, 'more'], first: '/', marker: 'home' },
  ];
  for (const c of cases) {
    await t.test(`${c.name}: the first page is ${c.first}`, async () => {
      await s.site.reset();
      const app = s.spawnCorvane(c.args);
      const win = await app.waitForWindow({ timeout: 60_000 });
      await waitForPage(s, win, c.marker, `the ${c.marker} page`);
      const pages = (await s.site.requests()).filter((r) => r.ua.endsWith(` ${WORD}`) && !/^\/(static|audio|brand)\//.test(r.path));
      assert.equal(pages[0]?.url, c.first, `the pages loaded: ${pages.map((r) => r.url).join(', ')}`);
      assert.deepEqual(pages.filter((r) => r.path === CLAIM_PATH), [], 'no claim');
      await s.x.close(win);
      assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
      assert.deepEqual(app.stderrMatching(/^\[handoff\] /), [], 'a cold start logs no handoff line');
    });
  }
  assert.deepEqual(s.browser.opened(), [], 'nothing went to the browser');
});

// The claim that the app starts is never lost to a page hung when the link arrives and reloaded by
// the user: it ends signed in, never on nothing.
test('the claim goes through a hung page reloaded by the user', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN, browserMode: 'record' });
  const step = async (kind, url) => {
    const r = await s.site.request(`/__test/nav/step?kind=${kind}&url=${encodeURIComponent(url)}`, { method: 'POST' });
    assert.equal(r.status, 200, `queue ${kind} ${url}`);
  };
  const fromApp = (r) => r.ua.endsWith(` ${WORD}`);
  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r), { timeout: 60_000, what: 'the hub polling' });

  // Asks for the sign-in, lets the page do `script`, then brings the browser's return link back.
  const signInAround = async (marker, script, after = async () => {}) => {
    await step('await', `${SIGNIN_PATH}?next=${encodeURIComponent(`/?signed=${marker}`)}`);
    const opened = await s.browser.waitForOpen((r) => r.url.includes(`signed%3D${marker}`), { timeout: 20_000, what: `the sign-in ${marker}` });
    await step('run', `fetch('/nav/ready?part=${marker}').finally(() => { ${script} });`);
    await s.site.waitForRequest((r) => r.url === `/nav/ready?part=${marker}` && fromApp(r), { timeout: 20_000, what: `the page's ${marker}` });
    const u = new URL(opened.url);
    const answer = await s.site.request(u.pathname + u.search);
    const back = s.spawnCorvane([answer.headers.location]);
    assert.deepEqual(await back.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, back.tail());
    await after();
    const landed = await s.site.waitForRequest((r) => r.path === '/' && r.query.signed === marker && fromApp(r), { timeout: 30_000, what: `the page after the claim ${marker}` });
    assert.equal(landed.signedIn, true, 'signed in');
    const claims = (await s.site.state()).claims.filter(fromApp);
    assert.equal(claims.at(-1).ok, true, JSON.stringify(claims));
  };

  await t.test('a page hung when the link arrives, reloaded by the user', async () => {
    await signInAround('hung', 'for (;;) {}', async () => {
      await app.waitForStderr(CLAIMING_LINE, { timeout: 15_000 });
      await s.x.key(win, 'ctrl+r');
    });
  });

  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});
