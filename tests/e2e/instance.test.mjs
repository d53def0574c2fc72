// Single instance, the corvane:// scheme and the window-state file on the real binary under Xvfb.
// A second start hands its command line to the running copy over the private socket in
// $XDG_RUNTIME_DIR and exits with status 0 without a window; the running copy takes a sign-in
// link from it and comes forward; one that comes while the running copy is ending waits for it to
// end and starts in its place. A second start that finds the lock held but nobody answering
// gives up with status 0. Every first start writes the desktop entry and makes it the default
// handler of corvane://, and the system then starts the app through it. The window's size,
// position and maximized state come back on the next start.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startSession,
  requireCorvane,
  waitFor,
  run,
  corvanePath,
  BUILD_DIR,
  BAR_HEIGHT,
  LAYOUT,
  COLORS,
  FAILURE_PATH,
  SCREEN,
  WINDOW_SIZE as SIZE,
  CENTRED,
} from '../support/harness.mjs';

const IDENTIFIER = 'io.corvane.desktop';
// A run from the build tree registers a handler that no menu lists, under a name of its own.
const DESKTOP_ID = `${IDENTIFIER}-handler.desktop`;
const LOCK_NAME = `${IDENTIFIER}-sim`;
const SOCKET_NAME = `${IDENTIFIER}-sic`;
const MEMBERS = ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen'];
const WORD = 'CorvaneDesktop/1.0';
// A sign-in link whose code has the valid form; no copy ever has a sign-in waiting for it here.
const SIGNIN_LINK = `corvane://signin?code=${'Abc-_123'.repeat(5)}xyz`;
const NO_SIGNIN_LINE = '[handoff] sign-in link received; no sign-in waiting';
// The maximize / restore caption button: the second of the three 46 px buttons from the right.
const maximizeButton = (width) => [width - 46 * 2 + 23, 18];

const shotDir = path.join(BUILD_DIR, 'e2e-screenshots');

// Every client window the window manager lists while the spy runs (xprop -spy on the root's
// _NET_CLIENT_LIST), as numbers: a second copy that mapped a window, even briefly, shows here.
function spyClientList(s) {
  const p = s.spawn('xprop', ['-root', '-spy', '_NET_CLIENT_LIST'], { name: 'client-list-spy' });
  const ids = () => new Set(p.stdoutLines.flatMap((l) => (l.match(/0x[0-9a-f]+/gi) || []).map(Number)));
  return { ids, ready: () => waitFor(() => p.stdoutLines.length > 0, { what: 'the client-list spy' }), stop: () => p.stop() };
}

const handoffLines = (app) => app.stderrMatching(/^\[handoff\] /);
// Page loads only: no test endpoints and none of the pages' scripts, audio and images.
const pageRequests = async (s) =>
  (await s.site.requests()).filter((r) => !/^\/(__test|static|audio|brand)\/|^\/favicon\.ico$/.test(r.path));

async function waitForMarker(s, win, marker, what) {
  return s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker[marker], { timeout: 30_000, what });
}

// Waits until the window manager shows the window mapped, not minimized and focused.
async function waitForForward(x, win, what) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await x.state(win);
      return last.mapped && !last.minimized && last.focused ? last : null;
    }, { timeout: 15_000, interval: 100, what });
  } catch (e) {
    e.message += ` (last state ${JSON.stringify(last)})`;
    throw e;
  }
}

async function minimize(x, win) {
  await x.minimize(win);
  await waitFor(async () => (await x.state(win)).minimized, { timeout: 15_000, what: 'the window to minimize' });
}

test('a second start hands its command line to the running copy, which comes forward; it exits with status 0 and no window', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  fs.mkdirSync(shotDir, { recursive: true });
  const first = s.spawnCorvane();
  const win = await first.waitForWindow({ timeout: 60_000 });
  await waitForMarker(s, win, 'home', 'the home page at start');
  const spy = spyClientList(s);
  await spy.ready();
  const entryFile = path.join(s.dirs.dataHome, 'applications', DESKTOP_ID);
  const entryInode = fs.statSync(entryFile).ino;
  const stateFile = path.join(s.dirs.configHome, IDENTIFIER, '.window-state.json');
  const pagesBefore = (await pageRequests(s)).length;

  const secondStart = async (args) => {
    const second = s.spawnCorvane(args);
    const exit = await second.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, `second start ${JSON.stringify(args)}\n${second.tail()}`);
    assert.deepEqual(second.stderrMatching(/^\[(app|handoff)\] /), [], 'the second start logs nothing of its own');
    return second;
  };

  // A link is forwarded only for exactly one argument that is a URL of the scheme corvane.
  const noLink = [
    { name: 'no argument', args: [] },
    { name: 'two arguments', args: [SIGNIN_LINK, SIGNIN_LINK] },
    { name: 'a URL of another scheme', args: ['https://localhost:8443/login?signin_error=app_failed'] },
    { name: 'an argument that is no URL', args: ['signin?code=x'] },
  ];
  for (const c of noLink) {
    await t.test(`${c.name}: the running copy comes forward and takes no link`, async () => {
      await minimize(x, win);
      await secondStart(c.args);
      await waitForForward(x, win, `the first window to come forward after a second start with ${c.name}`);
      assert.deepEqual(handoffLines(first), [], 'no link reached the handoff');
    });
  }

  await t.test('a sign-in link: the running copy logs it, loads the failure page and comes forward', async () => {
    await minimize(x, win);
    await secondStart([SIGNIN_LINK]);
    await first.waitForStderr(NO_SIGNIN_LINE, { timeout: 15_000 });
    await waitForForward(x, win, 'the first window to come forward after the sign-in link');
    const img = await waitForMarker(s, win, 'failure', 'the failure page in the first window');
    img.save(path.join(shotDir, 'instance-handed-over.png'));
    assert.deepEqual(handoffLines(first), [NO_SIGNIN_LINE], 'one link, one line');
    const failures = (await pageRequests(s)).filter((r) => r.url === FAILURE_PATH);
    assert.equal(failures.length, 1, 'the failure page was loaded once');
    assert.ok(failures[0].ua.endsWith(` ${WORD}`), `loaded by the app's site webview (${failures[0].ua})`);
  });

  await t.test('the second starts showed no window, loaded no page and wrote no file of the first copy', async () => {
    assert.deepEqual([...spy.ids()], [win], 'the only client window ever listed is the first copy\'s');
    const pages = await pageRequests(s);
    assert.deepEqual(pages.slice(pagesBefore).map((r) => r.url), [FAILURE_PATH], 'no page but the failure page after the start');
    assert.equal(fs.statSync(entryFile).ino, entryInode, 'the desktop entry was not rewritten');
    assert.equal(fs.existsSync(stateFile), false, 'no window-state file before the first copy exits');
  });

  await spy.stop();
  await x.close(win);
  assert.deepEqual(await first.waitForExit({ timeout: 30_000 }), { code: 0, signal: null });
});

test('a second start without a display hands its link over and exits 0; a first start without one fails with 101', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const headless = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
  const first = s.spawnCorvane();
  const win = await first.waitForWindow({ timeout: 60_000 });
  await waitForMarker(s, win, 'home', 'the home page at start');

  await t.test('the second start hands over before it needs a display', async () => {
    const second = s.spawnCorvane([SIGNIN_LINK], { env: headless });
    const exit = await second.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, second.tail());
    await first.waitForStderr(NO_SIGNIN_LINE, { timeout: 15_000 });
    await waitForMarker(s, win, 'failure', 'the page the link leads to in the first window');
  });

  await closeAndWait(s, first, win);

  await t.test('with no copy running, a start without a display reports it and ends with 101', async () => {
    const alone = s.spawnCorvane([], { env: headless });
    const exit = await alone.waitForExit({ timeout: 30_000 });
    assert.deepEqual(exit, { code: 101, signal: null }, alone.tail());
    assert.ok(alone.stderrLines.some((l) => l.startsWith("Corvane couldn't start: ")), alone.tail());
  });
});

async function closeAndWait(s, app, win) {
  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
}

test('a second start with a link while the running copy is being closed: the link is always acted on', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const failures = async () => (await pageRequests(s)).filter((r) => r.url === FAILURE_PATH).length;
  // From before the second start reaches its hand-over to well after it.
  for (const delay of [0, 20, 40, 60, 80, 100, 120, 140, 160, 200, 250, 300]) {
    await t.test(`closed ${delay} ms after the second start`, async () => {
      const first = s.spawnCorvane();
      const win = await first.waitForWindow({ timeout: 60_000 });
      await waitForMarker(s, win, 'home', 'the home page');
      const before = await failures();
      const second = s.spawnCorvane([SIGNIN_LINK]);
      await new Promise((resolve) => setTimeout(resolve, delay));
      await s.x.close(win);
      assert.deepEqual(await first.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, first.tail());
      // Claimed by the first copy (which has no sign-in waiting: the failure page), or the
      // failure page of the second, which became the running copy once the first had gone.
      // NOTE: a link that the first copy took just before the close is acted on there (its line
      // is logged and the failure page asked for), but the close may end the page's load before
      // its request leaves; that counts as acted on by the first.
      const took = () => handoffLines(first).length === 1;
      await waitFor(async () => (await failures()) > before || took(), { timeout: 20_000, what: `the link acted on\n--- first\n${first.tail()}\n--- second\n${second.tail()}` });
      assert.ok((await failures()) <= before + 1, 'acted on once');
      if (!took()) assert.equal(await failures(), before + 1, 'the failure page of the second');
      if (!took()) {
        const next = await second.waitForWindow({ timeout: 60_000 });
        await s.x.close(next);
      }
      assert.deepEqual(await second.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, second.tail());
    });
  }
});

test('a second start that finds the lock held but no copy answering gives up with status 0', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN, site: false, fakeBrowser: false });
  const lockFile = path.join(s.dirs.runtimeDir, LOCK_NAME);
  const socketFile = path.join(s.dirs.runtimeDir, SOCKET_NAME);
  // The lock is the one the app takes (flock(2), exclusive) on the file it names; a copy that
  // hangs while holding it is played by flock(1) running sleep.
  const holder = s.spawn('flock', ['--exclusive', lockFile, 'sleep', '3600'], { name: 'lock-holder' });
  await waitFor(async () => {
    try {
      await run('flock', ['--nonblock', lockFile, 'true'], { env: s.env });
      return false;
    } catch (e) {
      if (!holder.running) throw new Error(`flock exited: ${holder.tail()}`);
      return e.code === 1;
    }
  }, { timeout: 10_000, what: 'the lock to be held' });
  const spy = spyClientList(s);
  await spy.ready();
  const bin = corvanePath();
  const cwd = s.dirs.home;

  await t.test('nobody listens: it keeps looking for as long as a copy\'s end may take, then exits 0 without a window', async () => {
    assert.equal(fs.existsSync(socketFile), false);
    const began = Date.now();
    const second = s.spawnCorvane([SIGNIN_LINK]);
    const exit = await second.waitForExit({ timeout: 30_000 });
    const took = Date.now() - began;
    assert.deepEqual(exit, { code: 0, signal: null }, second.tail());
    // Tries 25 ms apart for twice the end's bound (5 s): a copy that has begun to end takes no
    // hand-over and holds the lock until it is gone, and is waited for.
    assert.ok(took >= 9_500, `it looked for the first copy for ${took} ms`);
  });

  await t.test('a listener that takes the message and never answers: still status 0, and the message is form 1543', async () => {
    // A stand-in that listens where the first copy would, records what arrives and never answers.
    const script = `
      const net = require('node:net');
      const fs = require('node:fs');
      const [socketPath] = process.argv.slice(1);
      const server = net.createServer((c) => {
        const parts = [];
        c.on('data', (d) => {
          parts.push(d);
          process.stdout.write(JSON.stringify({ bytes: Buffer.concat(parts).toString('base64') }) + '\\n');
        });
      });
      server.listen(socketPath, () => {
        fs.chmodSync(socketPath, 0o600);
        process.stdout.write('{"listening":true}\\n');
      });`;
    const silent = s.spawn(process.execPath, ['-e', script, socketFile], { name: 'silent-listener' });
    await silent.waitForStdout('"listening":true');
    const second = s.spawnCorvane([SIGNIN_LINK]);
    const exit = await second.waitForExit({ timeout: 60_000 });
    assert.deepEqual(exit, { code: 0, signal: null }, second.tail());
    const last = silent.stdoutLines.filter((l) => l.includes('"bytes"')).at(-1);
    assert.ok(last, 'the second start sent its message');
    const frame = Buffer.from(JSON.parse(last).bytes, 'base64');
    // dwData (8 bytes) and the payload length (4 bytes), little-endian, then the payload: the
    // working directory, then NUL and each argument, the program path first; no final NUL.
    const payload = Buffer.from([cwd, bin, SIGNIN_LINK].join('\0'), 'utf8');
    assert.equal(frame.readBigUInt64LE(0), 1543n, 'dwData');
    assert.equal(frame.readUInt32LE(8), payload.length, 'payload length');
    assert.deepEqual(frame.subarray(12), payload, 'payload');
    await silent.stop();
  });

  await t.test('no window was shown and no file of a first copy written', () => {
    assert.deepEqual([...spy.ids()], [], 'no client window was ever listed');
    assert.equal(fs.existsSync(path.join(s.dirs.dataHome, 'applications', DESKTOP_ID)), false, 'no desktop entry');
    assert.equal(fs.existsSync(path.join(s.dirs.configHome, IDENTIFIER)), false, 'no window-state folder');
  });
  await spy.stop();
  await holder.stop();
});

// The value of a key in one group of a desktop entry or mimeapps.list text.
function groupValue(text, group, key) {
  let inGroup = false;
  for (const line of text.split('\n')) {
    const t = line.trim();
    if (/^\[.*\]$/.test(t)) inGroup = t === `[${group}]`;
    else if (inGroup && t.startsWith(`${key}=`)) return t.slice(key.length + 1);
  }
  return undefined;
}

test('every start registers corvane:// for the user, and the system starts the app through it', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  const entryFile = path.join(s.dirs.dataHome, 'applications', DESKTOP_ID);
  const mimeapps = path.join(s.dirs.configHome, 'mimeapps.list');
  const browserDefault = groupValue(fs.readFileSync(mimeapps, 'utf8'), 'Default Applications', 'x-scheme-handler/https');
  assert.ok(browserDefault, 'the fake browser is the https default before the start');
  assert.equal(fs.existsSync(entryFile), false, 'no desktop entry before the first start');

  const first = s.spawnCorvane();
  const win = await first.waitForWindow({ timeout: 60_000 });
  await waitForMarker(s, win, 'home', 'the home page at start');

  await t.test('the desktop entry names the executable with %u and handles x-scheme-handler/corvane', async () => {
    const entry = await waitFor(() => fs.existsSync(entryFile) && fs.readFileSync(entryFile, 'utf8'), { what: 'the desktop entry' });
    const exe = fs.realpathSync(corvanePath());
    const exec = groupValue(entry, 'Desktop Entry', 'Exec');
    // The path as one argument (in desktop-entry quoting when it needs quotes), then the field
    // code of one URL.
    const m = /^(?:"((?:[^"\\]|\\\\.)*)"|([^\s"]+)) %u$/.exec(exec ?? '');
    assert.ok(m, `Exec=${exec}`);
    const unquoted = (m[1] ?? m[2]).replace(/\\\\(.)/g, '$1').replace(/%%/g, '%');
    assert.equal(unquoted, exe, 'Exec names the running executable');
    assert.equal(groupValue(entry, 'Desktop Entry', 'Type'), 'Application');
    const types = (groupValue(entry, 'Desktop Entry', 'MimeType') ?? '').split(';').filter(Boolean);
    assert.ok(types.includes('x-scheme-handler/corvane'), `MimeType ${types.join(';')}`);
    // Its icon, where the desktop's icon theme looks for it: the window's icon as a PNG.
    assert.equal(groupValue(entry, 'Desktop Entry', 'Icon'), IDENTIFIER);
    const icon = fs.readFileSync(path.join(s.dirs.dataHome, 'icons', 'hicolor', '128x128', 'apps', `${IDENTIFIER}.png`));
    assert.equal(icon.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [128, 128], 'a 128 x 128 image');
  });

  await t.test('mimeapps.list makes it the default and keeps the other defaults', () => {
    const text = fs.readFileSync(mimeapps, 'utf8');
    assert.equal(groupValue(text, 'Default Applications', 'x-scheme-handler/corvane'), DESKTOP_ID, text);
    assert.equal(groupValue(text, 'Default Applications', 'x-scheme-handler/https'), browserDefault, 'the browser default stays');
  });

  await t.test('GIO finds it as the default, and `gio open` of a sign-in link reaches the running copy', async () => {
    const { stdout } = await run('gio', ['mime', 'x-scheme-handler/corvane'], { env: s.env });
    assert.match(stdout, new RegExp(`Default application for .x-scheme-handler/corvane.: ${DESKTOP_ID.replace(/\./g, '\\.')}`), stdout);
    await minimize(x, win);
    await run('gio', ['open', SIGNIN_LINK], { env: s.env });
    await first.waitForStderr(NO_SIGNIN_LINE, { timeout: 30_000 });
    await waitForMarker(s, win, 'failure', 'the failure page after gio open');
    await waitForForward(x, win, 'the window to come forward after gio open');
  });

  await t.test('the entry is written again at the next start', async () => {
    fs.writeFileSync(entryFile, '[Desktop Entry]\nType=Application\nName=Stale\nExec=/nonexistent %u\n');
    await x.close(win);
    assert.deepEqual(await first.waitForExit({ timeout: 30_000 }), { code: 0, signal: null });
    const again = s.spawnCorvane();
    const win2 = await again.waitForWindow({ timeout: 60_000 });
    await waitFor(() => groupValue(fs.readFileSync(entryFile, 'utf8'), 'Desktop Entry', 'Exec') !== '/nonexistent %u', {
      what: 'the entry to be rewritten',
    });
    assert.match(groupValue(fs.readFileSync(entryFile, 'utf8'), 'Desktop Entry', 'Exec'), / %u$/);
    await x.close(win2);
    assert.deepEqual(await again.waitForExit({ timeout: 30_000 }), { code: 0, signal: null });
  });
});

// ---------------------------------------------------------------------------------------------
// Window state

const readState = (file) => {
  const text = fs.readFileSync(file, 'utf8');
  return { text, parsed: JSON.parse(text) };
};

// The file's form: one object of entries, each with the ten members in order; two-space
// indentation, ": " between key and value, no newline at the end (what JSON.stringify writes).
function checkFormat({ text, parsed }) {
  assert.equal(text, JSON.stringify(parsed, null, 2), `the file's text:\n${text}`);
  for (const [label, entry] of Object.entries(parsed)) assert.deepEqual(Object.keys(entry), MEMBERS, `members of ${label}`);
}

async function waitForMaximized(x, win, maximized, what) {
  return waitFor(async () => {
    const [st, g] = await Promise.all([x.state(win), x.geometry(win)]);
    return st.maximized === maximized ? { st, g } : null;
  }, { timeout: 15_000, interval: 100, what });
}

// Clicks the title bar's maximize / restore button until the window is (or is no longer)
// maximized: the first click may land before the bar's page has loaded.
async function clickCaptionUntil(x, win, width, maximized) {
  await waitFor(async () => {
    await x.click(win, ...maximizeButton(width));
    await x.moveTo(win, 500, BAR_HEIGHT + 400);
    try {
      await waitFor(async () => (await x.state(win)).maximized === maximized, { timeout: 3000, interval: 100 });
      return true;
    } catch {
      return false;
    }
  }, { timeout: 60_000, interval: 0, what: `the caption button to ${maximized ? 'maximize' : 'restore'} the window` });
}

test('the window comes back where it was, at its size, and maximized when it was', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const { x } = s;
  const stateFile = path.join(s.dirs.configHome, IDENTIFIER, '.window-state.json');
  const start = async () => {
    const app = s.spawnCorvane();
    const win = await app.waitForWindow({ timeout: 60_000 });
    return { app, win };
  };
  const close = async ({ app, win }) => {
    await x.close(win);
    assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  };
  const MOVED = { x: 100, y: 80 };
  const RESIZED = { width: 1000, height: 700 };
  let saved = null;

  await t.test('first run: no file, the built-in size centred; moved and resized, then closed, the file holds it', async () => {
    assert.equal(fs.existsSync(stateFile), false);
    const run1 = await start();
    await x.waitForGeometry(run1.win, { ...CENTRED, ...SIZE }, 'the built-in size, centred');
    await x.move(run1.win, MOVED.x, MOVED.y);
    await x.waitForGeometry(run1.win, MOVED, 'the move');
    await x.resize(run1.win, RESIZED.width, RESIZED.height);
    await x.waitForGeometry(run1.win, { ...MOVED, ...RESIZED }, 'the resize');
    await close(run1);
    saved = readState(stateFile);
    checkFormat(saved);
    assert.deepEqual(Object.keys(saved.parsed), ['main']);
    const { prev_x: px, prev_y: py, ...main } = saved.parsed.main;
    assert.deepEqual(main, { ...RESIZED, ...MOVED, maximized: false, visible: true, decorated: true, fullscreen: false });
    assert.ok(Number.isInteger(px) && Number.isInteger(py), 'prev_x and prev_y are integers');
  });

  await t.test('second run: back at the same place and size; minimizing and restoring changes nothing; maximized, then closed', async () => {
    const run2 = await start();
    await x.waitForGeometry(run2.win, { ...MOVED, ...RESIZED }, 'the saved place and size');
    assert.equal((await x.state(run2.win)).maximized, false);
    await minimize(x, run2.win);
    await x.activate(run2.win);
    await x.waitForGeometry(run2.win, { ...MOVED, ...RESIZED }, 'the same place and size after minimize and restore');
    await clickCaptionUntil(x, run2.win, RESIZED.width, true);
    await x.waitForGeometry(run2.win, { x: 0, y: 0, ...SCREEN }, 'the maximized window to fill the screen');
    await close(run2);
    saved = readState(stateFile);
    checkFormat(saved);
    const m = saved.parsed.main;
    assert.equal(m.maximized, true, JSON.stringify(m));
    assert.deepEqual({ width: m.width, height: m.height }, RESIZED, 'resizes while maximized are not kept');
    assert.deepEqual({ x: m.prev_x, y: m.prev_y }, MOVED, 'prev_x/prev_y hold the place before maximizing');
  });

  await t.test('third run: it opens maximized and restores to the place and size before', async () => {
    const run3 = await start();
    const { g } = await waitForMaximized(x, run3.win, true, 'the window to open maximized');
    assert.deepEqual([g.width, g.height], [SCREEN.width, SCREEN.height]);
    await clickCaptionUntil(x, run3.win, SCREEN.width, false);
    await x.waitForGeometry(run3.win, { ...MOVED, ...RESIZED }, 'the place and size before maximizing');

    // A killed process writes nothing: the move below is lost.
    const before = fs.readFileSync(stateFile, 'utf8');
    await x.move(run3.win, 300, 200);
    await x.waitForGeometry(run3.win, { x: 300, y: 200 }, 'the move before the kill');
    run3.app.signal('SIGKILL');
    await run3.app.waitForExit();
    assert.equal(fs.readFileSync(stateFile, 'utf8'), before, 'the killed run wrote nothing');
  });

  await t.test('after a killed copy (its socket left behind) the next start is a first copy again', async () => {
    assert.equal(fs.existsSync(path.join(s.dirs.runtimeDir, SOCKET_NAME)), true, 'the killed copy left its socket');
    const run4 = await start();
    await waitForMaximized(x, run4.win, true, 'the window to open maximized from the same file');
    await close(run4);
  });

  const other = { width: 640, height: 480, x: -20, y: 7, prev_x: 3, prev_y: 4, maximized: true, visible: false, decorated: false, fullscreen: true };
  const full = (main) => ({ prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true, fullscreen: false, ...main });
  const files = [
    {
      name: 'a file whose x is 1.5 is ignored whole: the built-in size, centred',
      text: JSON.stringify({ main: full({ width: 900, height: 600, x: 1.5, y: 10 }), other }, null, 2),
      want: { ...CENTRED, ...SIZE },
      labels: ['main'],
    },
    {
      name: 'a file whose main entry lacks fullscreen is ignored whole',
      text: JSON.stringify({ main: { width: 900, height: 600, x: 10, y: 10, prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true } }, null, 2),
      want: { ...CENTRED, ...SIZE },
      labels: ['main'],
    },
    {
      name: 'a place off every monitor is not applied, the size is; another label is carried through',
      text: JSON.stringify({ main: full({ width: 900, height: 600, x: 5000, y: 5000 }), other }, null, 2),
      want: { width: 900, height: 600 },
      labels: ['main', 'other'],
    },
  ];
  for (const f of files) {
    await t.test(f.name, async () => {
      fs.writeFileSync(stateFile, f.text);
      const r = await start();
      const g = await x.waitForGeometry(r.win, f.want, 'the window as the file allows');
      assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= SCREEN.width && g.y + g.height <= SCREEN.height, `on the screen: ${JSON.stringify(g)}`);
      assert.equal((await x.state(r.win)).maximized, false);
      await close(r);
      const after = readState(stateFile);
      checkFormat(after);
      assert.deepEqual(Object.keys(after.parsed).sort(), f.labels, 'the labels written back');
      assert.deepEqual(
        { width: after.parsed.main.width, height: after.parsed.main.height },
        { width: g.width, height: g.height },
        'main as the window left it',
      );
      if (f.labels.includes('other')) assert.deepEqual(after.parsed.other, other, 'the other label unchanged');
    });
  }
});
