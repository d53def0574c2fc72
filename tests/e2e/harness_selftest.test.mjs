// Self-test of the end-to-end test support: the stand-in site, the fake default browser in a
// temporary XDG home (through xdg-open and GIO), and the X session (Xvfb, openbox, input,
// screenshots, teardown). Needs no corvane binary; a stub stands in for the app's second start.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startSession,
  waitFor,
  run,
  challengeOf,
  colorNear,
  SONGS,
  FAILURE_PATH,
  SIGNIN_NEXT,
} from '../support/harness.mjs';
import { installFakeBrowser, DESKTOP_ID } from '../support/fake_browser/install.mjs';
import { encodePng } from '../support/site/media.mjs';

const verifier = () => crypto.randomBytes(32).toString('base64url');
const CODE = /^corvane:\/\/signin\?code=([A-Za-z0-9_-]{43})$/;

function pngSize(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  assert.equal(buf.toString('latin1', 12, 16), 'IHDR');
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX]/.test(stat);
  } catch {
    return false;
  }
}

test('stand-in site: pages, media, sign-in, claim and the request log', async (t) => {
  const s = await startSession(t, { display: false, fakeBrowser: false, sitePort: 0 });
  const site = s.site;
  const get = (p, headers = {}) => site.get(p, { headers: { 'user-agent': 'SelfTest/1', ...headers } });

  await t.test('home and song pages carry the player bar and the links the tests click', async () => {
    const home = await get('/');
    assert.equal(home.status, 200);
    const html = home.body.toString();
    for (const needle of [
      '<a class="pl-bar__title" id="now-title" href="/song/1">',
      '<button id="play" type="button">',
      'target="_blank"',
      'href="https://example.invalid/elsewhere"',
      `href="/api/auth/discord/login?next=${encodeURIComponent(SIGNIN_NEXT)}">Sign in with Discord</a>`,
      `href="http://localhost:${site.port}/song/1"`,
      '<script src="/static/player.js"></script>',
      'Not signed in',
    ]) {
      assert.ok(html.includes(needle), `home page lacks ${needle}`);
    }
    for (const song of SONGS) {
      const r = await get(`/song/${song.id}`);
      assert.equal(r.status, 200);
      assert.ok(r.body.toString().includes(`href="/song/${song.id}">${song.title}</a>`), `song ${song.id} title link`);
      assert.ok(r.body.toString().includes(`"src":"/audio/${song.id}.wav"`));
    }
    assert.equal((await get('/song/99')).status, 404);
    const js = await get('/static/player.js');
    assert.equal(js.status, 200);
    assert.match(js.headers['content-type'], /javascript/);
  });

  await t.test('brand icons are PNGs of their size; audio is a WAV that answers ranges', async () => {
    for (const [p, size] of [['/brand/icon-512.png', 512], ['/brand/icon-192.png', 192]]) {
      const r = await get(p);
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], 'image/png');
      assert.deepEqual(pngSize(r.body), [size, size]);
    }
    const whole = await get('/audio/1.wav');
    assert.equal(whole.status, 200);
    assert.equal(whole.body.toString('latin1', 0, 4), 'RIFF');
    assert.equal(whole.body.toString('latin1', 8, 12), 'WAVE');
    const rate = whole.body.readUInt32LE(24);
    assert.equal(whole.body.readUInt32LE(40) / (rate * 2), SONGS[0].seconds, 'length in seconds');
    const cases = [
      ['bytes=0-99', 206, `bytes 0-99/${whole.body.length}`, 100],
      ['bytes=-10', 206, `bytes ${whole.body.length - 10}-${whole.body.length - 1}/${whole.body.length}`, 10],
      [`bytes=${whole.body.length}-`, 416, `bytes */${whole.body.length}`, 0],
    ];
    for (const [range, status, contentRange, length] of cases) {
      const r = await get('/audio/1.wav', { range });
      assert.equal(r.status, status, range);
      assert.equal(r.headers['content-range'], contentRange, range);
      assert.equal(r.body.length, length, range);
    }
  });

  await t.test('the sign-in answers with a return link bound to the challenge; claims check it once', async () => {
    const missing = await get('/api/auth/discord/login?next=%2F');
    assert.equal(missing.status, 400, 'no app challenge');

    const login = async (v, next) => {
      const r = await get(`/api/auth/discord/login?next=${encodeURIComponent(next)}&app=${challengeOf(v)}`);
      assert.equal(r.status, 302);
      const m = CODE.exec(r.headers.location);
      assert.ok(m, `return link ${r.headers.location}`);
      return m[1];
    };
    const claim = (code, v, headers) =>
      get(`/api/auth/app/claim?code=${encodeURIComponent(code)}&v=${encodeURIComponent(v)}`, headers);

    const v1 = verifier();
    const code1 = await login(v1, SIGNIN_NEXT);
    const v2 = verifier();
    const code2 = await login(v2, '/');
    const v3 = verifier();
    const code3 = await login(v3, '//evil.example/x');
    const cases = [
      { name: 'the right verifier', code: code1, v: v1, location: SIGNIN_NEXT, ok: true },
      { name: 'the same code again', code: code1, v: v1, location: FAILURE_PATH, reason: 'code already used' },
      { name: 'a verifier of another sign-in', code: code2, v: v1, location: FAILURE_PATH, reason: 'verifier does not match the challenge' },
      { name: 'the right verifier after a wrong try', code: code2, v: v2, location: FAILURE_PATH, reason: 'code already used' },
      { name: 'an unknown code', code: 'A'.repeat(43), v: v1, location: FAILURE_PATH, reason: 'unknown code' },
      { name: 'a malformed verifier', code: code3, v: 'short', location: FAILURE_PATH, reason: 'malformed verifier' },
    ];
    let cookie = null;
    for (const c of cases) {
      const r = await claim(c.code, c.v);
      assert.equal(r.status, 302, c.name);
      assert.equal(r.headers.location, c.location, c.name);
      const last = (await site.state()).claims.at(-1);
      assert.equal(last.ok, !!c.ok, c.name);
      if (c.reason) assert.equal(last.reason, c.reason, c.name);
      if (c.ok) cookie = r.headers['set-cookie'][0].split(';')[0];
    }
    // Another site's path as next lands on the home page.
    const v4 = verifier();
    const code4 = await login(v4, '//evil.example/x');
    assert.equal((await claim(code4, v4)).headers.location, '/');

    assert.ok(cookie, 'the good claim set a cookie');
    const signedIn = await get('/', { cookie });
    assert.ok(signedIn.body.toString().includes('Signed in as Tester'));
    const forged = await get('/', { cookie: `${cookie.split('.')[0]}.AAAA` });
    assert.ok(forged.body.toString().includes('Not signed in'), 'a forged cookie signs nobody in');

    const failure = await get(FAILURE_PATH);
    assert.equal(failure.status, 200);
    assert.ok(failure.body.toString().includes('<span id="signin-error">Sign-in failed: app_failed</span>'));

    const state = await site.state();
    const signin = state.signins.find((x) => x.code === code1);
    assert.deepEqual([signin.next, signin.app, signin.ua], [SIGNIN_NEXT, challengeOf(v1), 'SelfTest/1']);
    assert.equal(state.signins.find((x) => x.app === null).code, null);
  });

  await t.test('every request is logged with method, path, query and user agent; beacons are kept', async () => {
    await site.reset();
    await get('/song/2?x=1&x=2&y=', { 'user-agent': 'Probe/2 CorvaneDesktop/1.0' });
    await site.request('/__test/beacon', {
      method: 'POST',
      body: JSON.stringify({ event: 'playing', song: '2', currentTime: 1.5 }),
      headers: { 'content-type': 'application/json' },
    });
    const entry = await site.waitForRequest((r) => r.path === '/song/2');
    assert.equal(entry.method, 'GET');
    assert.equal(entry.ua, 'Probe/2 CorvaneDesktop/1.0');
    assert.deepEqual(entry.query, { x: '1', y: '' });
    assert.deepEqual(entry.pairs, [['x', '1'], ['x', '2'], ['y', '']]);
    assert.equal(entry.status, 200);
    const beacon = await site.waitForBeacon((b) => b.event === 'playing');
    assert.equal(beacon.currentTime, 1.5);
    const log = fs.readFileSync(path.join(s.dirs.logDir, 'site-requests.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.ok(log.some((r) => r.path === '/song/2' && r.ua === 'Probe/2 CorvaneDesktop/1.0'), 'JSONL log file');
  });
});

test('fake browser registration keeps the other entries of mimeapps.list', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-fb-'));
  try {
    const configHome = path.join(root, 'config');
    const dataHome = path.join(root, 'data');
    fs.mkdirSync(configHome);
    fs.mkdirSync(dataHome);
    fs.writeFileSync(
      path.join(configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/corvane=io.corvane.desktop.desktop\nx-scheme-handler/https=other.desktop\n\n[Removed Associations]\ntext/plain=x.desktop\n',
    );
    installFakeBrowser({ dataHome, configHome, siteOrigin: 'https://localhost:8443' });
    const text = fs.readFileSync(path.join(configHome, 'mimeapps.list'), 'utf8');
    const section = (name) => {
      const m = new RegExp(`\\[${name}\\]\\n([^[]*)`).exec(text);
      return m ? m[1].trim().split('\n') : null;
    };
    assert.deepEqual(section('Default Applications'), [
      'x-scheme-handler/corvane=io.corvane.desktop.desktop',
      `x-scheme-handler/http=${DESKTOP_ID}`,
      `x-scheme-handler/https=${DESKTOP_ID}`,
      `x-scheme-handler/mailto=${DESKTOP_ID}`,
    ]);
    assert.deepEqual(section('Removed Associations'), ['text/plain=x.desktop']);
    assert.equal(section('Added Associations').length, 3);
    assert.match(fs.readFileSync(path.join(dataHome, 'applications', DESKTOP_ID), 'utf8'), /^Exec=\/\S+ %u$/m);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('fake default browser: reached through xdg-open and GIO, finishes the sign-in', async (t) => {
  // A stub in place of the app: it records its arguments and environment and exits with 7, so
  // that the recorded status is seen to be the real one.
  const stubDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-stub-'));
  t.after(() => fs.rmSync(stubDir, { recursive: true, force: true }));
  const stub = path.join(stubDir, 'corvane');
  const stubOut = path.join(stubDir, 'args.txt');
  fs.writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$#" "$1" "$XDG_RUNTIME_DIR" "$DISPLAY" > '${stubOut}'\nexit 7\n`, { mode: 0o755 });

  const s = await startSession(t, { wm: false, sitePort: 0, corvane: stub });
  const open = (tool, url) =>
    tool === 'gio' ? run('gio', ['open', url], { env: s.env }) : run('xdg-open', [url], { env: s.env });

  await t.test('http, https and mailto URLs reach the registered fake browser unchanged', async () => {
    const cases = [
      ['xdg-open', 'https://example.invalid/a?b=1&c=$HOME;`id`'],
      ['xdg-open', 'http://example.invalid/plain'],
      ['xdg-open', 'mailto:listener@example.invalid?subject=Hi%20there'],
      ['gio', 'https://example.invalid/through-gio#frag'],
      ['gio', 'mailto:someone@example.invalid'],
    ];
    for (const [tool, url] of cases) {
      await open(tool, url);
      const rec = await s.browser.waitForOpen((r) => r.url === url, { what: `${url} via ${tool}` });
      assert.equal(rec.via, 'desktop', `${tool} used the desktop entry, not the $BROWSER fallback`);
    }
  });

  await t.test('a sign-in URL of the stand-in site ends in one start of the app with the return link', async () => {
    const v = verifier();
    const url = `${s.site.origin}/api/auth/discord/login?next=%2Fsong%2F2&app=${challengeOf(v)}`;
    await open('xdg-open', url);
    const exit = await s.browser.waitForReturnExit();
    assert.equal(exit.kind, 'return-exit', JSON.stringify(exit));
    assert.equal(exit.status, 7);
    const m = CODE.exec(exit.link);
    assert.ok(m, exit.link);
    const [argc, arg1, runtimeDir, display] = fs.readFileSync(stubOut, 'utf8').split('\n');
    assert.deepEqual([argc, arg1], ['1', exit.link], 'exactly one argument, the link');
    assert.deepEqual([runtimeDir, display], [s.env.XDG_RUNTIME_DIR, s.env.DISPLAY], "the session's environment");
    const answer = s.browser.records().find((r) => r.kind === 'signin-answer');
    assert.equal(answer.status, 302);
    const signin = (await s.site.state()).signins.at(-1);
    assert.match(signin.ua, /^CorvaneTestBrowser\//, 'the browser, not the app, asked the site');
    const claim = await s.site.get(`/api/auth/app/claim?code=${m[1]}&v=${v}`);
    assert.equal(claim.headers.location, '/song/2', 'the code is bound to the challenge of v');
  });
});

test('X session: Xvfb, openbox, windows, input, screenshots and teardown', async (t) => {
  const s = await startSession(t, { site: false, fakeBrowser: false, screen: { width: 1600, height: 900 } });
  const { x } = s;

  const { stdout } = await run('xdotool', ['getdisplaygeometry'], { env: s.env });
  assert.equal(stdout.trim(), '1600 900');

  // A window of known colours: red | green over magenta | cyan, 300 x 200.
  const px = Buffer.alloc(300 * 200 * 3);
  for (let y = 0; y < 200; y++) {
    for (let i = 0; i < 300; i++) {
      const o = (y * 300 + i) * 3;
      px[o] = i < 150 ? 255 : 0;
      px[o + 1] = i < 150 ? 0 : 200;
      px[o + 2] = y < 100 ? 0 : 255;
    }
  }
  const picture = path.join(s.root, 'probe.png');
  fs.writeFileSync(picture, encodePng(300, 200, px, 3));
  // ImageMagick's viewer sets no _NET_WM_PID, so its windows are found by title alone.
  const viewer = s.spawn('display', ['-title', 'Probe', '-geometry', '+200+150', picture], { name: 'display' });
  const win = await x.waitForWindow('^Probe$');

  await t.test('geometry, window-manager state and screenshots', async () => {
    const g = await x.geometry(win);
    assert.deepEqual([g.width, g.height], [300, 200]);
    const st = await x.state(win);
    assert.equal(st.mapped, true);
    assert.equal(st.maximized, false);
    assert.ok(st.frame && st.frame.top > 0, 'openbox put a frame with a title bar around it');
    // The viewer paints after it maps: wait for the last quarter to show.
    await x.waitForColor(win, 290, 190, [0, 200, 255]);
    const img = await x.screenshot({ window: win, file: path.join(s.root, 'probe-shot.png') });
    assert.deepEqual([img.width, img.height], [300, 200]);
    const expect = [[10, 10, [255, 0, 0]], [290, 10, [0, 200, 0]], [10, 190, [255, 0, 255]], [290, 190, [0, 200, 255]]];
    for (const [px_, py, color] of expect) {
      assert.ok(colorNear(img.pixel(px_, py), color), `pixel ${px_},${py}: ${img.pixel(px_, py)}`);
    }
    assert.ok(img.fraction([255, 0, 0], { rect: { x: 0, y: 0, w: 150, h: 100 } }) > 0.99);
    const full = await x.screenshot();
    assert.deepEqual([full.width, full.height], [1600, 900]);
    assert.ok(colorNear(full.pixel(g.x + 10, g.y + 10), [255, 0, 0]), 'the window sits where geometry says');
  });

  await t.test('a click at a point of the window reaches it', async () => {
    // ImageMagick's viewer opens its command widget on a left click.
    await x.click(win, 50, 50);
    await x.waitForWindow('^Commands$', { timeout: 10_000 });
    await x.click(win, 50, 50); // clicking the same point twice must not hang
  });

  await t.test('drag, double-click, move, resize and minimize go through the window manager', async () => {
    const before = await x.geometry(win);
    const st0 = await x.state(win);
    const { top } = st0.frame;
    // Drag the frame's title bar (above the client area) by (+120, +80).
    await x.drag(win, [150, -Math.ceil(top / 2)], [270, 80 - Math.ceil(top / 2)]);
    const moved = await waitFor(async () => {
      const g = await x.geometry(win);
      return g.x === before.x + 120 && g.y === before.y + 80 ? g : null;
    }, { what: 'the window to follow the drag' });
    assert.deepEqual([moved.width, moved.height], [300, 200]);

    await x.doubleClick(win, 150, -Math.ceil(top / 2));
    await waitFor(async () => (await x.state(win)).maximized, { what: 'a title-bar double-click to maximize' });

    await x.doubleClick(win, 150, -Math.ceil(top / 2));
    await waitFor(async () => !(await x.state(win)).maximized, { what: 'a second double-click to restore' });

    await x.move(win, 40, 60);
    await x.resize(win, 420, 260);
    await waitFor(async () => {
      const g = await x.geometry(win);
      return g.width === 420 && g.height === 260 && g.x === 40 + st0.frame.left && g.y === 60 + st0.frame.top;
    }, { what: 'the window to take the requested place and size' });

    await x.minimize(win);
    await waitFor(async () => (await x.state(win)).minimized, { what: 'the window to minimize' });
    await x.activate(win);
    await waitFor(async () => !(await x.state(win)).minimized, { what: 'the window to come back' });
  });

  await t.test('key presses reach the focused window; close asks the window manager to close it', async () => {
    await x.key(win, 'ctrl+q'); // the viewer's quit key
    assert.equal((await viewer.waitForExit({ timeout: 10_000 })).code, 0);
    const second = s.spawn('display', ['-title', 'Second', picture], { name: 'display-2' });
    const win2 = await x.waitForWindow('^Second$');
    await x.close(win2);
    assert.equal((await second.waitForExit({ timeout: 10_000 })).code, 0);
  });

  await t.test('close ends every process of the session, also ones that left its process groups', async () => {
    const escaped = s.spawn('sh', ['-c', 'setsid sleep 600 >/dev/null 2>&1 & echo $!'], { name: 'escape' });
    const grandchild = Number(await escaped.waitForStdout(/^\d+$/));
    assert.ok(alive(grandchild));
    const pids = s.procs.map((p) => p.pid);
    await s.close();
    for (const pid of [...pids, grandchild]) assert.equal(alive(pid), false, `pid ${pid} still runs`);
    assert.equal(fs.existsSync(s.root), false, 'the temporary home is removed');
  });
});

test('waitFor returns the first truthy value and names what it waited for on time-out', async () => {
  let n = 0;
  assert.equal(await waitFor(() => (++n >= 3 ? n : 0), { interval: 1 }), 3);
  await assert.rejects(waitFor(() => false, { timeout: 50, interval: 5, what: 'the moon' }), /waiting for the moon/);
  await assert.rejects(
    waitFor(() => {
      throw new Error('boom');
    }, { timeout: 50, interval: 5 }),
    /last error: boom/,
  );
});
