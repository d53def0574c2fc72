// The polite ends that a Linux desktop gives a running program, on the real binary under Xvfb:
// SIGTERM (a logout, `kill`), SIGINT (Ctrl+C in its terminal, to its whole process group) and
// SIGHUP (the terminal gone) each end Corvane as a close of its window does: status 0, the
// window-state file written with the place the window was moved to, the lock and the socket gone.
// A display that dies under it ends it with status 0 too, the state it last knew saved.
// The same holds for a signal that comes while Corvane is still starting: before its loop runs,
// while the web engine starts its helper processes (which a Ctrl+C to the group reaches as well),
// and while the window manager places the window (the place of the earlier run is kept). An end
// whose display dies in the same moment is over within its bound. Corvane and its web processes
// hold all three signals for its loop; what is started for it that may outlive it (the session
// bus that GLib starts where there is none, and what that bus starts) holds none of them.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, requireCorvane, waitFor, WINDOW_TITLE, LAYOUT, COLORS } from '../support/harness.mjs';
import { processTree, alive, blockedSignals, heldEndSignals, END_SIGNALS } from './processes.mjs';

const SCREEN = { width: 1920, height: 1080 };
const IDENTIFIER = 'io.corvane.desktop';

const stateFile = (s) => path.join(s.dirs.configHome, IDENTIFIER, '.window-state.json');

// Starts Corvane, waits for the site's page (a running Corvane: its web processes are up, so a
// signal to the whole group meets none of them being started), moves the window to `place` and
// waits until the window manager has it there.
async function startMoved(s, place) {
  const app = s.spawnCorvane();
  const win = await app.waitForWindow({ timeout: 60_000 });
  await s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });
  await waitFor(async () => {
    await s.x.move(win, place.x, place.y);
    const g = await s.x.geometry(win);
    return g.x === place.x && g.y === place.y;
  }, { timeout: 30_000, interval: 300, what: `the window at ${place.x},${place.y}` });
  return { app, win };
}

// The window state that an earlier run left.
const EARLIER = { x: 150, y: 110, width: 900, height: 640 };

function savedPlace(s) {
  const main = JSON.parse(fs.readFileSync(stateFile(s), 'utf8')).main;
  return { x: main.x, y: main.y };
}

test('SIGTERM, SIGINT and SIGHUP end Corvane with status 0 and the window state saved', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const cases = [
    { signal: 'SIGTERM', group: false, place: { x: 130, y: 90 } },
    { signal: 'SIGINT', group: true, place: { x: 210, y: 120 } },
    { signal: 'SIGHUP', group: true, place: { x: 170, y: 150 } },
  ];
  for (const c of cases) {
    await t.test(`${c.signal}${c.group ? ' to the process group' : ''}`, async () => {
      fs.rmSync(stateFile(s), { force: true });
      const { app } = await startMoved(s, c.place);
      // The app and each of its web processes hold the three for the loop (a group's Ctrl+C
      // would end a web process that takes it).
      const web = processTree(app.pid).filter((p) => p.comm.startsWith('WebKit'));
      assert.ok(web.some((p) => p.comm.startsWith('WebKitWebProces')), JSON.stringify(web));
      for (const p of [{ pid: app.pid, comm: 'corvane' }, ...web]) {
        assert.equal(heldEndSignals(p.pid), 'HUP INT TERM', `the end signals that ${p.comm} (${p.pid}) holds`);
      }
      if (c.group) app.signal(c.signal);
      else process.kill(app.pid, c.signal);
      assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
      assert.deepEqual(savedPlace(s), c.place, 'the file holds the place the window was moved to');
      const left = fs.readdirSync(s.dirs.runtimeDir).filter((n) => n.startsWith(`${IDENTIFIER}-sic`));
      assert.deepEqual(left, [], 'the socket is removed');
    });
  }
});

// Whether the process runs code of its own yet: its main thread holds the end signals (the first
// thing main() does). Before that the system's loader is still mapping the libraries, and a signal
// then ends any program by its default action; that span is not Corvane's to handle.
function holdsSignals(pid) {
  const mask = blockedSignals(pid);
  return mask !== null && (mask & END_SIGNALS) === END_SIGNALS;
}

// The processes left in a process group.
function groupMembers(pgid) {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((n) => {
    try {
      // The fields after the name in parentheses: state, ppid, pgrp.
      const stat = fs.readFileSync(`/proc/${n}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === pgid;
    } catch {
      return false;
    }
  });
}

test('a signal while Corvane starts ends it as a close, at every point of the start', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  // From the start of its own code to a running window with the site loading: before the loop
  // runs, while the web processes start (the group's signal reaches them too), while the window
  // is being shown.
  // Ctrl+C at each point; the other two at the start of the loop and at the window's showing.
  const cases = [
    ...[0, 20, 50, 100, 200, 350, 500].flatMap((delay) => [
      { signal: 'SIGINT', delay, group: false },
      { signal: 'SIGINT', delay, group: true },
    ]),
    { signal: 'SIGTERM', delay: 50, group: false },
    { signal: 'SIGTERM', delay: 500, group: false },
    { signal: 'SIGHUP', delay: 50, group: true },
    { signal: 'SIGHUP', delay: 500, group: true },
  ];
  for (const c of cases) {
    await t.test(`${c.signal} ${c.delay} ms in, to the ${c.group ? 'process group' : 'process'}`, async () => {
      // The state of an earlier run: restored if the window comes up, kept as it is if not.
      fs.mkdirSync(path.dirname(stateFile(s)), { recursive: true });
      fs.writeFileSync(stateFile(s), JSON.stringify({ main: { ...EARLIER, prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true, fullscreen: false } }));
      const app = s.spawnCorvane();
      await waitFor(() => holdsSignals(app.pid) || !app.running, { timeout: 10_000, interval: 1, what: 'the process to run its own code' });
      await new Promise((resolve) => setTimeout(resolve, c.delay));
      // Whether a window was on screen by the time of the signal (asked just before it).
      const shown = (await s.x.findWindows(`^${WINDOW_TITLE}$`, { pid: app.pid })).length > 0;
      if (c.group) app.signal(c.signal);
      else process.kill(app.pid, c.signal);
      assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
      assert.deepEqual(app.stderrMatching(/ERROR|CRITICAL|crashed/), [], 'no engine error on the way out');
      const left = fs.readdirSync(s.dirs.runtimeDir).filter((n) => n.startsWith(`${IDENTIFIER}-sic`));
      assert.deepEqual(left, [], 'the socket is removed');
      // Whether or not the window came up, the file holds the place: restored and saved again, or
      // left as the earlier run wrote it. A signal while the window manager is placing the window
      // (about 350 ms in, here) keeps the earlier place too: the window has none of its own yet.
      const main = JSON.parse(fs.readFileSync(stateFile(s), 'utf8')).main;
      assert.deepEqual({ x: main.x, y: main.y, width: main.width, height: main.height }, EARLIER, `the window state${shown ? ' of the window shown' : ''}`);
      // The helper processes that the signal did not end go with the application.
      await waitFor(() => groupMembers(app.pid).length === 0, { timeout: 10_000, interval: 100, what: 'the web processes to end with Corvane' });
    });
  }
});

test('a display that dies under Corvane ends it with status 0 and the state it last knew', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const place = { x: 240, y: 60 };
  // The window manager tells the app of the move in the same breath as it answers the geometry
  // question, so the move has reached the app by the time the display goes.
  const { app } = await startMoved(s, place);
  s.xvfb.proc.signal('SIGKILL');
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  assert.deepEqual(savedPlace(s), place);
});

// Ends a start `delay` ms after its own code runs with `signal`, to the process or its group, and
// waits for the exit; the earlier run's state is in the file.
async function endAfter(s, { signal, delay, group }) {
  const app = s.spawnCorvane();
  await waitFor(() => holdsSignals(app.pid) || !app.running, { timeout: 10_000, interval: 1, what: 'the process to run its own code' });
  await new Promise((resolve) => setTimeout(resolve, delay));
  if (group) app.signal(signal);
  else process.kill(app.pid, signal);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  await waitFor(() => groupMembers(app.pid).length === 0, { timeout: 10_000, interval: 100, what: 'the web processes to end with Corvane' });
  return app;
}

test('end signals at random times of a start never save a place the window did not have', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  const place = { x: 200, y: 150 };
  fs.rmSync(stateFile(s), { force: true });
  const { app } = await startMoved(s, place);
  process.kill(app.pid, 'SIGTERM');
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  assert.deepEqual(savedPlace(s), place, 'the run before saved its place');
  const signals = ['SIGTERM', 'SIGINT', 'SIGHUP'];
  for (let run = 0; run < 36; run++) {
    // Spread over the span, and each signal over all of it.
    const delay = Math.floor(((run + Math.random()) / 36) * 1500);
    const signal = signals[run % 3];
    const group = signal !== 'SIGTERM' && run % 2 === 0;
    await t.test(`${signal} ${delay} ms in`, async () => {
      const ended = await endAfter(s, { signal, delay, group });
      assert.deepEqual(savedPlace(s), place, `the place after ${signal} at ${delay} ms\n${ended.tail()}`);
    });
  }
});

test('an end signal while the display dies in the same moment ends Corvane within its bound, the state kept', async (t) => {
  if (!requireCorvane(t)) return;
  // The end's bound (App::end_bound, 5 s) and what a loaded machine adds to reach the process.
  const BOUND_MS = 5_000 + 2_000;
  // Of the built-in size, so that the site's marker is on screen.
  const before = { ...EARLIER, width: 1280, height: 820 };
  for (let run = 0; run < 20; run++) {
    const delay = [0, 50, 150, 400, 1000][run % 5];
    await t.test(`run ${run + 1}: the display killed ${delay} ms after the window's page`, async () => {
      const s = await startSession(t, { screen: SCREEN });
      try {
        fs.mkdirSync(path.dirname(stateFile(s)), { recursive: true });
        fs.writeFileSync(stateFile(s), JSON.stringify({ main: { ...before, prev_x: 0, prev_y: 0, maximized: false, visible: true, decorated: true, fullscreen: false } }));
        const app = s.spawnCorvane();
        const win = await app.waitForWindow({ timeout: 60_000 });
        await s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });
        await new Promise((resolve) => setTimeout(resolve, delay));
        const began = Date.now();
        process.kill(app.pid, 'SIGTERM');
        s.xvfb.proc.signal('SIGKILL');
        const exit = await app.waitForExit({ timeout: 30_000 });
        const took = Date.now() - began;
        assert.equal(exit.signal, null, app.tail());
        assert.equal(exit.code, 0, app.tail());
        assert.ok(took <= BOUND_MS, `gone ${took} ms after the signal`);
        const main = JSON.parse(fs.readFileSync(stateFile(s), 'utf8')).main;
        assert.deepEqual({ x: main.x, y: main.y, width: main.width, height: main.height }, before, 'the state the window had');
      } finally {
        await s.close();
      }
    });
  }
});

test('without a session bus, what GLib starts for Corvane holds no end signal and is gone or ends on SIGTERM after close', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t, { screen: SCREEN });
  // A runtime folder without the session's bus in it, and no bus address: GLib and the
  // accessibility bridge start a bus of their own (through the display), as on a bare X session.
  const runtime = fs.mkdtempSync(path.join(s.dirs.root, 'runtime-'));
  fs.chmodSync(runtime, 0o700);
  const app = s.spawnCorvane([], { env: { DBUS_SESSION_BUS_ADDRESS: undefined, NO_AT_BRIDGE: undefined, XDG_RUNTIME_DIR: runtime } });
  const win = await app.waitForWindow({ timeout: 60_000 });
  await s.x.waitForColor(win, ...s.sitePoint(LAYOUT.marker), COLORS.marker.home, { timeout: 60_000, what: 'the home page' });
  // Started for it: the processes that carry its session's mark and are not the session's own.
  const own = new Set(s.procs.map((p) => p.pid));
  const startedFor = () => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((pid) => {
    if (own.has(pid) || pid === app.pid || pid === process.pid) return false;
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      return /^(dbus-daemon|dbus-launch|at-spi)/.test(comm) &&
        fs.readFileSync(`/proc/${pid}/environ`).includes(`CORVANE_E2E_SESSION=${s.token}`);
    } catch {
      return false;
    }
  });
  const bus = await waitFor(() => {
    const found = startedFor();
    return found.length > 0 ? found : null;
  }, { timeout: 15_000, what: 'a bus started for Corvane' });
  const comms = bus.map((pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
  assert.ok(comms.includes('dbus-daemon'), `a bus daemon among ${comms.join(', ')}`);
  for (const pid of bus) {
    const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    assert.equal(heldEndSignals(pid), '', `the end signals that ${comm} (${pid}) holds`);
  }
  await s.x.close(win);
  assert.deepEqual(await app.waitForExit({ timeout: 30_000 }), { code: 0, signal: null }, app.tail());
  const left = startedFor().filter(alive);
  for (const pid of left) process.kill(pid, 'SIGTERM');
  await waitFor(() => left.every((pid) => !alive(pid)), { timeout: 10_000, what: `the processes left (${left.join(', ')}) to end on SIGTERM` });
});
