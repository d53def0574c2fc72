#!/usr/bin/env node
// Resident memory and CPU time of the whole process tree (the program and every process it starts:
// WebKit's web and network processes and their helpers), read from /proc, for corvane and for the
// bare WebKitGTK baseline in the same run:
//   at rest        the page loaded and left alone: memory, and CPU time per minute
//   song playing   the page's player playing a song: memory, and CPU time per minute
// With --discord (the default) a fake Discord listens for both, so corvane's presence worker
// connects and sends as it would for a user; the baseline has nothing that talks to it.
//
// The song is the stand-in site's long one (/song/3), reached by a click on its link, so that a
// measuring window of a few minutes still lies inside the song.
import path from 'node:path';
import {
  COMMON_OPTIONS,
  COMMON_USAGE,
  cpuBetween,
  parseOptions,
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

Memory and CPU time of corvane's process tree against a bare WebKitGTK window.
  --runs N          measured runs of each program, alternating (default 1)
  --settle S        seconds to wait after each change before measuring (default 5)
  --rest S          seconds of the at-rest CPU window (default 20)
  --play S          seconds of the playing CPU window (default 60)
  --discord         let a fake Discord listen (default on; --discord=no for none)
${COMMON_USAGE}`;

const SONG = '3';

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

      await s.x.click(win, ...s.sitePoint(h.LAYOUT[`song${SONG}`]));
      await guard(s.site.waitForBeacon((b) => b.event === 'load' && b.page === `/song/${SONG}`, { timeout: 30_000, what: `the page of song ${SONG}` }));

      await sleep(opts.settle * 1000);
      const rest0 = treeCpu(proc.pid);
      await sleep(opts.rest * 1000);
      const restCpu = cpuBetween(rest0, treeCpu(proc.pid));
      const restMem = treeMemory(proc.pid);

      const clicked = Date.now();
      await s.x.click(win, ...s.sitePoint(h.LAYOUT.play));
      await guard(s.site.waitForBeacon((b) => b.event === 'playing' && b.time >= clicked, { timeout: 30_000, what: 'the song to play' }));
      await sleep(opts.settle * 1000);
      const play0 = treeCpu(proc.pid);
      const playStart = Date.now();
      await sleep(opts.play * 1000);
      const playCpu = cpuBetween(play0, treeCpu(proc.pid));
      const playMem = treeMemory(proc.pid);
      const stopped = (await s.site.state()).beacons.find((b) => (b.event === 'pause' || b.event === 'ended' || b.event === 'error') && b.time >= playStart);
      if (stopped) throw new Error(`the song stopped while measuring (${stopped.event} at ${((stopped.time - playStart) / 1000).toFixed(1)} s)`);
      if (!proc.running) throw new Error(`${target.key} exited while measuring\n${proc.tail()}`);

      const perMinute = (cpu, seconds) => (cpu.seconds / seconds) * 60;
      const r = {
        restRssMiB: restMem.rssKiB / 1024,
        restPssMiB: restMem.pssKiB / 1024,
        playRssMiB: playMem.rssKiB / 1024,
        playPssMiB: playMem.pssKiB / 1024,
        restCpuPerMin: perMinute(restCpu, opts.rest),
        playCpuPerMin: perMinute(playCpu, opts.play),
        processes: playMem.processes.map((p) => `${p.comm}:${(p.pssKiB / 1024).toFixed(0)}`).join(' '),
        playCpuByProcess: playCpu.byProcess.map((p) => `${p.comm}:${perMinute(p, opts.play).toFixed(2)}`).join(' '),
        ended: restCpu.ended + playCpu.ended,
      };
      return r;
    } finally {
      if (fake) await fake.close();
    }
  });
}

const METRICS = [
  ['restPssMiB', 'memory at rest, PSS', 'MiB'],
  ['restRssMiB', 'memory at rest, RSS', 'MiB'],
  ['playPssMiB', 'memory playing, PSS', 'MiB'],
  ['playRssMiB', 'memory playing, RSS', 'MiB'],
  ['restCpuPerMin', 'CPU at rest', 'CPU s per min'],
  ['playCpuPerMin', 'CPU playing', 'CPU s per min'],
];

async function main() {
  const opts = parseOptions(USAGE, { runs: 1, settle: 5, rest: 20, play: 60, discord: true, ...COMMON_OPTIONS });
  const env = await prepare(opts, { needProbe: false, needFakeDiscord: opts.discord });
  const { h } = env;
  const song = h.SONGS?.find((x) => x.id === SONG);
  if (!song) unavailable(`the stand-in site has no song ${SONG}`);
  if (opts.settle + opts.play + 5 > song.seconds) {
    unavailable(`--settle + --play must stay inside the ${song.seconds} s song; got ${opts.settle} + ${opts.play}`);
  }
  const { corvane, baseline } = targets(env);
  const results = { corvane: [], baseline: [] };
  for (let i = 0; i < opts.runs; i++) {
    for (const target of i % 2 ? [corvane, baseline] : [baseline, corvane]) {
      const r = await onFreePort(h.SITE_PORT, opts.portWait, () => oneRun(env, target, opts));
      process.stderr.write(
        `run ${i + 1}/${opts.runs} ${target.key}: ` +
          `rest ${r.restPssMiB.toFixed(0)} MiB PSS, ${r.restCpuPerMin.toFixed(2)} CPU s/min; ` +
          `playing ${r.playPssMiB.toFixed(0)} MiB PSS, ${r.playCpuPerMin.toFixed(2)} CPU s/min; ` +
          `processes (PSS MiB) ${r.processes}; playing CPU s/min by process ${r.playCpuByProcess}` +
          `${r.ended ? `; ${r.ended} process(es) ended while measured` : ''}\n`,
      );
      results[target.key].push(r);
    }
  }
  const rows = METRICS.map(([k, name, unit]) => ({
    metric: name,
    unit,
    digits: k.includes('Cpu') ? 2 : 1,
    corvane: summary(results.corvane.map((r) => r[k])),
    baseline: summary(results.baseline.map((r) => r[k])),
  }));
  report('Resources: corvane against a bare WebKitGTK window', rows, opts, {
    note:
      'ratio = median of corvane / baseline over the pairs of runs. PSS shares pages between the processes of the tree; RSS counts them in each.' +
      `\nCPU windows: ${opts.rest} s at rest, ${opts.play} s playing, after ${opts.settle} s to settle; fake Discord ${opts.discord ? 'listening' : 'absent'}.`,
    runs: opts.runs,
    processes: {
      corvane: results.corvane.map((r) => ({ pssMiB: r.processes, playCpuPerMin: r.playCpuByProcess })),
      baseline: results.baseline.map((r) => ({ pssMiB: r.processes, playCpuPerMin: r.playCpuByProcess })),
    },
  });
}

run(main);
