// The navigation gate of the site webview on the real binary under Xvfb, tried as a hostile page
// would: paths with escapes that the engine's network layer decodes, refused URLs that fail or
// redirect, mailto: and tel:, a frame of another origin asking for a new window, and a frame's own
// link and form, which stay in the frame while the same link at the top level is handed over.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, requireCorvane, waitFor, challengeOf, corvanePath } from '../support/harness.mjs';
import { LINKS_LAYOUT, LINKS_COLORS } from '../support/site/nav_pages.mjs';

const WORD = 'CorvaneDesktop/1.0';
const SIGNIN_PATH = '/api/auth/discord/login';
const B64URL_43 = /^[A-Za-z0-9_-]{43}$/;

const fromApp = (r) => r.ua.endsWith(` ${WORD}`);
const enc = encodeURIComponent;
const redirect = (to) => `/nav/redirect?to=${enc(to)}`;

test('the navigation gate holds against escapes, failing and redirecting refusals, and frames', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: { width: 1600, height: 1000 }, browserMode: 'record' });
  const step = async (kind, url) => {
    const r = await s.site.request(`/__test/nav/step?kind=${kind}&url=${enc(url)}`, { method: 'POST' });
    assert.equal(r.status, 200, `queue ${kind} ${url}`);
  };
  const lastSeq = async () => Math.max(0, ...(await s.site.requests()).map((r) => r.seq));
  // The hub asked for a step after `seq`: it is still the webview's page.
  const hubPolls = async (seq, what) =>
    s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r) && r.seq > seq, { timeout: 20_000, what });
  const opened = (pred, what) => s.browser.waitForOpen(pred, { timeout: 20_000, what });
  const opensOf = (url) => s.browser.opened().filter((r) => r.url === url);
  // Before a case's own open: the once-a-second limit without a gesture, or the reuse of the last
  // sign-in's browser for 5 s.
  const afterLimit = () => s.browser.quietFor(1_200);
  const afterReuse = () => s.browser.quietFor(5_200);
  const signInOpened = async (next) => {
    const open = await opened((r) => new URL(r.url).searchParams.get('next') === next, `the sign-in with next=${next}`);
    const u = new URL(open.url);
    assert.equal(u.origin, s.site.origin);
    assert.equal(u.pathname, SIGNIN_PATH);
    assert.deepEqual([...u.searchParams.keys()], ['next', 'app'], open.url);
    assert.match(u.searchParams.get('app'), B64URL_43);
    return open;
  };
  // The browser side of a sign-in that a page asked for without a press, finished as the user
  // would: the pending sign-in is used up, so that the next one opens a browser again (a pending
  // one already in the browser is not opened again without a press). Its `next` is the hub.
  let ownClaims = 0;
  const finish = async (open) => {
    const u = new URL(open.url);
    const answer = await s.site.request(u.pathname + u.search);
    assert.equal(answer.status, 302, open.url);
    const seq = await lastSeq();
    const back = s.spawnCorvane([answer.headers.location]);
    assert.deepEqual(await back.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, back.tail());
    ownClaims++;
    await s.site.waitForRequest((r) => r.path === '/api/auth/app/claim' && fromApp(r) && r.seq > seq, { timeout: 20_000, what: 'the claim' });
    await hubPolls(await lastSeq(), 'the hub again after the claim');
  };
  const noSignInOrClaimFromApp = async () => {
    const state = await s.site.state();
    assert.deepEqual(state.signins.filter(fromApp), [], 'no sign-in request from the site webview');
    const claims = state.claims.filter(fromApp);
    assert.equal(claims.length, ownClaims, `only the app's own claims came from the site webview: ${JSON.stringify(claims)}`);
    assert.ok(claims.every((c) => c.ok), JSON.stringify(claims));
  };

  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await hubPolls(0, 'the hub polling');

  await t.test('refused without a gesture: the webview stays, the refused URL is handed over once', async () => {
    const port = new URL(s.site.origin).port;
    const cases = [
      { name: 'a host that does not resolve', url: `https://localhost:${port}@nowhere.invalid/unresolved` },
      { name: 'plain http that redirects to the site', url: `${s.site.httpOrigin}/nav/away?to=${enc(`${s.site.origin}/song/1`)}` },
      { name: "plain http that redirects to Discord's web host", url: `${s.site.httpOrigin}/nav/away?to=${enc('https://discord.com/login')}` },
      { name: 'mailto:', url: 'mailto:listener@example.invalid?subject=Gate' },
      // Only the target is refused here: each hop of a main-frame load is judged on its own.
      { name: 'a site page that redirects outside', url: `/nav/away?to=${enc('https://example.invalid/redirected')}`, open: 'https://example.invalid/redirected' },
      { name: 'tel:, which nothing takes', url: 'tel:+15551234', handedOver: false },
    ];
    for (const c of cases) {
      await afterLimit();
      const seq = await lastSeq();
      await step('await', c.url);
      const handed = c.open ?? c.url;
      if (c.handedOver !== false) await opened((r) => r.url === handed, `${c.name} in the fake browser`);
      await hubPolls(await lastSeq(), `the hub still polling after ${c.name}`);
      assert.equal(opensOf(handed).length, c.handedOver === false ? 0 : 1, `${c.name}: ${JSON.stringify(s.browser.opened())}`);
      const after = (await s.site.requests()).filter((r) => r.seq > seq && fromApp(r));
      assert.deepEqual(after.filter((r) => r.scheme === 'http'), [], `${c.name}: nothing requested over plain http`);
    }
  });

  await t.test('escaped sign-in paths go to the default browser with the challenge, never to the network', async () => {
    await afterReuse();
    await step('timer', `/api/auth/discord/%6Cogin?next=${enc('/?esc=timer')}`);
    await finish(await signInOpened('/?esc=timer'));
    await step('await', redirect(`/api/auth/discord/logi%6E?next=${enc('/?esc=302')}`));
    await finish(await signInOpened('/?esc=302'));
    await step('await', `/%61pi/auth/discord/login?next=${enc('/?esc=await')}`);
    await finish(await signInOpened('/?esc=await'));
    await noSignInOrClaimFromApp();
  });

  await t.test("an escaped claim of the page's choosing is never requested, by script or by a hidden frame", async () => {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const code1 = await s.site.mint(challengeOf(verifier));
    const code2 = await s.site.mint(challengeOf(verifier));
    await step('await', `/api/auth/app/%63laim?code=${code1}&v=${verifier}`);
    await step('frame', `/api/auth/app/%63laim?code=${code2}&v=${verifier}`);
    await step('await', `${SIGNIN_PATH}?next=${enc('/?after=claims')}`);
    await finish(await signInOpened('/?after=claims'));
    await noSignInOrClaimFromApp();
    assert.equal(s.browser.opened().some((r) => new URL(r.url).pathname.startsWith('/api/auth/app/')), false, 'a refused claim is not handed over');
  });

  await t.test('no request of any kind from a page reaches the claim or the sign-in path', async () => {
    const since = await lastSeq();
    const verifier = crypto.randomBytes(32).toString('base64url');
    const code = await s.site.mint(challengeOf(verifier));
    const targets = {
      claim: `${s.site.origin}/api/auth/app/claim?code=${code}&v=${verifier}`,
      signin: `${s.site.origin}${SIGNIN_PATH}?next=${enc('/by-request')}`,
    };
    // Each script sends the request its own way, then fetches /nav/ready?part=<name>, which shows
    // that it ran. The frames' scripts send theirs from a sandboxed srcdoc frame and a data: frame.
    const ways = {
      fetch: (u) => `fetch(${JSON.stringify(u)}, { mode: 'no-cors' }).catch(() => {});`,
      image: (u) => `new Image().src = ${JSON.stringify(u)};`,
      script: (u) => `const e = document.createElement('script'); e.src = ${JSON.stringify(u)}; document.body.append(e);`,
      beacon: (u) => `navigator.sendBeacon(${JSON.stringify(u)}, 'x');`,
      worker: (u) => `try { new Worker(${JSON.stringify(u)}); } catch {}`,
      'worker-fetch': (u) =>
        `new Worker(URL.createObjectURL(new Blob([${JSON.stringify(`fetch(${JSON.stringify(u)}, { mode: 'no-cors' })`)}], { type: 'text/javascript' })));`,
      prefetch: (u) => `const l = document.createElement('link'); l.rel = 'prefetch'; l.href = ${JSON.stringify(u)}; document.head.append(l);`,
      'sandboxed-image': (u) =>
        `const f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; f.srcdoc = ${JSON.stringify(`<img src="${u}">`)}; document.body.append(f);`,
      'data-fetch': (u) =>
        `const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(${JSON.stringify(`<script>fetch(${JSON.stringify(u)}, { mode: 'no-cors' })</` + 'script>')}); document.body.append(f);`,
    };
    for (const [target, url] of Object.entries(targets)) {
      for (const [way, script] of Object.entries(ways)) {
        const part = `${target}-${way}`;
        await step('run', `${script(url)} fetch('/nav/ready?part=${part}', { cache: 'no-store' });`);
        await s.site.waitForRequest((r) => r.url === `/nav/ready?part=${part}` && fromApp(r), { timeout: 20_000, what: `the ${part} script` });
      }
    }
    // The frames and the worker have had their time once the hub has taken one more step.
    await hubPolls(await lastSeq(), 'the hub polling after the requests');
    await noSignInOrClaimFromApp();
    const reached = (await s.site.requests()).filter((r) => r.seq > since && fromApp(r) && (r.path === SIGNIN_PATH || r.path === '/api/auth/app/claim'));
    assert.deepEqual(reached, [], 'no request of the site webview reached either path');
    assert.equal(s.browser.opened().some((r) => r.url.includes('/by-request')), false, 'a request is not a navigation: nothing opened');
  });

  await t.test("a frame of another origin asking for a data: window does not replace the site page", async () => {
    await step('foreign-open', 'data:text/html,<title>replaced</title><p>replaced');
    await step('await', `${SIGNIN_PATH}?next=${enc('/?after=foreign-open')}`);
    await finish(await signInOpened('/?after=foreign-open'));
  });

  await t.test("a frame's link and a frame's form load in the frame; the same link at the top goes out", async () => {
    const outside = `https://127.0.0.1:${new URL(s.site.origin).port}/outside`;
    const link = `${outside}?via=link`;
    const form = `${outside}?via=form`;
    const ipConnections = async () => (await s.site.state()).tls.filter((c) => c.servername === '127.0.0.1').length;
    const signin = `/api/auth/discord/%6Cogin?next=${enc('/esc/click')}`;
    await step('await', `/nav/links?to=${enc(link)}&form=${enc(form)}&signin=${enc(signin)}`);
    for (const part of ['page', 'frame', 'form']) {
      await s.site.waitForRequest((r) => r.url === `/nav/ready?part=${part}` && fromApp(r), { timeout: 20_000, what: `the links page's ${part}` });
    }
    // The outside host is an IP address whose certificate the webview does not trust: a load in the
    // frame shows at the site as a TLS connection for that address, and goes no further.
    await waitFor(async () => (await ipConnections()) >= 1, { timeout: 20_000, what: "the frame's form posted from the frame" });
    const before = await ipConnections();
    await s.x.waitForColor(win, ...s.sitePoint(LINKS_LAYOUT.frame), LINKS_COLORS.frame, { timeout: 20_000, what: 'the link in the frame' });
    await s.x.click(win, ...s.sitePoint(LINKS_LAYOUT.frame));
    await waitFor(async () => (await ipConnections()) > before, { timeout: 20_000, what: "the frame's link loaded in the frame" });

    await afterReuse();
    await s.x.click(win, ...s.sitePoint(LINKS_LAYOUT.signin));
    await signInOpened('/esc/click');
    await s.x.click(win, ...s.sitePoint(LINKS_LAYOUT.top));
    await opened((r) => r.url === link, 'the top-level link in the fake browser');
    assert.equal(opensOf(link).length, 1, JSON.stringify(s.browser.opened()));
    assert.equal(opensOf(form).length, 0, JSON.stringify(s.browser.opened()));
    await noSignInOrClaimFromApp();
  });

  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});

// The web-process gate counts only once its process has said that it runs: a library that the
// engine cannot load (here an empty file where the installed program looks for it) leaves every
// navigation to the UI process, judged as a top-level one.
test('with the web-process gate not running, a script navigation to a refused host goes to the browser', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: { width: 1600, height: 1000 }, browserMode: 'record' });
  const install = path.join(s.root, 'install');
  const bin = path.join(install, 'bin', 'corvane');
  fs.mkdirSync(path.dirname(bin), { recursive: true });
  fs.copyFileSync(corvanePath(), bin);
  fs.chmodSync(bin, 0o755);
  const extensions = path.join(install, 'lib', 'corvane', 'web-extensions');
  fs.mkdirSync(extensions, { recursive: true });
  fs.writeFileSync(path.join(extensions, 'libcorvane_web_extension.so'), '');

  assert.equal((await s.site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const app = s.spawnCorvane([], { bin });
  const win = await app.waitForWindow({ timeout: 60_000 });
  await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r), { timeout: 20_000, what: 'the hub polling' });
  const refused = `https://127.0.0.1:${new URL(s.site.origin).port}/outside?gate=absent`;
  const ipConnections = async () => (await s.site.state()).tls.filter((c) => c.servername === '127.0.0.1').length;
  assert.equal((await s.site.request(`/__test/nav/step?kind=await&url=${enc(refused)}`, { method: 'POST' })).status, 200);
  await s.browser.waitForOpen((r) => r.url === refused, { timeout: 20_000, what: 'the refused host in the fake browser' });
  const seq = Math.max(0, ...(await s.site.requests()).map((r) => r.seq));
  await s.site.waitForRequest((r) => r.path === '/nav/step' && fromApp(r) && r.seq > seq, { timeout: 20_000, what: 'the hub still polling' });
  assert.equal(await ipConnections(), 0, 'the webview never connected to the refused host');
  assert.equal(app.stderrMatching(/navigation gate is not running/).length, 1, app.tail());
  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
});
