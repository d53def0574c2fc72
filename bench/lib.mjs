// Shared parts of the whole-program benchmarks (startup.mjs, resources.mjs, presence_latency.mjs):
// command-line options, the checks that say clearly what is missing, the two programs measured
// (corvane and the bare WebKitGTK baseline), the paint probe, /proc readings and the report.
//
// Everything is measured from outside the programs, the same way for both, in the same run; each
// figure is reported with its ratio corvane / baseline (the median over pairs of runs).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(HERE, '..');
const HARNESS = path.join(SOURCE_DIR, 'tests', 'support', 'harness.mjs');
const FAKE_DISCORD = path.join(SOURCE_DIR, 'tests', 'support', 'fake_discord.mjs');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Ends the script with a message for the person who ran it (exit status 2: could not measure).
export class Unavailable extends Error {}
export function unavailable(message) {
  throw new Unavailable(message);
}

// ---------------------------------------------------------------------------------------------
// Options

// Reads --name value / --flag options against `spec` ({ name: default }; a boolean default makes a
// flag). Unknown options and --help print the usage.
export function parseOptions(usage, spec, argv = process.argv.slice(2)) {
  const opts = { ...spec };
  const help = () => {
    process.stdout.write(usage.trimStart());
    process.exit(0);
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') help();
    const m = /^--([a-z][a-z0-9-]*)(?:=(.*))?$/.exec(a);
    const key = m && m[1].replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    if (!m || !(key in spec)) {
      process.stderr.write(`unknown option ${a}\n\n${usage.trimStart()}`);
      process.exit(2);
    }
    if (typeof spec[key] === 'boolean') {
      opts[key] = m[2] === undefined ? true : !/^(0|false|no)$/i.test(m[2]);
      continue;
    }
    const v = m[2] !== undefined ? m[2] : argv[++i];
    if (v === undefined) {
      process.stderr.write(`option --${m[1]} needs a value\n`);
      process.exit(2);
    }
    if (typeof spec[key] === 'number') {
      const n = Number(v);
      if (!Number.isFinite(n) || n < 0) {
        process.stderr.write(`option --${m[1]} needs a non-negative number, got ${v}\n`);
        process.exit(2);
      }
      opts[key] = n;
    } else opts[key] = v;
  }
  return opts;
}

// Options every whole-program benchmark takes.
export const COMMON_OPTIONS = {
  buildDir: '', // the build with src/main/corvane; default $CORVANE_BUILD_DIR or <source>/build
  benchDir: '', // where corvane_bench_baseline and corvane_bench_xprobe are; default <build-dir>/bench
  json: '', // also write the results to this file
  portWait: 120, // seconds to wait for the site port when another run holds it
  keep: false, // keep each session's temporary folder (logs, XDG home)
};

export const COMMON_USAGE = `
  --build-dir DIR   build with src/main/corvane (default $CORVANE_BUILD_DIR or <source>/build);
                    a test or demo build: CORVANE_SITE_ORIGIN=https://localhost:8443 and
                    CORVANE_DEV_TRUST_CERT set (scripts/test makes one)
  --bench-dir DIR   where corvane_bench_baseline and corvane_bench_xprobe were built
                    (default <build-dir>/bench)
  --json FILE       also write the results as JSON
  --port-wait S     seconds to wait for port 8443 while another run uses it (default 120)
  --keep            keep the sessions' temporary folders (logs, XDG home)
`;

// ---------------------------------------------------------------------------------------------
// What the benchmarks need

function onPath(tool) {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir) continue;
    try {
      fs.accessSync(path.join(dir, tool), fs.constants.X_OK);
      return true;
    } catch {
      // Not here.
    }
  }
  return false;
}

function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

const HARNESS_NAMES = ['startSession', 'startSite', 'ensureTestCert', 'waitFor', 'corvanePath', 'LAYOUT', 'COLORS', 'BAR_HEIGHT', 'SITE_PORT', 'BUILD_DIR'];

// Loads the end-to-end harness with the chosen build folder and checks everything the benchmark
// needs: the harness itself, the tools it starts, the corvane binary, the baseline and the probe.
// Returns { h (the harness module), corvane, baseline, xprobe, buildDir, benchDir }.
export async function prepare(opts, { needProbe = true, needBaseline = true, needFakeDiscord = false } = {}) {
  const buildDir = path.resolve(opts.buildDir || process.env.CORVANE_BUILD_DIR || path.join(SOURCE_DIR, 'build'));
  // The harness reads the build folder when it is loaded.
  process.env.CORVANE_BUILD_DIR = buildDir;
  if (opts.keep) process.env.CORVANE_E2E_KEEP = '1';
  const benchDir = path.resolve(opts.benchDir || process.env.CORVANE_BENCH_DIR || path.join(buildDir, 'bench'));

  if (!fs.existsSync(HARNESS)) {
    unavailable(`${HARNESS} does not exist yet: the benchmarks start Xvfb, the stand-in site and the app through the end-to-end harness.`);
  }
  let h;
  try {
    h = await import(pathToFileURL(HARNESS).href);
  } catch (e) {
    unavailable(`the end-to-end harness does not load: ${e.message}`);
  }
  const missing = HARNESS_NAMES.filter((n) => !(n in h));
  if (missing.length) unavailable(`the end-to-end harness does not offer ${missing.join(', ')} yet (${HARNESS}).`);

  let fakeDiscord = null;
  if (needFakeDiscord) {
    if (!fs.existsSync(FAKE_DISCORD)) unavailable(`${FAKE_DISCORD} does not exist yet: the latency benchmark needs the fake Discord.`);
    fakeDiscord = await import(pathToFileURL(FAKE_DISCORD).href);
    if (typeof fakeDiscord.startFakeDiscord !== 'function') unavailable(`${FAKE_DISCORD} does not export startFakeDiscord yet.`);
  }

  const tools = ['Xvfb', 'xauth', 'openbox', 'dbus-daemon', 'xdotool', 'xwininfo', 'xprop'].filter((t) => !onPath(t));
  if (tools.length) unavailable(`missing tools: ${tools.join(', ')} (scripts/setup installs them).`);

  const corvane = h.corvanePath();
  if (!executable(corvane)) {
    unavailable(
      `the corvane binary is not built (${corvane}).\n` +
        `Build it in a test build: cmake --build ${buildDir} --target corvane ` +
        '(the GTK backend must be in place), or point --build-dir / CORVANE_BUILD_DIR at a build that has it.',
    );
  }
  const cache = readCache(buildDir);
  if (cache.CORVANE_SITE_ORIGIN && cache.CORVANE_SITE_ORIGIN !== `https://localhost:${h.SITE_PORT}`) {
    unavailable(`${buildDir} was configured with CORVANE_SITE_ORIGIN=${cache.CORVANE_SITE_ORIGIN}; the benchmarks need https://localhost:${h.SITE_PORT}.`);
  }
  if (cache.CORVANE_SITE_ORIGIN !== undefined && !cache.CORVANE_DEV_TRUST_CERT) {
    unavailable(`${buildDir} has no CORVANE_DEV_TRUST_CERT, so its site webview will not trust the stand-in site; use a test build (scripts/test).`);
  }

  const baseline = path.join(benchDir, 'corvane_bench_baseline');
  const xprobe = path.join(benchDir, 'corvane_bench_xprobe');
  const hint = `build it with: cmake --build ${path.dirname(benchDir)} --target`;
  if (needBaseline && !executable(baseline)) unavailable(`the baseline program is not built (${baseline}); ${hint} corvane_bench_baseline`);
  if (needProbe && !executable(xprobe)) unavailable(`the paint probe is not built (${xprobe}); ${hint} corvane_bench_xprobe (needs libx11-dev)`);

  return { h, fakeDiscord, corvane, baseline, xprobe, buildDir, benchDir, chromium: chromiumPath() };
}

function readCache(buildDir) {
  const out = {};
  try {
    const text = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    for (const m of text.matchAll(/^(CORVANE_[A-Z_]+):[A-Z]+=(.*)$/gm)) out[m[1]] = m[2].trim();
  } catch {
    // No cache: a binary given through CORVANE_BIN; nothing to check.
  }
  return out;
}

// Resolves once nothing listens on the port (another end-to-end run, a demo); the app's site
// origin is compiled in, so the benchmark cannot move to another port.
export async function waitForFreePort(port, seconds) {
  const free = () =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
  const end = Date.now() + seconds * 1000;
  let told = false;
  while (!(await free())) {
    if (Date.now() >= end) unavailable(`port ${port} stays in use (an end-to-end test or the demo?); try again when it is free.`);
    if (!told) {
      process.stderr.write(`port ${port} is in use; waiting up to ${seconds} s for it...\n`);
      told = true;
    }
    await sleep(1000);
  }
}

// Runs fn() once the port is free, again when another run took the port between the check and
// fn's own listen (the stand-in site or the proxy failing with EADDRINUSE).
export async function onFreePort(port, seconds, fn) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    await waitForFreePort(port, Math.max(0, (end - Date.now()) / 1000));
    try {
      return await fn();
    } catch (e) {
      if (!/EADDRINUSE/.test(e.message) || Date.now() >= end) throw e;
      process.stderr.write(`port ${port} was taken meanwhile; trying again\n`);
      await sleep(1000);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The two programs

export const BASELINE_TITLE = 'Corvane Baseline';
export const BLANK_BAR_TITLE = 'Corvane Blank Bar';

// corvane, and a bare WebKitGTK window with the same layout loading the same pages: the title-bar
// page from ui/ (its bridge calls fail there, which costs nothing) above the stand-in site; and
// that window with an empty bar page drawn as corvane draws its own (blankbar), for what a web
// process of the bar costs before its page. `corvaneEnv` is extra environment for corvane alone.
export function targets(env, { corvaneEnv = {} } = {}) {
  const { h, baseline } = env;
  const bare = (title, bar, extra = []) => (s) =>
    s.spawn(
      baseline,
      [
        '--title', title,
        '--bar', bar,
        '--bar-height', String(h.BAR_HEIGHT),
        ...extra,
        '--trust-cert', s.site.cert,
        '--trust-host', new URL(s.site.origin).hostname,
        s.site.url('/'),
      ],
      { name: 'baseline' },
    );
  return {
    corvane: {
      key: 'corvane',
      label: 'corvane',
      windowName: h.WINDOW_TITLE || 'Corvane',
      spawn: (s) => s.spawnCorvane([], { env: corvaneEnv }),
    },
    baseline: {
      key: 'baseline',
      label: 'baseline (bare WebKitGTK window)',
      windowName: BASELINE_TITLE,
      spawn: bare(BASELINE_TITLE, pathToFileURL(path.join(SOURCE_DIR, 'ui', 'index.html')).href),
    },
    blankbar: {
      key: 'blankbar',
      label: 'bare window with an empty bar page, without compositing',
      windowName: BLANK_BAR_TITLE,
      spawn: bare(BLANK_BAR_TITLE, 'about:blank', ['--bar-no-compositing']),
    },
    // Chromium's app window on the site alone (no title-bar page), its content the size of the
    // site's part of the other two, drawn without a frame of its own (the window manager's frame
    // lies outside the window measured), so that the site's points are where they are in the
    // page. Its sound goes nowhere, as the other two play into GStreamer's fake sink.
    chromium: {
      key: 'chromium',
      label: 'chromium --app',
      windowName: '.*Stand-in Music',
      siteTop: 0,
      spawn: (s) => {
        const profile = path.join(s.dirs.home, 'chromium');
        fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
        fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ browser: { custom_chrome_frame: false } }));
        return s.spawn(
          env.chromium,
          [
            `--app=${s.site.url('/')}`,
            `--user-data-dir=${profile}`,
            `--window-size=1280,${820 - h.BAR_HEIGHT}`,
            '--no-first-run', '--no-default-browser-check', '--disable-sync', '--password-store=basic',
            // --test-type: without the bar that warns of the two flags before it, which would
            // push the page down.
            '--ignore-certificate-errors', '--test-type', '--disable-audio-output', '--autoplay-policy=user-gesture-required',
            ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
          ],
          { name: 'chromium' },
        );
      },
    },
  };
}

// Chromium's binary, or null when it is not installed.
export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const file = path.join(dir, name);
      if (executable(file)) return file;
    }
  }
  return null;
}

// Where a point of the site page (a LAYOUT rectangle) lands in the target's window.
export function sitePoint(s, target, rect) {
  const [x, y] = s.sitePoint(rect);
  return [x, y - (target.siteTop === undefined ? 0 : s.sitePoint({ x: 0, y: 0 })[1] - target.siteTop)];
}

// Runs `fn(session)` in a fresh session (own display, XDG home, site) and closes it afterwards,
// also when the script is interrupted.
const open = new Set();
let interruptHooked = false;
export async function withSession(h, opts, fn) {
  if (!interruptHooked) {
    interruptHooked = true;
    for (const sig of ['SIGINT', 'SIGTERM']) {
      process.on(sig, async () => {
        process.stderr.write(`\n${sig}: closing ${open.size} session(s)\n`);
        await Promise.allSettled([...open].map((s) => s.close()));
        process.exit(130);
      });
    }
  }
  const session = await h.startSession(null, { fakeBrowser: false, ...opts });
  open.add(session);
  try {
    return await fn(session);
  } catch (e) {
    if (!(e instanceof Unavailable)) e.message += `\n--- session logs ---\n${session.logs()}`;
    throw e;
  } finally {
    open.delete(session);
    await session.close();
  }
}

// Rejects when the program ends before `promise` settles: a crash must not look like a timeout.
export function unlessExits(proc, promise) {
  return Promise.race([
    promise,
    proc.exited.then((info) => {
      throw new Error(`${proc.name} exited early (${JSON.stringify(info)})\n${proc.tail('stderr', 30)}`);
    }),
  ]);
}

// ---------------------------------------------------------------------------------------------
// Paint probe

// What "painted" means, in window coordinates at scale 1. The bar: its wordmark's ink shows in the
// brand area (some of it, not all: a window that is still blank white is no wordmark) while the
// empty middle of the bar has the bar's own colour (not the window's #0b0b0e behind it). The site:
// the home page's marker block shows in its colour.
export function paintChecks(h) {
  const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');
  const m = h.LAYOUT.marker;
  return [
    'bar=40,10,70,16,e2e2e4,24,0.05,0.5',
    'bar=240,4,800,26,0d0d11,1,0.98',
    `site=${m.x},${h.BAR_HEIGHT + m.y},${m.w},${m.h},${hex(h.COLORS.marker.home)},8,0.9`,
  ];
}

// Starts the probe for the window named `windowName` and resolves once it watches.
// `probe.result()` resolves to { window, bar, site } (times in ms since 1970) when all painted.
// When the probe gives up, a screenshot of the window goes to the session's log folder (kept with
// --keep) so that one can see what it showed instead.
export async function startProbe(session, xprobe, windowName, { timeoutMs = 60_000, checks } = {}) {
  const proc = session.spawn(xprobe, ['--name', windowName, '--timeout-ms', String(timeoutMs), ...checks], { name: 'xprobe' });
  await proc.waitForStdout('"event":"ready"', { timeout: 10_000 });
  const shoot = async () => {
    try {
      const [id] = await session.x.findWindows(`^${windowName}$`);
      if (!id) return '';
      const file = path.join(session.dirs.logDir, `probe-failure-${Date.now()}.png`);
      await session.x.screenshot({ window: id, file });
      return `\nthe window as it was: ${file}${process.env.CORVANE_E2E_KEEP ? '' : ' (run with --keep to keep it)'}`;
    } catch (e) {
      return `\n(no screenshot: ${e.message})`;
    }
  };
  return {
    proc,
    async result() {
      await proc.exited;
      const events = proc.stdoutLines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
      const out = {};
      for (const e of events) {
        if (e.event === 'window') out.window = e.t;
        if (e.event === 'paint') out[e.name] = e.t;
      }
      const timeout = events.find((e) => e.event === 'timeout');
      if (timeout) {
        const pending = timeout.pending.map((p) => `${p.name} (${(p.fraction * 100).toFixed(0)}% of [${p.rect}])`).join(", ");
        const what = timeout.window ? `still not painted: ${pending}` : `no window named "${windowName}"`;
        throw new Error(`the paint probe gave up after ${timeoutMs} ms: ${what}${await shoot()}`);
      }
      if (proc.exitInfo.code !== 0) throw new Error(`the paint probe failed (${JSON.stringify(proc.exitInfo)}): ${proc.tail()}`);
      return out;
    },
  };
}

// ---------------------------------------------------------------------------------------------
// /proc

let clockTicks = null;
function ticksPerSecond() {
  if (clockTicks === null) {
    try {
      clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
    } catch {
      clockTicks = 100;
    }
  }
  return clockTicks;
}

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const f = text.slice(close + 2).split(' '); // f[0] is field 3 (state)
    return { pid, comm, state: f[0], ppid: Number(f[1]), utime: Number(f[11]), stime: Number(f[12]) };
  } catch {
    return null;
  }
}

// The process and all its descendants (web processes, network process, helpers), by parent links.
export function processTree(rootPid) {
  const all = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const st = readStat(Number(entry));
    if (st) all.push(st);
  }
  const byParent = new Map();
  for (const st of all) {
    if (!byParent.has(st.ppid)) byParent.set(st.ppid, []);
    byParent.get(st.ppid).push(st);
  }
  const root = all.find((s) => s.pid === rootPid);
  if (!root) return [];
  const out = [];
  const stack = [root];
  while (stack.length) {
    const st = stack.pop();
    if (st.state === 'Z') continue;
    out.push(st);
    for (const c of byParent.get(st.pid) || []) stack.push(c);
  }
  return out;
}

// Resident memory of the tree: RSS (counts shared pages once per process) and PSS (shares them
// out), in KiB, with each process's own figures, its private pages (mapped by no other process)
// among them.
export function treeMemory(rootPid) {
  const procs = [];
  for (const st of processTree(rootPid)) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${st.pid}/smaps_rollup`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    procs.push({
      pid: st.pid, comm: st.comm, rssKiB: kib('Rss'), pssKiB: kib('Pss'),
      privateKiB: kib('Private_Clean') + kib('Private_Dirty'),
    });
  }
  return {
    rssKiB: procs.reduce((a, p) => a + p.rssKiB, 0),
    pssKiB: procs.reduce((a, p) => a + p.pssKiB, 0),
    processes: procs,
  };
}

// The title bar's web process in a tree: the first web process started, since both programs make
// and load the bar's view before the site's.
export function barProcess(processes) {
  return processes.filter((p) => p.comm.startsWith('WebKitWebProces')).sort((a, b) => a.pid - b.pid)[0] ?? null;
}

// What a process of a program's tree does, from its command line: the program itself ("ui
// process"), WebKit's network process and its web processes in the order they started (both
// WebKit programs make the bar's view before the site's, so the first is the bar's), and
// Chromium's renderers, GPU process, network service and zygotes by their --type.
export function roles(rootPid, tree = processTree(rootPid)) {
  const out = [];
  const web = tree.filter((p) => p.comm.startsWith('WebKitWebProces')).sort((a, b) => a.pid - b.pid);
  const count = new Map();
  for (const p of tree) {
    let role;
    if (p.pid === rootPid) role = 'ui process';
    else if (p.comm.startsWith('WebKitNetworkPr')) role = 'network process';
    else if (web.includes(p)) role = ['bar web process', 'site web process'][web.indexOf(p)] ?? `web process ${web.indexOf(p) + 1}`;
    else {
      const args = commandLine(p.pid);
      const type = args.find((a) => a.startsWith('--type='))?.slice(7);
      const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
      if (type === 'renderer') role = 'renderer';
      else if (type === 'gpu-process') role = 'gpu process';
      else if (type === 'utility' && sub?.startsWith('network.')) role = 'network process';
      else if (type) role = `${type}${sub ? ` ${sub.split('.').pop()}` : ''}`;
      else role = p.comm;
      const n = (count.get(role) ?? 0) + 1;
      count.set(role, n);
      if (n > 1) role = `${role} ${n}`;
    }
    out.push({ pid: p.pid, role });
  }
  return out;
}

function commandLine(pid) {
  try {
    // Chromium's child processes rewrite their command line as one text, its words apart by spaces.
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  } catch {
    return [];
  }
}

// CPU seconds (user + system) of each thread of a process, keyed by thread id, with its name.
export function threadCpu(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const st = readStat(`${pid}/task/${tid}`);
    if (st) out.set(Number(tid), { comm: st.comm, seconds: (st.utime + st.stime) / ticksPerSecond() });
  }
  return out;
}

// One reading of a tree by role: { role: { pid, seconds, threads } } (threads: threadCpu).
export function roleCpu(rootPid) {
  const out = {};
  for (const { pid, role } of roles(rootPid)) {
    const st = readStat(pid);
    if (st) out[role] = { pid, seconds: (st.utime + st.stime) / ticksPerSecond(), threads: threadCpu(pid) };
  }
  return out;
}

// CPU seconds per minute of each role between two roleCpu readings `seconds` apart, with its
// busiest threads (named; threads of one name summed), and for the program's own process its main
// thread as a role of its own ("ui main thread"). A role whose process was replaced in between
// counts its new process from its start.
export function roleCpuBetween(before, after, seconds, { topThreads = 4 } = {}) {
  const perMin = (s) => (s / seconds) * 60;
  const out = {};
  for (const [role, a] of Object.entries(after)) {
    const b = before[role]?.pid === a.pid ? before[role] : null;
    const byName = new Map();
    for (const [tid, t] of a.threads) {
      const spent = t.seconds - (b?.threads.get(tid)?.seconds ?? 0);
      byName.set(t.comm, (byName.get(t.comm) ?? 0) + spent);
    }
    const threads = [...byName].map(([name, s]) => ({ name, perMin: perMin(s) })).sort((x, y) => y.perMin - x.perMin);
    out[role] = { perMin: perMin(a.seconds - (b?.seconds ?? 0)), threads: threads.slice(0, topThreads) };
    if (role === 'ui process') {
      const main = a.threads.get(a.pid);
      out['ui main thread'] = { perMin: perMin((main?.seconds ?? 0) - (b?.threads.get(a.pid)?.seconds ?? 0)), threads: [] };
    }
  }
  return out;
}

// The figures of roleCpuBetween as one line per role: "role 1.23 (thread 0.5, thread 0.2)".
export function roleCpuText(byRole) {
  return Object.entries(byRole).map(([role, r]) =>
    `${role} ${r.perMin.toFixed(2)}${r.threads.length ? ` (${r.threads.map((t) => `${t.name} ${t.perMin.toFixed(2)}`).join(', ')})` : ''}`);
}

// CPU time (user + system) of every process of the tree, in seconds, keyed by pid.
export function treeCpu(rootPid) {
  const out = new Map();
  for (const st of processTree(rootPid)) out.set(st.pid, { comm: st.comm, seconds: (st.utime + st.stime) / ticksPerSecond() });
  return out;
}

// CPU seconds the tree spent between two treeCpu readings, in all and by process; a process that
// appeared in between counts from its start. (A process that ended in between is lost; `ended`
// says how many.)
export function cpuBetween(before, after) {
  const byProcess = [];
  for (const [pid, a] of after) byProcess.push({ pid, comm: a.comm, seconds: a.seconds - (before.get(pid)?.seconds ?? 0) });
  let ended = 0;
  for (const pid of before.keys()) if (!after.has(pid)) ended++;
  return { seconds: byProcess.reduce((sum, p) => sum + p.seconds, 0), byProcess, ended };
}

// ---------------------------------------------------------------------------------------------
// Figures and the report

export function median(xs) {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

export function summary(xs) {
  const v = xs.filter((x) => Number.isFinite(x));
  return { median: median(v), min: Math.min(...v), max: Math.max(...v), n: v.length, samples: xs };
}

const fmt = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');

// The ratio corvane / baseline of one figure. The scripts measure the two programs in pairs, one
// right after the other, so the ratio is the median of the pairs' ratios: a machine that is busier
// for a while slows both of a pair and leaves their ratio alone, where it would shift a ratio of
// medians. Without pairs (different counts) it falls back to the ratio of the medians.
export function pairedRatio(corvane, baseline) {
  const a = corvane.samples;
  const b = baseline.samples;
  if (a.length && a.length === b.length) return median(a.map((x, i) => x / b[i]));
  return corvane.median / baseline.median;
}

// Prints rows { metric, unit, corvane, baseline } (summaries of paired samples) as a table with
// their ratios, and writes them as JSON when asked. Returns the rows with their ratios.
export function report(title, rows, opts, extra = {}) {
  const out = rows.map((r) => ({ ...r, ratio: pairedRatio(r.corvane, r.baseline) }));
  const head = ['metric', 'corvane (median [min..max])', 'baseline (median [min..max])', 'ratio'];
  const cell = (s, digits) => `${fmt(s.median, digits)} [${fmt(s.min, digits)}..${fmt(s.max, digits)}]`;
  const lines = out.map((r) => [
    `${r.metric} (${r.unit})`,
    cell(r.corvane, r.digits ?? 1),
    cell(r.baseline, r.digits ?? 1),
    `${fmt(r.ratio, 2)}x`,
  ]);
  const widths = head.map((hd, i) => Math.max(hd.length, ...lines.map((l) => l[i].length)));
  const row = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
  process.stdout.write(`\n${title}\n${row(head)}\n${widths.map((w) => '-'.repeat(w)).join('  ')}\n`);
  for (const l of lines) process.stdout.write(`${row(l)}\n`);
  if (extra.note) process.stdout.write(`${extra.note}\n`);
  if (opts.json) {
    fs.writeFileSync(opts.json, `${JSON.stringify({ benchmark: title, time: new Date().toISOString(), rows: out, ...extra }, null, 2)}\n`);
    process.stdout.write(`(written to ${opts.json})\n`);
  }
  return out;
}

// Runs main() and turns a missing prerequisite into a clear message with exit status 2.
export function run(main) {
  main().then(
    () => process.exit(0),
    (e) => {
      if (e instanceof Unavailable) {
        process.stderr.write(`cannot run this benchmark: ${e.message}\n`);
        process.exit(2);
      }
      process.stderr.write(`benchmark failed: ${e.stack || e.message}\n`);
      process.exit(1);
    },
  );
}
