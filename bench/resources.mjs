#!/usr/bin/env node
// Resident memory and CPU time of the whole process tree (the program and every process it starts:
// WebKit's web and network processes and their helpers), read from /proc, for corvane and for the
// bare WebKitGTK baseline in the same run:
//   at rest        the page loaded and left alone: memory, and CPU time per minute
//   song playing   the page's player playing a song: memory, and CPU time per minute with the
//                  window focused, visible but unfocused (another window active) and minimized
// and, for corvane, the title bar's equalizer as the window shows it while the song plays, focused
// and unfocused: its three bars' heights read from the window's pixels over --frames seconds and
// fitted against the motion its page asks for (bench/frames.mjs).
// With --discord (the default) a fake Discord listens for both, so corvane's presence worker
// connects and sends as it would for a user; the baseline has nothing that talks to it.
//
// The song is the stand-in site's long one (/song/3), reached by a click on its link, so that a
// measuring window of a few minutes still lies inside the song.
import path from 'node:path';
import { barHeights, changesPerSecond, findEqualizer, fitMotion, peakAccent, sampleFrames } from './frames.mjs';
import {
  barProcess,
  COMMON_OPTIONS,
  COMMON_USAGE,
  cpuBetween,
  parseOptions,
  roleCpu,
  roleCpuBetween,
  roleCpuText,
  sitePoint,
  onFreePort,
  prepare,
  report,
  run,
  sleep,
  summary,
  targets,
  treeCpu,
  treeMemory,
  unavailable,
  unlessExits,
  withSession,
} from './lib.mjs';

const USAGE = `
usage: node bench/resources.mjs [options]

Memory and CPU time of corvane's process tree against a bare WebKitGTK window, and the title bar's
equalizer as corvane's window shows it.
  --runs N          measured runs of each program, alternating (default 1)
  --settle S        seconds to wait after each change before measuring (default 5)
  --rest S          seconds of the at-rest CPU window (default 20)
  --play S          seconds of each playing CPU window: focused, unfocused, minimized (default 40)
  --frames S        seconds of equalizer readings from the window (default 2; 0 for none)
  --states LIST     the playing states measured, comma-separated: focused, unfocused, minimized
                    (default all three, in this order)
  --programs LIST   which to measure, comma-separated: corvane, baseline, blankbar (the bare window
                    with an empty bar page, at rest only), chromium (its --app window on the site
                    alone) (default all four; chromium only where it is installed)
  --corvane-env KV  extra environment for corvane, NAME=VALUE[,NAME=VALUE] (to try engine settings)
  --discord         let a fake Discord listen (default on; --discord=no for none)
${COMMON_USAGE}`;

const SONG = '3';
const STATES = ['focused', 'unfocused', 'minimized'];
// Puts the program's window into one of the STATES. "unfocused" activates a small window of its
// own in the screen's corner, away from the program's window, which stays fully visible.
async function enterState(s, win, state, other) {
  if (state === 'minimized') {
    await s.x.minimize(win);
    return;
  }
  if (state === 'unfocused') {
    await s.x.activate(other);
    return;
  }
  await s.x.activate(win);
}

// Where the equalizer is in corvane's window: where the accent shows in the bar.
async function equalizerRect(s, env, name) {
  const rect = await findEqualizer(s.spawn, env.xprobe, name);
  if (!rect) throw new Error('no equalizer in the title bar (no accent colour where the song shows)');
  return rect;
}

// The equalizer's motion in corvane's window, read from its box.
async function equalizer(s, env, name, rect, seconds) {
  const frames = await sampleFrames(s.spawn, env.xprobe, name, rect, seconds * 1000);
  // An inactive window draws the bars through an opacity: their heights count in its units.
  const peak = Math.max(...frames.map(peakAccent));
  const { samples } = barHeights(frames, peak);
  const fit = fitMotion(samples);
  if (!fit) throw new Error(`too few equalizer readings to fit (${samples.length}, bars ${samples[0]?.h.length})`);
  return {
    rect,
    readings: frames.length,
    changesPerSecond: changesPerSecond(frames),
    // How strong the accent is at its strongest: 1 for the active window, 0.55 for an inactive one.
    peak,
    bars: fit.bars,
    offsetErrMs: fit.offsetErrMs,
  };
}

async function oneRun(env, target, opts) {
  const { h } = env;
  return withSession(h, {}, async (s) => {
    let fake = null;
    if (opts.discord) {
      fake = await env.fakeDiscord.startFakeDiscord({ path: path.join(s.dirs.runtimeDir, 'discord-ipc-0') });
    }
    try {
      const proc = target.spawn(s);
      const guard = (p) => unlessExits(proc, p);
      const win = await guard(s.x.waitForWindow(`^${target.windowName}$`, { timeout: 60_000 }));
      await guard(s.site.waitForBeacon((b) => b.event === 'load', { timeout: 60_000, what: 'the first page' }));
      // The window that takes the focus for "unfocused": small, in the corner the program's
      // centred window leaves free.
      s.spawn('xmessage', ['-geometry', '160x40+0+0', '-title', 'elsewhere', 'elsewhere'], { name: 'elsewhere' });
      const other = await s.x.waitForWindow('^elsewhere$', { timeout: 20_000 });
      await s.x.activate(win);

      await s.x.click(win, ...sitePoint(s, target, h.LAYOUT[`song${SONG}`]));
      await guard(s.site.waitForBeacon((b) => b.event === 'load' && b.page === `/song/${SONG}`, { timeout: 30_000, what: `the page of song ${SONG}` }));

      await sleep(opts.settle * 1000);
      const rest0 = treeCpu(proc.pid);
      const restRoles0 = roleCpu(proc.pid);
      await sleep(opts.rest * 1000);
      const restCpu = cpuBetween(rest0, treeCpu(proc.pid));
      const restRoles = roleCpuBetween(restRoles0, roleCpu(proc.pid), opts.rest);
      const restMem = treeMemory(proc.pid);
      const perMinute = (cpu, seconds) => (cpu.seconds / seconds) * 60;
      const procList = (mem) => mem.processes.map((p) => `${p.comm}:${(p.pssKiB / 1024).toFixed(0)}/${(p.privateKiB / 1024).toFixed(0)}`).join(' ');
      const bar = barProcess(restMem.processes);
      const r = {
        restRssMiB: restMem.rssKiB / 1024,
        restPssMiB: restMem.pssKiB / 1024,
        restCpuPerMin: perMinute(restCpu, opts.rest),
        restProcesses: procList(restMem),
        bar: bar && { pssMiB: bar.pssKiB / 1024, privateMiB: bar.privateKiB / 1024 },
        ended: restCpu.ended,
        byProcess: { rest: restCpu.byProcess.map((p) => `${p.comm}:${perMinute(p, opts.rest).toFixed(2)}`).join(' ') },
        byRole: { rest: restRoles },
      };
      if (target.key === 'blankbar') return r;  // only what a bar's web process costs at rest

      const clicked = Date.now();
      await s.x.click(win, ...sitePoint(s, target, h.LAYOUT.play));
      await guard(s.site.waitForBeacon((b) => b.event === 'playing' && b.time >= clicked, { timeout: 30_000, what: 'the song to play' }));
      await sleep(opts.settle * 1000);
      const playStart = Date.now();
      const playMem = treeMemory(proc.pid);
      r.playRssMiB = playMem.rssKiB / 1024;
      r.playPssMiB = playMem.pssKiB / 1024;
      r.processes = procList(playMem);

      r.eq = {};
      let eqRect = null;
      for (const state of opts.states) {
        await enterState(s, win, state, other);
        await sleep(Math.min(opts.settle, 2) * 1000);
        const st = await s.x.state(win);
        const inState = state === 'minimized' ? st.minimized : state === 'focused' ? st.focused && !st.minimized : !st.focused && !st.minimized;
        if (!inState) throw new Error(`the window is not ${state}: ${JSON.stringify(st)}`);
        // The equalizer as the window shows it, before the CPU window (the probe's own reading
        // is not in the program's tree, but it loads the machine).
        if (target.key === 'corvane' && opts.frames > 0 && state !== 'minimized') {
          // Found once, in the focused window's full colour.
          eqRect ??= await guard(equalizerRect(s, env, target.windowName));
          r.eq[state] = await guard(equalizer(s, env, target.windowName, eqRect, opts.frames));
        }
        const c0 = treeCpu(proc.pid);
        const roles0 = roleCpu(proc.pid);
        await sleep(opts.play * 1000);
        const cpu = cpuBetween(c0, treeCpu(proc.pid));
        r.byRole[state] = roleCpuBetween(roles0, roleCpu(proc.pid), opts.play);
        r[`play_${state}CpuPerMin`] = perMinute(cpu, opts.play);
        r.byProcess[state] = cpu.byProcess.map((p) => `${p.comm}:${perMinute(p, opts.play).toFixed(2)}`).join(' ');
        r.ended += cpu.ended;
      }
      await s.x.activate(win);

      const stopped = (await s.site.state()).beacons.find((b) => (b.event === 'pause' || b.event === 'ended' || b.event === 'error') && b.time >= playStart);
      if (stopped) throw new Error(`the song stopped while measuring (${stopped.event} at ${((stopped.time - playStart) / 1000).toFixed(1)} s)`);
      if (!proc.running) throw new Error(`${target.key} exited while measuring\n${proc.tail()}`);
      return r;
    } finally {
      if (fake) await fake.close();
    }
  });
}

const metrics = (states) => [
  ['restPssMiB', 'memory at rest, PSS', 'MiB'],
  ['restRssMiB', 'memory at rest, RSS', 'MiB'],
  ['playPssMiB', 'memory playing, PSS', 'MiB'],
  ['playRssMiB', 'memory playing, RSS', 'MiB'],
  ['restCpuPerMin', 'CPU at rest', 'CPU s per min'],
  ...states.map((st) => [`play_${st}CpuPerMin`, `CPU playing, ${st}`, 'CPU s per min']),
];

// CPU s/min of each role in each state, over the runs of each program: median [min..max], with
// corvane's excess over the baseline of the same pair of runs.
function roleReport(results, states) {
  const lines = ['', 'CPU s/min by process (median [min..max] over the runs); corvane - baseline, pair by pair:'];
  const range = (xs) => {
    const v = summary(xs);
    return v.n ? `${v.median.toFixed(2)} [${v.min.toFixed(2)}..${v.max.toFixed(2)}]` : '-';
  };
  for (const state of ['rest', ...states]) {
    lines.push(`${state === 'rest' ? 'at rest' : `playing, ${state}`}:`);
    const roleNames = [...new Set(Object.values(results).flatMap((runs) => runs.flatMap((r) => Object.keys(r.byRole?.[state] ?? {}))))];
    for (const role of roleNames) {
      const of = (key) => results[key].map((r) => r.byRole?.[state]?.[role]?.perMin).filter((x) => x !== undefined);
      const c = of('corvane');
      const b = of('baseline');
      const cells = ['corvane', 'baseline', 'chromium'].filter((k) => of(k).length).map((k) => `${k} ${range(of(k))}`);
      if (c.length && c.length === b.length) cells.push(`excess ${range(c.map((x, i) => x - b[i]))}`);
      lines.push(`  ${role.padEnd(18)} ${cells.join('; ')}`);
    }
  }
  const total = (key, st) => results[key].map((r) => r[`play_${st}CpuPerMin`]);
  for (const st of states) {
    const c = total('corvane', st);
    const b = total('baseline', st);
    if (c.length && c.length === b.length) lines.push(`whole tree playing, ${st}: corvane - baseline ${range(c.map((x, i) => x - b[i]))}` +
      (results.chromium.length ? `; chromium ${range(total('chromium', st))}; corvane - chromium ${results.chromium.length === c.length ? range(c.map((x, i) => x - total('chromium', st)[i])) : '-'}` : ''));
  }
  return lines.join('\n');
}

function eqReport(runs) {
  const lines = ['', 'Title-bar equalizer in corvane\'s window, playing (per run and state): one-way period fitted [expected] ms,',
    'lowest..highest height (share of the box, counted in the strength of the accent shown; the page asks 0.25..1),',
    'fit error (share of the box, RMS)'];
  runs.forEach((r, i) => {
    for (const [state, e] of Object.entries(r.eq ?? {})) {
      lines.push(`run ${i + 1}, ${state}: ${e.readings} readings at [${e.rect.x},${e.rect.y} ${e.rect.w}x${e.rect.h}], picture changed ${e.changesPerSecond.toFixed(0)} times/s; ` +
        `accent at most ${e.peak.toFixed(2)}; offsets hold within ${e.offsetErrMs} ms`);
      for (const b of e.bars) {
        lines.push(`  ${b.period} [${b.expected}] ms, ${b.min.toFixed(2)}..${b.max.toFixed(2)}, err ${b.err.toFixed(3)}`);
      }
    }
  });
  return lines.join('\n');
}

async function main() {
  const opts = parseOptions(USAGE, { runs: 1, settle: 5, rest: 20, play: 40, frames: 2, programs: '', states: STATES.join(','), corvaneEnv: '', discord: true, ...COMMON_OPTIONS });
  opts.states = opts.states.split(',').filter(Boolean);
  for (const st of opts.states) if (!STATES.includes(st)) unavailable(`--states knows ${STATES.join(', ')}, not ${st}`);
  const env = await prepare(opts, { needProbe: opts.frames > 0, needFakeDiscord: opts.discord });
  if (!opts.programs) opts.programs = `corvane,baseline,blankbar${env.chromium ? ',chromium' : ''}`;
  if (opts.programs.split(',').includes('chromium') && !env.chromium) unavailable('chromium is not installed');
  const { h } = env;
  const song = h.SONGS?.find((x) => x.id === SONG);
  if (!song) unavailable(`the stand-in site has no song ${SONG}`);
  const needed = opts.settle + 2 * (opts.frames + 1) + opts.states.length * (opts.play + Math.min(opts.settle, 2) + 1) + 5;
  if (needed > song.seconds) {
    unavailable(`the playing windows (about ${needed} s with --settle, --frames and each --play) must stay inside the ${song.seconds} s song`);
  }
  const extraEnv = Object.fromEntries(opts.corvaneEnv.split(',').filter(Boolean).map((kv) => {
    const i = kv.indexOf('=');
    if (i <= 0) unavailable(`--corvane-env wants NAME=VALUE, got ${kv}`);
    return [kv.slice(0, i), kv.slice(i + 1)];
  }));
  const all = targets(env, { corvaneEnv: extraEnv });
  const wanted = opts.programs.split(',').filter(Boolean);
  for (const w of wanted) if (!all[w]) unavailable(`--programs knows corvane, baseline, blankbar and chromium, not ${w}`);
  const results = { corvane: [], baseline: [], blankbar: [], chromium: [] };
  for (let i = 0; i < opts.runs; i++) {
    const order = (i % 2 ? ['corvane', 'baseline', 'chromium', 'blankbar'] : ['blankbar', 'chromium', 'baseline', 'corvane']).filter((k) => wanted.includes(k));
    for (const key of order) {
      const target = all[key];
      const r = await onFreePort(h.SITE_PORT, opts.portWait, () => oneRun(env, target, opts));
      const playing = r.playPssMiB === undefined ? [] : [
        `playing ${r.playPssMiB.toFixed(0)} MiB PSS, ${opts.states.map((st) => `${st} ${r[`play_${st}CpuPerMin`].toFixed(2)}`).join(', ')} CPU s/min`];
      process.stderr.write(
        `run ${i + 1}/${opts.runs} ${target.key}: ` +
          [`rest ${r.restPssMiB.toFixed(0)} MiB PSS, ${r.restCpuPerMin.toFixed(2)} CPU s/min`, ...playing].join('; ') + '\n' +
          `  processes (PSS/private MiB) at rest ${r.restProcesses}${r.processes ? `; playing ${r.processes}` : ''}\n` +
          ['rest', ...opts.states].filter((st) => r.byRole[st]).map((st) => `  CPU s/min by process, ${st === 'rest' ? 'at rest' : st}: ${roleCpuText(r.byRole[st]).join('; ')}\n`).join('') +
          `${r.ended ? `  ${r.ended} process(es) ended while measured\n` : ''}`,
      );
      results[target.key].push(r);
    }
  }
  const rows = metrics(opts.states).map(([k, name, unit]) => ({
    metric: name,
    unit,
    digits: k.includes('Cpu') ? 2 : 1,
    corvane: summary(results.corvane.map((r) => r[k])),
    baseline: summary(results.baseline.map((r) => r[k])),
  }));
  const eqText = eqReport(results.corvane);
  const barOf = (key) => {
    const runs = results[key].filter((r) => r.bar);
    if (!runs.length) return `${key} -`;
    const pss = summary(runs.map((r) => r.bar.pssMiB));
    const own = summary(runs.map((r) => r.bar.privateMiB));
    return `${key} ${pss.median.toFixed(1)} / ${own.median.toFixed(1)}`;
  };
  const barText = '\nThe title bar\'s web process at rest, PSS / private MiB (median): ' +
    ['corvane', 'baseline', 'blankbar'].map(barOf).join('; ') +
    '\n(blankbar: the bare window with an empty bar page drawn without compositing, as corvane draws its own pages)';
  report('Resources: corvane against a bare WebKitGTK window', rows, opts, {
    note:
      'ratio = median of corvane / baseline over the pairs of runs. PSS shares pages between the processes of the tree; RSS counts them in each.' +
      `\nCPU windows: ${opts.rest} s at rest, ${opts.play} s playing in each state, after ${opts.settle} s to settle; fake Discord ${opts.discord ? 'listening' : 'absent'}.` +
      (Object.keys(extraEnv).length ? `\ncorvane's extra environment: ${opts.corvaneEnv}` : '') +
      barText + roleReport(results, opts.states) + eqText,
    runs: opts.runs,
    processes: {
      corvane: results.corvane.map((r) => ({ restPssMiB: r.restProcesses, pssMiB: r.processes, cpuPerMin: r.byProcess, byRole: r.byRole })),
      baseline: results.baseline.map((r) => ({ restPssMiB: r.restProcesses, pssMiB: r.processes, cpuPerMin: r.byProcess, byRole: r.byRole })),
      chromium: results.chromium.map((r) => ({ restPssMiB: r.restProcesses, pssMiB: r.processes, cpuPerMin: r.byProcess, byRole: r.byRole })),
      blankbar: results.blankbar.map((r) => ({ restPssMiB: r.restProcesses })),
    },
    bar: Object.fromEntries(Object.entries(results).map(([k, runs]) => [k, runs.map((r) => r.bar)])),
    equalizer: results.corvane.map((r) => r.eq),
  });
}

run(main);
