// End-to-end test harness: a private X display (Xvfb) with a light window manager (openbox), a
// temporary HOME and XDG home, a private D-Bus session bus, the stand-in HTTPS site, the fake
// default browser and the real `corvane` binary, plus helpers to wait, find windows, click, drag,
// press keys and sample screenshots. Everything a session starts is ended by session.close(),
// which startSession registers with the test's t.after.
//
//   import { startSession, requireCorvane } from '../support/harness.mjs';
//   test('window appears', async (t) => {
//     if (!requireCorvane(t)) return;
//     const s = await startSession(t);
//     const app = s.spawnCorvane();
//     const win = await app.waitForWindow();
//     ...
//   });
import { spawn, execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from './site/media.mjs';
import { installFakeBrowser } from './fake_browser/install.mjs';

export {
  SONGS,
  LAYOUT,
  COLORS,
  OTHER_HOST_URL,
  POPUP_URL,
  MAILTO_URL,
  SIGNIN_NEXT,
  FAILURE_PATH,
  challengeOf,
} from './site/server.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(HERE, '..', '..');
export const BUILD_DIR = process.env.CORVANE_BUILD_DIR || path.join(SOURCE_DIR, 'build');
export const SITE_SERVER = path.join(HERE, 'site', 'server.mjs');
export const FAKE_DISCORD = path.join(HERE, 'fake_discord.mjs');
// The test build's compiled-in origin (scripts/test: CORVANE_SITE_ORIGIN=https://localhost:8443).
export const SITE_PORT = 8443;
export const SITE_ORIGIN = `https://localhost:${SITE_PORT}`;
// Height of the title-bar webview in logical pixels; the site webview starts below it.
export const BAR_HEIGHT = 36;
// The display that a session makes unless told otherwise, the window's built-in size, and where
// the window manager centres a window of that size on that display.
export const SCREEN = { width: 1920, height: 1080 };
export const WINDOW_SIZE = { width: 1280, height: 820 };
export const CENTRED = { x: (SCREEN.width - WINDOW_SIZE.width) / 2, y: (SCREEN.height - WINDOW_SIZE.height) / 2 };
export const WINDOW_TITLE = 'Corvane';

// Real sinks are ranked out so that GStreamer's autoaudiosink never probes a sound server or a
// device and settles at once on its own fallback, a fake sink that still runs on the clock: the
// page's audio element plays, fires "playing" and advances currentTime in real time.
export const AUDIO_ENV = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:0,alsasink:0,jackaudiosink:0,oss4sink:0,osssink:0,pipewiresink:0,openalsink:0',
};

// Variables of the test runner's environment that a session passes on; everything else (the
// desktop the runner may sit in, its sound server, its bus, its Wayland display) stays out.
const PASS_ENV = /^(PATH|LANG|LANGUAGE|LC_[A-Z]+|TZ|TERM|USER|LOGNAME|SHELL|TMPDIR|CI|ASAN_OPTIONS|UBSAN_OPTIONS|LSAN_OPTIONS|TSAN_OPTIONS|MSAN_OPTIONS|G_DEBUG|G_MESSAGES_DEBUG|WEBKIT_DEBUG|GST_DEBUG|CORVANE_[A-Z0-9_]+)$/;

// ---------------------------------------------------------------------------------------------
// Small utilities

export function corvanePath() {
  return process.env.CORVANE_BIN || path.join(BUILD_DIR, 'src', 'main', 'corvane');
}

// Skips the test (with the reason) when the corvane binary is not built; returns its path or null.
export function requireCorvane(t, bin = corvanePath()) {
  let ok = false;
  try {
    fs.accessSync(bin, fs.constants.X_OK);
    ok = fs.statSync(bin).isFile();
  } catch {
    ok = false;
  }
  if (!ok) {
    t.skip(`the corvane binary is not built yet (${bin})`);
    return null;
  }
  return bin;
}

// Polls fn (sync or async) until it returns a truthy value, which it returns. Throws after
// timeout ms with what it waited for and fn's last error, if any.
export async function waitFor(fn, { timeout = 10_000, interval = 50, what = 'a condition' } = {}) {
  const end = Date.now() + timeout;
  let lastError = null;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      lastError = null;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= end) {
      const why = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${why}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

export function run(cmd, args, { env, cwd, timeout = 30_000, input, encoding = 'utf8', maxBuffer = 256 * 1024 * 1024 } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { env, cwd, timeout, encoding, maxBuffer }, (err, stdout, stderr) => {
      if (err) {
        err.message = `${cmd} ${args.join(' ')}: ${err.message}${stderr ? `\n${stderr}` : ''}`;
        err.stdout = stdout;
        err.stderr = stderr;
        reject(err);
      } else resolve({ stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

const matches = (line, pattern) => (typeof pattern === 'string' ? line.includes(pattern) : pattern.test(line));

// A started process in a process group of its own, with its output kept as lines.
export class Proc {
  constructor(name, cmd, args, { env, cwd, stdio, logDir } = {}) {
    this.name = name;
    this.cmd = cmd;
    this.args = args;
    this.stdoutLines = [];
    this.stderrLines = [];
    // When each line arrived (Date.now()), index for index: a test that finds a line later than
    // it came still knows when the process wrote it.
    this.stdoutTimes = [];
    this.stderrTimes = [];
    this.exitInfo = null;
    this.logDir = logDir;
    this.child = spawn(cmd, args, {
      env,
      cwd,
      detached: true,
      stdio: stdio || ['ignore', 'pipe', 'pipe'],
    });
    this.pid = this.child.pid;
    const logFile = logDir ? path.join(logDir, `${name}.log`) : null;
    // Output can still arrive after the exit, when the session has already removed its folder.
    const keep = (text) => {
      if (!logFile) return;
      try {
        fs.appendFileSync(logFile, text);
      } catch {
        // The folder is gone; the lines stay in memory.
      }
    };
    const collect = (stream, lines, times, tag) => {
      if (!stream) return;
      let rest = '';
      stream.setEncoding('utf8');
      stream.on('data', (d) => {
        const now = Date.now();
        rest += d;
        const parts = rest.split('\n');
        rest = parts.pop();
        for (const l of parts) {
          lines.push(l);
          times.push(now);
          keep(`${tag} ${l}\n`);
        }
      });
      stream.on('end', () => {
        if (rest) {
          lines.push(rest);
          times.push(Date.now());
          keep(`${tag} ${rest}\n`);
        }
      });
    };
    collect(this.child.stdout, this.stdoutLines, this.stdoutTimes, 'out');
    collect(this.child.stderr, this.stderrLines, this.stderrTimes, 'err');
    this.exited = new Promise((resolve) => {
      this.child.on('error', (e) => {
        this.exitInfo = { code: null, signal: null, error: e.message };
        resolve(this.exitInfo);
      });
      this.child.on('exit', (code, signal) => {
        this.exitInfo = { code, signal };
        resolve(this.exitInfo);
      });
    });
  }

  get running() {
    return this.exitInfo === null;
  }

  waitForLine(stream, pattern, { timeout = 10_000 } = {}) {
    const lines = stream === 'stdout' ? this.stdoutLines : this.stderrLines;
    return waitFor(
      () => {
        const hit = lines.find((l) => matches(l, pattern));
        if (hit !== undefined) return hit;
        if (!this.running) throw new Error(`${this.name} exited (${JSON.stringify(this.exitInfo)})`);
        return null;
      },
      { timeout, what: `${this.name} to print ${pattern} on ${stream}\n${this.tail(stream)}` },
    );
  }

  waitForStderr(pattern, opts) {
    return this.waitForLine('stderr', pattern, opts);
  }

  waitForStdout(pattern, opts) {
    return this.waitForLine('stdout', pattern, opts);
  }

  // When the first line of the stream that matches arrived (Date.now() then), or null.
  lineTime(stream, pattern) {
    const lines = stream === 'stdout' ? this.stdoutLines : this.stderrLines;
    const i = lines.findIndex((l) => matches(l, pattern));
    return i < 0 ? null : (stream === 'stdout' ? this.stdoutTimes : this.stderrTimes)[i];
  }

  // Lines of stderr that match, in order (a string matches as a substring).
  stderrMatching(pattern) {
    return this.stderrLines.filter((l) => matches(l, pattern));
  }

  tail(stream = 'stderr', n = 40) {
    const lines = stream === 'stdout' ? this.stdoutLines : this.stderrLines;
    return lines.slice(-n).join('\n');
  }

  // Resolves the exit; a process still running after timeout ms fails the wait with the stacks
  // of all its threads, taken then, so that a hang shows where it hangs.
  async waitForExit({ timeout = 10_000 } = {}) {
    let timer;
    const limit = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), timeout);
    });
    try {
      const exit = await Promise.race([this.exited, limit]);
      if (exit) return exit;
    } finally {
      clearTimeout(timer);
    }
    const stacks = await this.stacks();
    throw new Error(`${this.name} (pid ${this.pid}) still runs after ${timeout} ms\n${this.tail()}\n--- its threads:\n${stacks}`);
  }

  // The backtraces of every thread of the running process (gdb attached in batch mode), also
  // kept as NAME-stacks.txt beside the logs.
  async stacks() {
    if (!this.running) return '(the process has exited)';
    let text;
    try {
      const { stdout } = await run('gdb', ['-batch', '-nx', '-p', String(this.pid), '-ex', 'thread apply all bt'], { timeout: 120_000 });
      text = stdout;
    } catch (e) {
      text = `(no stacks: ${e.message})`;
    }
    if (this.logDir) fs.writeFileSync(path.join(this.logDir, `${this.name}-stacks.txt`), text);
    return text;
  }

  signal(sig = 'SIGTERM') {
    if (!this.running) return;
    try {
      process.kill(-this.pid, sig);
    } catch {
      try {
        process.kill(this.pid, sig);
      } catch {
        // Already gone.
      }
    }
  }

  // SIGTERM to the process group, then SIGKILL after grace ms.
  async stop({ grace = 3000 } = {}) {
    if (!this.running) return this.exitInfo;
    this.signal('SIGTERM');
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(resolve, grace);
    });
    await Promise.race([this.exited, late]);
    clearTimeout(timer);
    if (this.running) {
      this.signal('SIGKILL');
      await this.exited;
    } else {
      // The leader is gone; end anything left in its group.
      try {
        process.kill(-this.pid, 'SIGKILL');
      } catch {
        // No group left.
      }
    }
    return this.exitInfo;
  }
}

// ---------------------------------------------------------------------------------------------
// Temporary home

// A fresh HOME with XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_STATE_HOME inside, every folder mode 0700. Returns the paths and the env variables.
export function makeTempHome(prefix = 'corvane-e2e-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(root, 0o700);
  const dirs = {
    root,
    home: path.join(root, 'home'),
    runtimeDir: path.join(root, 'run'),
    configHome: path.join(root, 'home', '.config'),
    dataHome: path.join(root, 'home', '.local', 'share'),
    cacheHome: path.join(root, 'home', '.cache'),
    stateHome: path.join(root, 'home', '.local', 'state'),
    logDir: path.join(root, 'logs'),
  };
  for (const d of Object.values(dirs)) {
    fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    fs.chmodSync(d, 0o700);
  }
  dirs.env = {
    HOME: dirs.home,
    XDG_RUNTIME_DIR: dirs.runtimeDir,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    XDG_STATE_HOME: dirs.stateHome,
  };
  return dirs;
}

// ---------------------------------------------------------------------------------------------
// Test certificate

function cmakeCacheValue(buildDir, name) {
  try {
    const text = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    const m = new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(text);
    return m ? m[1].trim() : null;
  } catch {
    return null;
  }
}

// The certificate the stand-in site serves: the one the build trusts (CORVANE_DEV_TRUST_CERT in
// the build's cache, with site.key beside it) when that exists, else dir or BUILD_DIR/testcert,
// made there by scripts/make-test-cert when missing or about to expire.
export async function ensureTestCert(dir) {
  if (!dir) {
    const trusted = cmakeCacheValue(BUILD_DIR, 'CORVANE_DEV_TRUST_CERT');
    if (trusted) {
      const key = path.join(path.dirname(trusted), 'site.key');
      if (path.basename(trusted) === 'site.pem' && fs.existsSync(trusted) && fs.existsSync(key)) {
        await run('bash', [path.join(SOURCE_DIR, 'scripts', 'make-test-cert'), path.dirname(trusted)]);
        return { cert: trusted, key };
      }
    }
  }
  const certDir = dir || process.env.CORVANE_TEST_CERT_DIR || path.join(BUILD_DIR, 'testcert');
  await run('bash', [path.join(SOURCE_DIR, 'scripts', 'make-test-cert'), certDir]);
  return { cert: path.join(certDir, 'site.pem'), key: path.join(certDir, 'site.key') };
}

// GET (or another method) over https with the given CA; resolves { status, headers, body }.
export function httpsRequest(url, { ca, method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers, timeout: 15_000 }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    });
    req.on('timeout', () => req.destroy(new Error(`timed out: ${url}`)));
    req.on('error', reject);
    req.end(body);
  });
}

// ---------------------------------------------------------------------------------------------
// Stand-in site

// Starts tests/support/site/server.mjs in a process of its own. Options: cert, key, port
// (default 8443; 0 for any free one), env, logDir, portWait. The test build's origin has the port
// compiled in, so a fixed port that something else holds (a demo, a benchmark, another checkout's
// run) is tried again every second for portWait ms (default 180000) before giving up.
export async function startSite({ cert, key, port = SITE_PORT, env = process.env, logDir, portWait = 180_000 } = {}) {
  if (!cert || !key) ({ cert, key } = await ensureTestCert());
  const args = [SITE_SERVER, '--cert', cert, '--key', key, '--port', String(port), '--http-port', '0'];
  if (logDir) args.push('--log', path.join(logDir, 'site-requests.jsonl'));
  const giveUp = Date.now() + (port === 0 ? 0 : portWait);
  let proc;
  let ready;
  for (;;) {
    proc = new Proc('site', process.execPath, args, { env, logDir });
    const p = proc;
    try {
      // An exit ends the wait at once (waitForStdout would keep polling until its time-out).
      const line = await waitFor(() => p.stdoutLines.find((l) => l.includes('"ready":true')) || (p.running ? null : ' '), {
        timeout: 15_000,
        what: `site to print "ready":true on stdout\n${p.tail()}`,
      });
      if (line === ' ') throw new Error(`site exited (${JSON.stringify(p.exitInfo)})`);
      ready = JSON.parse(line);
      break;
    } catch (e) {
      await proc.stop();
      // Its last words may still be in the pipe when the exit is seen.
      const err = proc.child.stderr;
      if (err && !err.destroyed && !err.readableEnded) {
        await new Promise((r) => {
          const timer = setTimeout(r, 2000);
          err.once('close', () => {
            clearTimeout(timer);
            r();
          });
        });
      }
      const busy = proc.stderrLines.some((l) => l.includes('EADDRINUSE'));
      if (!busy || Date.now() >= giveUp) {
        const why = busy ? ` (the port was still in use after ${portWait} ms)` : '';
        throw new Error(`the stand-in site did not start on port ${port}${why}: ${e.message}\n${proc.tail()}`);
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  const ca = fs.readFileSync(cert);
  const origin = ready.origin;
  const request = (p, opts = {}) => httpsRequest(new URL(p, origin), { ca, ...opts });
  const getJson = async (p) => {
    const r = await request(p);
    if (r.status !== 200) throw new Error(`GET ${p}: status ${r.status}`);
    return JSON.parse(r.body.toString('utf8'));
  };
  const site = {
    origin,
    // A plain-http listener of the site whose GET /nav/away?to=U answers 302 to U.
    httpOrigin: ready.httpOrigin,
    port: ready.port,
    cert,
    key,
    ca,
    proc,
    url: (p = '/') => new URL(p, origin).href,
    request,
    get: (p, opts) => request(p, opts),
    // Every request so far: { seq, time, method, url, path, query, pairs, ua, signedIn, status }.
    requests: () => getJson('/__test/log'),
    // { signins: [{ next, app, ua, code }], claims: [{ code, v, ok, reason, next }], codes, beacons }.
    state: () => getJson('/__test/state'),
    reset: async () => {
      const r = await request('/__test/reset', { method: 'POST' });
      if (r.status !== 200) throw new Error(`reset: status ${r.status}`);
    },
    // A return code bound to a challenge, as the browser side of the sign-in would get it.
    mint: async (app, next = '/') => {
      const r = await request(`/__test/mint?app=${encodeURIComponent(app)}&next=${encodeURIComponent(next)}`);
      if (r.status !== 200) throw new Error(`mint: status ${r.status} ${r.body}`);
      return JSON.parse(r.body.toString('utf8')).code;
    },
    waitForRequest: (pred, { timeout = 10_000, what = 'a request to the stand-in site' } = {}) =>
      waitFor(async () => (await site.requests()).find(pred), { timeout, interval: 100, what }),
    // The page's player reports: { event: load|play|playing|pause|ended|seeked|timeupdate|error|
    // play-rejected, page, song, currentTime, duration, paused, playbackState, ua, ... }.
    waitForBeacon: (pred, { timeout = 10_000, what = 'a player report from the page' } = {}) =>
      waitFor(async () => (await site.state()).beacons.find(pred), { timeout, interval: 100, what }),
    close: () => proc.stop(),
  };
  return site;
}

// ---------------------------------------------------------------------------------------------
// X display, window manager, session bus

const IMPORT = fs.existsSync('/usr/bin/import') ? '/usr/bin/import' : 'import';

// Starts Xvfb on the first free display (-displayfd) with an MIT cookie; resolves
// { display, env: { DISPLAY, XAUTHORITY }, proc, stop() }.
export async function startXvfb({ width = 1920, height = 1080, depth = 24, dir, env = process.env, logDir } = {}) {
  const authFile = path.join(dir || fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-x-')), 'Xauthority');
  const cookie = crypto.randomBytes(16).toString('hex');
  // The server takes every cookie in its file; the client needs one under the display's number,
  // which is known only once the server has chosen it.
  await run('xauth', ['-f', authFile, 'add', ':0', 'MIT-MAGIC-COOKIE-1', cookie], { env });
  const proc = new Proc(
    'xvfb',
    'Xvfb',
    ['-displayfd', '3', '-auth', authFile, '-screen', '0', `${width}x${height}x${depth}`, '-nolisten', 'tcp', '-noreset'],
    { env, stdio: ['ignore', 'pipe', 'pipe', 'pipe'], logDir },
  );
  let number = '';
  const fd3 = proc.child.stdio[3];
  fd3.setEncoding('utf8');
  fd3.on('data', (d) => (number += d));
  await waitFor(
    () => {
      if (!proc.running) throw new Error(`Xvfb exited: ${proc.tail()}`);
      return /^\d+\n/.test(number);
    },
    { timeout: 15_000, what: 'Xvfb to choose a display' },
  );
  const display = `:${number.trim()}`;
  await run('xauth', ['-f', authFile, 'add', display, 'MIT-MAGIC-COOKIE-1', cookie], { env });
  const xenv = { DISPLAY: display, XAUTHORITY: authFile };
  await waitFor(() => run('xdotool', ['getdisplaygeometry'], { env: { ...env, ...xenv } }).then(() => true), {
    timeout: 10_000,
    what: `display ${display} to accept clients`,
  });
  return { display, width, height, env: xenv, proc, stop: () => proc.stop() };
}

// The window managers a session can run: openbox, unless CORVANE_E2E_WM names another. metacity
// is the second one the window tests run under: the state and size events of its maximize and
// restore come in another order and number than openbox's.
const WINDOW_MANAGERS = {
  openbox: ['openbox', '--sm-disable'],
  // No compositing (Xvfb has no GL) and no turning a maximized frameless window into a fullscreen one.
  metacity: ['metacity', '--sm-disable', '--no-composite', '--no-force-fullscreen'],
  // Xfce's, under which a window restored from its own maximize button hears nothing of the
  // pointer it shrank away from.
  xfwm4: ['xfwm4', '--sm-client-disable', '--compositor=off'],
};
export const WINDOW_MANAGER = process.env.CORVANE_E2E_WM || 'openbox';

// Starts the window manager on the display and waits until it manages the screen
// (_NET_SUPPORTING_WM_CHECK).
export async function startWindowManager({ env, logDir, name = WINDOW_MANAGER }) {
  const command = WINDOW_MANAGERS[name];
  if (!command) throw new Error(`no window manager ${JSON.stringify(name)}: one of ${Object.keys(WINDOW_MANAGERS).join(', ')}`);
  const proc = new Proc(name, command[0], command.slice(1), { env, logDir });
  await waitFor(
    async () => {
      if (!proc.running) throw new Error(`${name} exited: ${proc.tail()}`);
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return /window id # 0x/.test(stdout);
    },
    { timeout: 15_000, what: `${name} to manage the screen` },
  );
  return { proc, stop: () => proc.stop() };
}

// Starts weston with its headless backend (no input devices, no screen) on a Wayland socket of
// its own in runtimeDir and waits until it answers. The pixman renderer makes its output a real
// picture, which screenshot() fetches through weston's screenshooter (allowed to any client by
// --debug). Resolves { display, env: { WAYLAND_DISPLAY }, proc, screenshot(), stop() }.
export async function startWeston({ width = 1920, height = 1080, runtimeDir, env, logDir }) {
  const display = `wayland-corvane-${crypto.randomBytes(4).toString('hex')}`;
  const wenv = { ...env, XDG_RUNTIME_DIR: runtimeDir };
  delete wenv.DISPLAY;
  const proc = new Proc(
    'weston',
    'weston',
    [
      '--backend=headless-backend.so',
      '--use-pixman',
      `--socket=${display}`,
      `--width=${width}`,
      `--height=${height}`,
      // No screen lock after a stretch without input, which a headless compositor never gets.
      '--idle-time=0',
      '--no-config',
      '--debug',
    ],
    { env: wenv, logDir },
  );
  const wl = { WAYLAND_DISPLAY: display };
  await waitFor(
    async () => {
      if (!proc.running) throw new Error(`weston exited: ${proc.tail()}`);
      if (!fs.existsSync(path.join(runtimeDir, display))) return false;
      await run('weston-info', [], { env: { ...wenv, ...wl }, timeout: 10_000 });
      return true;
    },
    { timeout: 30_000, interval: 200, what: `weston to accept clients on ${display}` },
  );
  const screenshot = async ({ file } = {}) => {
    const dir = fs.mkdtempSync(path.join(runtimeDir, 'shot-'));
    try {
      await run('weston-screenshooter', [], { env: { ...wenv, ...wl }, cwd: dir });
      const [name] = fs.readdirSync(dir).filter((f) => f.endsWith('.png'));
      if (!name) throw new Error('weston-screenshooter wrote no picture');
      const { stdout } = await run('convert', [path.join(dir, name), '-depth', '8', 'ppm:-'], { env, encoding: 'buffer' });
      const img = parsePnm(stdout);
      if (file) img.save(file);
      return img;
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  return { display, width, height, env: wl, proc, screenshot, stop: () => proc.stop() };
}

// A private session bus, so that nothing falls back to X11 autolaunch (which would leave a bus
// daemon behind) and nothing reaches the runner's own desktop bus.
export async function startSessionBus({ runtimeDir, env, logDir }) {
  const socket = path.join(runtimeDir, 'bus');
  const proc = new Proc(
    'dbus',
    'dbus-daemon',
    ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`, '--print-address=1'],
    { env, logDir },
  );
  const address = await proc.waitForStdout(/^unix:/, { timeout: 10_000 });
  return { address: address.trim(), proc, stop: () => proc.stop() };
}

// ---------------------------------------------------------------------------------------------
// Screenshots

function parsePnm(buf) {
  let pos = 0;
  const token = () => {
    for (;;) {
      while (pos < buf.length && /\s/.test(String.fromCharCode(buf[pos]))) pos++;
      if (buf[pos] === 0x23) {
        while (pos < buf.length && buf[pos] !== 0x0a) pos++;
      } else break;
    }
    const start = pos;
    while (pos < buf.length && !/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    return buf.toString('latin1', start, pos);
  };
  const magic = token();
  if (magic !== 'P6') throw new Error(`screenshot: expected a P6 image, got ${JSON.stringify(magic)}`);
  const width = Number(token());
  const height = Number(token());
  const max = Number(token());
  pos++; // the one white-space byte before the raster
  const bytes = max > 255 ? 2 : 1;
  const need = width * height * 3 * bytes;
  if (buf.length - pos < need) throw new Error('screenshot: truncated image');
  let data = buf.subarray(pos, pos + need);
  if (bytes === 2) {
    const d8 = Buffer.alloc(width * height * 3);
    for (let i = 0; i < d8.length; i++) d8[i] = Math.round((data.readUInt16BE(i * 2) * 255) / max);
    data = d8;
  }
  return new Image(width, height, Buffer.from(data));
}

// An RGB image: pixel sampling, cropping, colour counting, saving as PNG.
export class Image {
  constructor(width, height, data) {
    this.width = width;
    this.height = height;
    this.data = data;
  }

  pixel(x, y) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) {
      throw new Error(`pixel (${x}, ${y}) is outside the ${this.width}x${this.height} image`);
    }
    const i = (y * this.width + x) * 3;
    return [this.data[i], this.data[i + 1], this.data[i + 2]];
  }

  crop(x, y, w, h) {
    const x0 = Math.max(0, Math.round(x));
    const y0 = Math.max(0, Math.round(y));
    const x1 = Math.min(this.width, Math.round(x + w));
    const y1 = Math.min(this.height, Math.round(y + h));
    const cw = Math.max(0, x1 - x0);
    const ch = Math.max(0, y1 - y0);
    const out = Buffer.alloc(cw * ch * 3);
    for (let row = 0; row < ch; row++) {
      this.data.copy(out, row * cw * 3, ((y0 + row) * this.width + x0) * 3, ((y0 + row) * this.width + x1) * 3);
    }
    return new Image(cw, ch, out);
  }

  // Share of the pixels in rect (default: all) within tolerance of color, 0 to 1.
  fraction(color, { rect, tolerance = 8 } = {}) {
    const r = rect || { x: 0, y: 0, w: this.width, h: this.height };
    let hit = 0;
    let all = 0;
    for (let y = Math.max(0, r.y); y < Math.min(this.height, r.y + r.h); y++) {
      for (let x = Math.max(0, r.x); x < Math.min(this.width, r.x + r.w); x++) {
        all++;
        if (colorNear(this.pixel(x, y), color, tolerance)) hit++;
      }
    }
    return all ? hit / all : 0;
  }

  save(file) {
    fs.writeFileSync(file, encodePng(this.width, this.height, this.data, 3));
    return file;
  }
}

export function colorNear(a, b, tolerance = 8) {
  return Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance && Math.abs(a[2] - b[2]) <= tolerance;
}

export const hexColor = ([r, g, b]) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;

// ---------------------------------------------------------------------------------------------
// X helpers bound to one display

export function xTools(env) {
  const xdo = async (...args) => (await run('xdotool', args, { env })).stdout;
  const x = {
    env,
    xdotool: xdo,

    // Window ids (numbers) whose title matches the regular expression text (xdotool --name).
    async findWindows(name, { pid, visible = true } = {}) {
      const args = ['search'];
      if (visible) args.push('--onlyvisible');
      if (pid) args.push('--all', '--pid', String(pid));
      args.push('--name', name);
      try {
        return (await xdo(...args)).split('\n').filter(Boolean).map(Number);
      } catch (e) {
        if (e.code === 1) return []; // xdotool's "nothing found"
        throw e;
      }
    },

    async waitForWindow(name, { pid, visible = true, timeout = 20_000 } = {}) {
      const ids = await waitFor(async () => {
        const found = await x.findWindows(name, { pid, visible });
        return found.length ? found : null;
      }, { timeout, interval: 100, what: `a ${visible ? 'visible ' : ''}window named ${name}` });
      return ids[0];
    },

    // Position (root coordinates of the client area's corner) and size: { x, y, width, height }.
    // From xwininfo: xdotool's getwindowgeometry counts the frame offset twice for a window that
    // the window manager has reparented.
    async geometry(id) {
      const { stdout } = await run('xwininfo', ['-id', String(id)], { env });
      const num = (label) => {
        const m = new RegExp(`${label}:\\s*(-?\\d+)`).exec(stdout);
        if (!m) throw new Error(`xwininfo gave no ${label} for window ${id}`);
        return Number(m[1]);
      };
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
    },

    async title(id) {
      return (await xdo('getwindowname', String(id))).replace(/\n$/, '');
    },

    async property(id, name) {
      const { stdout } = await run('xprop', ['-id', String(id), name], { env });
      return stdout.trim();
    },

    // The window manager's view: maximized (both ways), minimized (iconic or hidden), fullscreen,
    // mapped (viewable), focused (the active window), and the frame extents it adds around it.
    async state(id) {
      const [netState, wmState, info, active, extents] = await Promise.all([
        x.property(id, '_NET_WM_STATE'),
        x.property(id, 'WM_STATE').catch(() => ''),
        run('xwininfo', ['-id', String(id)], { env }).then((r) => r.stdout),
        xdo('getactivewindow').then((s) => Number(s.trim())).catch(() => null),
        x.property(id, '_NET_FRAME_EXTENTS').catch(() => ''),
      ]);
      const has = (s) => netState.includes(`_NET_WM_STATE_${s}`);
      const ext = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(extents);
      return {
        maximized: has('MAXIMIZED_VERT') && has('MAXIMIZED_HORZ'),
        maximizedVert: has('MAXIMIZED_VERT'),
        maximizedHorz: has('MAXIMIZED_HORZ'),
        hidden: has('HIDDEN'),
        minimized: has('HIDDEN') || /window state: Iconic/.test(wmState),
        fullscreen: has('FULLSCREEN'),
        mapped: /Map State: IsViewable/.test(info),
        focused: active === Number(id),
        frame: ext ? { left: +ext[1], right: +ext[2], top: +ext[3], bottom: +ext[4] } : null,
      };
    },

    // Whether the window asks the window manager for no decorations (_MOTIF_WM_HINTS).
    async undecorated(id) {
      const hints = await x.property(id, '_MOTIF_WM_HINTS').catch(() => '');
      const m = /=\s*(0x[0-9a-f]+|\d+),\s*(0x[0-9a-f]+|\d+),\s*(0x[0-9a-f]+|\d+)/i.exec(hints);
      return m ? (Number(m[1]) & 2) !== 0 && Number(m[3]) === 0 : false;
    },

    async activate(id) {
      await xdo('windowactivate', '--sync', String(id));
    },

    // Window-manager requests as a user's actions would make them; poll geometry() or state()
    // afterwards for the outcome.
    async move(id, left, top) {
      await xdo('windowmove', String(id), String(Math.round(left)), String(Math.round(top)));
    },

    async resize(id, width, height) {
      await xdo('windowsize', String(id), String(Math.round(width)), String(Math.round(height)));
    },

    async minimize(id) {
      await xdo('windowminimize', String(id));
    },

    // Pointer to (px, py) relative to the window's top-left corner. No --sync: xdotool's sync
    // waits for the pointer to move and hangs when it is already there; the X server handles the
    // warp before any later button event of the same connection anyway.
    async moveTo(id, px, py) {
      await xdo('mousemove', '--window', String(id), String(Math.round(px)), String(Math.round(py)));
    },

    async click(id, px, py, { button = 1, repeat = 1 } = {}) {
      await xdo(
        'mousemove', '--window', String(id), String(Math.round(px)), String(Math.round(py)),
        'click', '--repeat', String(repeat), '--delay', '80', String(button),
      );
    },

    // A press held for `seconds` at (px, py) and released there, the pointer still.
    async hold(id, px, py, { button = 1, seconds = 0.3 } = {}) {
      await xdo(
        'mousemove', '--window', String(id), String(Math.round(px)), String(Math.round(py)),
        'mousedown', String(button), 'sleep', String(seconds), 'mouseup', String(button),
      );
    },

    doubleClick(id, px, py, opts = {}) {
      return x.click(id, px, py, { ...opts, repeat: 2 });
    },

    // Press at from, move in steps to to, release; both relative to the window's corner as it was
    // when the drag began (the window may move under the pointer while it runs). The steps are
    // paced (stepDelay seconds) because a window-manager move starts with a pointer grab that
    // must be in place before the motion arrives.
    async drag(id, from, to, { button = 1, steps = 12, stepDelay = 0.03 } = {}) {
      const g = await x.geometry(id);
      const abs = (p) => [Math.round(g.x + p[0]), Math.round(g.y + p[1])];
      const start = abs(from);
      const args = ['mousemove', String(start[0]), String(start[1]), 'sleep', String(stepDelay), 'mousedown', String(button)];
      let last = start;
      for (let i = 1; i <= steps; i++) {
        const p = abs([from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps]);
        if (p[0] === last[0] && p[1] === last[1]) continue;
        args.push('sleep', String(stepDelay), 'mousemove', String(p[0]), String(p[1]));
        last = p;
      }
      args.push('sleep', String(stepDelay), 'mouseup', String(button));
      await xdo(...args);
    },

    // Key presses (xdotool names: "ctrl+r", "Return", "F5") to the window, focused first. They go
    // through XTEST like a keyboard, which GTK takes (synthetic XSendEvent keys it would ignore).
    async key(id, ...keys) {
      await x.activate(id);
      await xdo('key', '--clearmodifiers', '--delay', '60', ...keys);
    },

    async type(id, text) {
      await x.activate(id);
      await xdo('type', '--clearmodifiers', '--delay', '30', text);
    },

    // Asks the window manager to close the window, as a frame's close button or a task bar does
    // (_NET_CLOSE_WINDOW, which openbox turns into WM_DELETE_WINDOW). Not Alt+F4: the window
    // manager closes whichever window has the focus when the key arrives, and under load that
    // can be none (the focus still being handed over), and the close is lost. (xdotool's
    // windowclose destroys the X window under the client.)
    async close(id) {
      await run('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`], { env });
    },

    // The whole screen, or one window's client area when window is given, as an Image; also saved
    // as PNG when file is given.
    async screenshot({ window, file } = {}) {
      const { stdout } = await run(IMPORT, ['-silent', '-window', 'root', '-depth', '8', 'ppm:-'], {
        env,
        encoding: 'buffer',
      });
      let img = parsePnm(stdout);
      if (window !== undefined) {
        const g = await x.geometry(window);
        img = img.crop(g.x, g.y, g.width, g.height);
      }
      if (file) img.save(file);
      return img;
    },

    // Polls the window's geometry until every member of `want` ({ x, y, width, height }, any of
    // them) holds; returns the geometry.
    async waitForGeometry(id, want, what, { timeout = 15_000 } = {}) {
      let last = null;
      try {
        return await waitFor(async () => {
          last = await x.geometry(id);
          return Object.entries(want).every(([k, v]) => last[k] === v) ? last : null;
        }, { timeout, interval: 100, what });
      } catch (e) {
        e.message += ` (last ${JSON.stringify(last)})`;
        throw e;
      }
    },

    // Polls screenshots until the pixel at (px, py) of the window's client area is within
    // tolerance of color (what a page or the window shows once it has painted); returns the image.
    async waitForColor(id, px, py, color, { tolerance = 8, timeout = 10_000, what } = {}) {
      let seen = null;
      try {
        return await waitFor(async () => {
          const img = await x.screenshot({ window: id });
          seen = img.pixel(px, py);
          return colorNear(seen, color, tolerance) ? img : null;
        }, { timeout, interval: 150, what: what || `${hexColor(color)} at (${px}, ${py}) of window ${id}` });
      } catch (e) {
        if (seen) e.message += ` (last seen ${hexColor(seen)})`;
        throw e;
      }
    },
  };
  return x;
}

// ---------------------------------------------------------------------------------------------
// Sessions

// Kills every process whose environment carries the session token, by pid: whatever the session
// started and whatever those started in turn (GIO-launched browsers, activated bus services),
// even when they left the process groups the harness made.
function killTagged(token) {
  const needle = Buffer.from(`CORVANE_E2E_SESSION=${token}\0`);
  let killed = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try {
      environ = fs.readFileSync(`/proc/${entry}/environ`);
    } catch {
      continue;
    }
    if (environ.indexOf(needle) >= 0) {
      try {
        process.kill(Number(entry), 'SIGKILL');
        killed++;
      } catch {
        // Gone meanwhile.
      }
    }
  }
  return killed;
}

// Sessions still open when the test process ends (a crash, an interrupt): their processes are
// killed then, so that no display, browser or app outlives the run.
const liveSessions = new Set();
let exitHooked = false;
function hookExit() {
  if (exitHooked) return;
  exitHooked = true;
  const sweep = () => {
    for (const s of liveSessions) {
      killTagged(s.token);
      if (!process.env.CORVANE_E2E_KEEP) fs.rmSync(s.root, { recursive: true, force: true });
    }
    liveSessions.clear();
  };
  process.on('exit', sweep);
  for (const [sig, n] of [['SIGINT', 2], ['SIGTERM', 15]]) {
    process.once(sig, () => {
      sweep();
      process.exit(128 + n);
    });
  }
}

// Starts what an end-to-end test needs and registers session.close() with t.after. Options:
//   display (true)     Xvfb + openbox + a session bus; false for site-only tests
//   wm (true)          the window manager on the display (WINDOW_MANAGER), or the name of another
//   wayland (false)    weston (headless) + a session bus in place of the X display; the session
//                      then has session.wayland (its screenshot()) and no session.x
//   screen             { width, height } of the display (1920 x 1080)
//   site (true)        the stand-in site (else session.startSite() later); sitePort (8443, what
//                      the test build expects)
//   fakeBrowser (true) the fake default browser; browserMode "finish" or "record"
//   corvane            the binary (default corvanePath())
//   env                extra variables for every process of the session
export async function startSession(t, opts = {}) {
  const {
    display = true,
    wm = true,
    wayland = false,
    screen = SCREEN,
    site: wantSite = true,
    sitePort = SITE_PORT,
    cert,
    key,
    fakeBrowser = true,
    browserMode = 'finish',
    corvane = corvanePath(),
    env: extraEnv = {},
  } = opts;
  const token = crypto.randomBytes(8).toString('hex');
  const dirs = makeTempHome();
  const base = {};
  for (const [k, v] of Object.entries(process.env)) if (PASS_ENV.test(k)) base[k] = v;
  const env = {
    ...base,
    ...dirs.env,
    ...AUDIO_ENV,
    // One plugin registry for all sessions of a build, so that GStreamer does not rescan its
    // plugins for every new HOME.
    GST_REGISTRY_1_0: path.join(os.tmpdir(), `corvane-e2e-gst-registry-${process.getuid?.() ?? 'u'}.bin`),
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    GTK_THEME: 'Adwaita',
    LANG: base.LANG || 'C.UTF-8',
    CORVANE_E2E_SESSION: token,
    CORVANE_BIN: corvane,
    ...extraEnv,
  };
  const session = {
    token,
    dirs,
    root: dirs.root,
    env,
    procs: [],
    site: null,
    browser: null,
    xvfb: null,
    x: null,
    wayland: null,
    closed: false,
  };
  const track = (p) => {
    session.procs.push(p);
    return p;
  };

  // The stand-in site; a session made with site: false can start it later, to find it down first.
  session.startSite = async () => {
    const site = await startSite({ cert, key, port: sitePort, env, logDir: dirs.logDir });
    track(site.proc);
    session.site = site;
    return site;
  };

  hookExit();
  liveSessions.add(session);
  session.close = async () => {
    if (session.closed) return;
    session.closed = true;
    // Newest first: the app before the site it talks to, the window manager before the display.
    for (const p of [...session.procs].reverse()) await p.stop({ grace: 3000 });
    killTagged(token);
    liveSessions.delete(session);
    if (!process.env.CORVANE_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  };
  t?.after?.(() => session.close());

  try {
    if (wayland) {
      env.GDK_BACKEND = 'wayland';
      const bus = await startSessionBus({ runtimeDir: dirs.runtimeDir, env, logDir: dirs.logDir });
      track(bus.proc);
      env.DBUS_SESSION_BUS_ADDRESS = bus.address;
      const weston = await startWeston({ ...screen, runtimeDir: dirs.runtimeDir, env, logDir: dirs.logDir });
      track(weston.proc);
      Object.assign(env, weston.env);
      session.wayland = weston;
    } else if (display) {
      const xvfb = await startXvfb({ ...screen, dir: dirs.root, env, logDir: dirs.logDir });
      track(xvfb.proc);
      Object.assign(env, xvfb.env);
      session.xvfb = xvfb;
      session.display = xvfb.display;
      const bus = await startSessionBus({ runtimeDir: dirs.runtimeDir, env, logDir: dirs.logDir });
      track(bus.proc);
      env.DBUS_SESSION_BUS_ADDRESS = bus.address;
      if (wm) track((await startWindowManager({ env, logDir: dirs.logDir, name: typeof wm === 'string' ? wm : WINDOW_MANAGER })).proc);
      session.x = xTools(env);
    }
    if (wantSite) await session.startSite();
    if (fakeBrowser) {
      const fb = installFakeBrowser({
        dataHome: dirs.dataHome,
        configHome: dirs.configHome,
        dir: path.join(dirs.root, 'browser'),
        siteOrigin: session.site ? session.site.origin : SITE_ORIGIN,
        ca: session.site ? session.site.cert : undefined,
        corvane,
        env: { ...env },
        mode: browserMode,
      });
      env.BROWSER = fb.fallbackBrowser;
      session.browser = {
        ...fb,
        // Records: { kind: open|signin-answer|signin-error|return-start|return-exit|return-error, ... }.
        opened: () => fb.records().filter((r) => r.kind === 'open'),
        waitFor: (pred, { timeout = 10_000, what = 'the fake browser' } = {}) =>
          waitFor(() => fb.records().find(pred), { timeout, interval: 100, what }),
        waitForOpen: (pred = () => true, opts = {}) =>
          session.browser.waitFor((r) => r.kind === 'open' && pred(r), { what: 'a URL opened in the fake browser', ...opts }),
        // Lets `ms` pass since the last URL opened. Without a gesture the app opens at most one URL
        // a second, and a sign-in within 5 s of the pending one's browser start reuses that
        // browser: a case that wants its own open waits this long first.
        quietFor: (ms) => {
          const last = Math.max(0, ...session.browser.opened().map((r) => r.time));
          return waitFor(() => Date.now() >= last + ms, { timeout: ms + 10_000, what: `${ms} ms since the last open` });
        },
        // The second start's end, after the fake browser finished a sign-in.
        waitForReturnExit: (opts = {}) =>
          session.browser.waitFor((r) => r.kind === 'return-exit' || r.kind === 'return-error' || r.kind === 'signin-error', {
            what: 'the fake browser to finish the sign-in',
            timeout: 30_000,
            ...opts,
          }),
      };
    }
  } catch (e) {
    await session.close();
    throw e;
  }

  let count = 0;
  // Any program, in the session's environment, ended at close.
  session.spawn = (cmd, args = [], { env: more = {}, name, cwd } = {}) =>
    track(new Proc(name || `${path.basename(cmd)}-${++count}`, cmd, args, { env: { ...env, ...more }, cwd, logDir: dirs.logDir }));

  // The app. Returns a Proc with waitForWindow(); its stderr lines are in proc.stderrLines.
  session.spawnCorvane = (args = [], { env: more = {}, cwd = dirs.home, bin = corvane } = {}) => {
    const p = session.spawn(bin, args, { env: more, cwd, name: `corvane-${++count}` });
    p.waitForWindow = ({ title = `^${WINDOW_TITLE}$`, timeout = 20_000 } = {}) => {
      if (!session.x) throw new Error('this session has no display');
      return session.x.waitForWindow(title, { pid: p.pid, timeout });
    };
    return p;
  };

  // The fake Discord client (tests/support/fake_discord.mjs, run as a program) on the session's
  // XDG_RUNTIME_DIR; waits for its "listening" line. The Proc gains messages() (its stdout JSON
  // lines: frames { opcode, payload } and events { event }) and waitForMessage(pred). Stop it
  // with stop() and start another to play a Discord restart.
  session.startFakeDiscord = async (args = [], { ready = /"event":"listening"/, timeout = 10_000, env: more = {} } = {}) => {
    if (!fs.existsSync(FAKE_DISCORD)) throw new Error(`${FAKE_DISCORD} does not exist yet`);
    const p = session.spawn(process.execPath, [FAKE_DISCORD, ...args], { env: more, name: `fake-discord-${++count}` });
    p.messages = () =>
      p.stdoutLines.flatMap((l) => {
        try {
          return [JSON.parse(l)];
        } catch {
          return [];
        }
      });
    p.waitForMessage = (pred, { timeout: limit = 10_000, what = 'a message at the fake Discord' } = {}) =>
      waitFor(() => p.messages().find(pred), { timeout: limit, what });
    if (ready) await p.waitForStdout(ready, { timeout });
    return p;
  };

  // Where on the app window a point of the site page lands (CSS pixels, scale 1 unless given).
  session.sitePoint = (rect, { scale = 1 } = {}) => [
    Math.round((rect.x + (rect.w ?? 0) / 2) * scale),
    Math.round((BAR_HEIGHT + rect.y + (rect.h ?? 0) / 2) * scale),
  ];

  // Everything the session's processes printed, for failure messages.
  session.logs = () =>
    session.procs.map((p) => `--- ${p.name} (pid ${p.pid}, ${JSON.stringify(p.exitInfo)})\n${p.tail('stderr', 60)}`).join('\n');

  return session;
}
