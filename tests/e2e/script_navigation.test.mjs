// Navigations that the site starts from script, with no user gesture, on the real binary under
// Xvfb: the sign-in path is never requested from the site webview and goes to the default browser
// with its challenge, however the navigation gets there (a timer, after an await, a 302, a chain
// of 302s, a frame); a claim URL that nobody expects is never requested; window.open after an
// await opens an outside URL in the default browser and loads a site URL in place.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSession, requireCorvane } from '../support/harness.mjs';

const WORD = 'CorvaneDesktop/1.0';
const SIGNIN_PATH = '/api/auth/discord/login';
const CLAIM_PATH = '/api/auth/app/claim';
const B64URL_43 = /^[A-Za-z0-9_-]{43}$/;

const fromApp = (r) => r.ua.endsWith(` ${WORD}`);
const signIn = (next) => `${SIGNIN_PATH}?next=${encodeURIComponent(next)}`;
const redirect = (to) => `/nav/redirect?to=${encodeURIComponent(to)}`;

test('script navigations of the site pass the sign-in gate and the link policy', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: { width: 1600, height: 1000 }, browserMode: 'record' });
  const step = async (kind, url) => {
    const r = await s.site.request(`/__test/nav/step?kind=${kind}&url=${encodeURIComponent(url)}`, { method: 'POST' });
    assert.equal(r.status, 200, `queue ${kind} ${url}`);
  };
  const appRequests = async (p) => (await s.site.requests()).filter((r) => r.path === p && fromApp(r));
  const opened = (pred) => s.browser.waitForOpen(pred, { timeout: 20_000 });
  // A pending sign-in already in the browser is not opened again without a press: each case's
  // sign-in is finished, as the user would in the browser, and lands on the hub again, so that the
  // next case starts a new one.
  const finish = async (open) => {
    const u = new URL(open.url);
    const answer = await s.site.request(u.pathname + u.search);
    assert.equal(answer.status, 302, open.url);
    const before = Math.max(0, ...(await s.site.requests()).map((r) => r.seq));
    const back = s.spawnCorvane([answer.headers.location]);
    assert.deepEqual(await back.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, back.tail());
    await s.site.waitForRequest((r) => r.path === CLAIM_PATH && fromApp(r) && r.seq > before, { timeout: 20_000, what: 'the claim' });
    await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r) && r.seq > before, { timeout: 20_000, what: 'the hub again' });
  };

  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const app = s.spawnCorvane();
  await app.waitForWindow({ timeout: 60_000 });
  await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r), { timeout: 60_000, what: 'the hub polling' });

  // Unexpected claims first: if one got through, the hub would be gone and the sign-in case after
  // it would never reach the browser.
  await t.test('a claim URL that is not the expected one is never requested', async () => {
    await step('await', `${CLAIM_PATH}?code=${'a'.repeat(43)}&v=${'b'.repeat(43)}`);
    await step('await', redirect(`${CLAIM_PATH}?code=${'c'.repeat(43)}&v=${'d'.repeat(43)}`));
    await step('await', signIn('/?after=claims'));
    const open = await opened((r) => new URL(r.url).searchParams.get('next') === '/?after=claims');
    assert.deepEqual(await appRequests(CLAIM_PATH), [], 'no claim request from the site webview');
    await finish(open);
  });

  const cases = [
    { name: 'a navigation from a timer', kind: 'timer', url: (n) => signIn(n) },
    { name: 'a navigation after an await', kind: 'await', url: (n) => signIn(n) },
    { name: 'a 302 to the sign-in path', kind: 'await', url: (n) => redirect(signIn(n)) },
    { name: 'a chain of 302s to the sign-in path', kind: 'await', url: (n) => redirect(redirect(signIn(n))) },
    { name: 'a frame loading the sign-in path', kind: 'frame', url: (n) => signIn(n) },
  ];
  for (const [i, c] of cases.entries()) {
    await t.test(`${c.name} goes to the default browser and never to the network`, async () => {
      const next = `/?case=${i}`;
      await step(c.kind, c.url(next));
      const open = await opened((r) => new URL(r.url).searchParams.get('next') === next);
      const u = new URL(open.url);
      assert.equal(u.origin, s.site.origin);
      assert.equal(u.pathname, SIGNIN_PATH);
      assert.deepEqual([...u.searchParams.keys()], ['next', 'app'], open.url);
      assert.match(u.searchParams.get('app'), B64URL_43);
      assert.deepEqual(await appRequests(SIGNIN_PATH), [], 'the site webview never requested the sign-in path');
      await finish(open);
    });
  }

  await t.test('window.open after an await: an outside URL goes to the default browser', async () => {
    const outside = 'https://example.invalid/opened-after-await';
    await step('open', outside);
    const open = await opened((r) => r.url === outside);
    assert.equal(open.via, 'desktop');
  });

  await t.test('window.open after an await: a site URL loads in place', async () => {
    await step('open', '/nav/hub?landed');
    const landed = await s.site.waitForRequest((r) => r.url === '/nav/hub?landed' && fromApp(r), {
      timeout: 20_000,
      what: 'the site URL loaded in the site webview',
    });
    assert.equal(landed.method, 'GET');
    // The hub reloaded in place keeps polling: the webview did not go to a window of its own.
    await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r) && r.seq > landed.seq, {
      timeout: 20_000,
      what: 'the landed hub polling',
    });
    assert.equal(s.browser.opened().some((r) => r.url.includes('landed')), false, 'not sent to the browser');
  });

  await t.test('every interception logged its line and showed no window of its own', async () => {
    const lines = app.stderrMatching(/^\[handoff\] Discord/);
    assert.equal(lines.length, 1 + cases.length, lines.join('\n'));
    assert.ok(lines.every((l) => l === '[handoff] Discord sign-in opened in the browser'), lines.join('\n'));
  });

  const win = await app.waitForWindow();
  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});
