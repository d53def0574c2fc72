#!/usr/bin/env node
// Soak: does the cost of playing stay flat over hours? One program (corvane, or the bare WebKitGTK
// baseline) plays the stand-in site's long song over and over (started again each time it ends),
// its window visible and focused, for --minutes. Every minute the script reads from /proc each
// process of the tree: CPU time (and, for the program's own process, its main thread's), resident
// memory, open descriptors and threads. It prints, by process, the CPU seconds per minute averaged
// over the first and the last --average minutes, the memory, descriptor and thread counts at the
// start and the end, and the growth between them, with a least-squares slope of the per-minute CPU
// (s/min per hour), which a few noisy minutes move less than the two averages.
//
// The baseline runs alone (the site's port is fixed); to set it beside corvane, run a second
// script with --programs baseline at the same time in a network namespace of its own.
import fs from 'node:fs';
import path from 'node:path';
import {
  COMMON_OPTIONS,
  COMMON_USAGE,
  parseOptions,
  onFreePort,
  prepare,
  roles,
  run,
  sleep,
  targets,
  unavailable,
  unlessExits,
  withSession,
} from './lib.mjs';

const USAGE = `
usage: node bench/soak.mjs [options]

Plays the stand-in site's long song over and over for --minutes and reports whether the CPU time,
memory, descriptors and threads of each process of the tree grow.
  --minutes M       how long to play (default $CORVANE_SOAK_MINUTES or 60)
  --average M       minutes averaged at the start and at the end (default 5, at most half of
                    --minutes)
  --programs LIST   corvane or baseline (default corvane); see the file's head for both at once
  --discord         let a fake Discord listen (default on; --discord=no for none)
  --beside FILE     the --json of another run (the baseline's, run at the same time): its figures
                    go under this run's, role by role
  --from FILE       print the table of a finished run's --json instead of running (with --beside,
                    to set the two side by side once both have ended)
${COMMON_USAGE}`;

const SONG = '3';

let clockTicks = 100;
function readTicks(file) {
  try {
    const text = fs.readFileSync(file, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / clockTicks;
  } catch {
    return NaN;
  }
}

function statusField(pid, name) {
  try {
    const m = new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}

function fdCount(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return NaN;
  }
}

// One reading of the tree: by role, { pid, cpu (s), rssKiB, fds, threads }; plus the program's
// main thread as its own role (its CPU only).
function sample(rootPid) {
  const out = {};
  for (const { pid, role } of roles(rootPid)) {
    out[role] = {
      pid,
      cpu: readTicks(`/proc/${pid}/stat`),
      rssKiB: statusField(pid, 'VmRSS'),
      fds: fdCount(pid),
      threads: statusField(pid, 'Threads'),
    };
  }
  out['ui main thread'] = { pid: rootPid, cpu: readTicks(`/proc/${rootPid}/task/${rootPid}/stat`) };
  return out;
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
// The least-squares slope of ys against their index (per step).
function slope(ys) {
  const n = ys.length;
  if (n < 2) return NaN;
  const mx = (n - 1) / 2;
  const my = mean(ys);
  let num = 0;
  let den = 0;
  ys.forEach((y, i) => {
    num += (i - mx) * (y - my);
    den += (i - mx) ** 2;
  });
  return num / den;
}

async function soak(env, target, opts) {
  const { h } = env;
  return withSession(h, {}, async (s) => {
    let fake = null;
    if (opts.discord && target.key === 'corvane') {
      fake = await env.fakeDiscord.startFakeDiscord({ path: path.join(s.dirs.runtimeDir, 'discord-ipc-0') });
    }
    try {
      const proc = target.spawn(s);
      const guard = (p) => unlessExits(proc, p);
      const win = await guard(s.x.waitForWindow(`^${target.windowName}$`, { timeout: 60_000 }));
      await guard(s.site.waitForBeacon((b) => b.event === 'load', { timeout: 60_000, what: 'the first page' }));
      await s.x.activate(win);
      await s.x.click(win, ...s.sitePoint(h.LAYOUT[`song${SONG}`]));
      await guard(s.site.waitForBeacon((b) => b.event === 'load' && b.page === `/song/${SONG}`, { timeout: 30_000, what: `the page of song ${SONG}` }));
      await sleep(2000);

      // Plays from the start: the first time, and each time the song has ended.
      const play = async () => {
        const clicked = Date.now();
        await s.x.click(win, ...s.sitePoint(h.LAYOUT.play));
        await guard(s.site.waitForBeacon((b) => b.event === 'playing' && b.time >= clicked, { timeout: 30_000, what: 'the song to play' }));
        return clicked;
      };
      let since = await play();
      let plays = 1;
      await sleep(5000);

      const samples = [{ t: Date.now(), at: sample(proc.pid) }];
      const end = samples[0].t + opts.minutes * 60_000;
      let next = samples[0].t + 60_000;
      while (Date.now() < end) {
        await sleep(Math.min(2000, Math.max(0, next - Date.now())));
        if (!proc.running) throw new Error(`${target.key} exited while soaking\n${proc.tail()}`);
        if (Date.now() >= next) {
          samples.push({ t: Date.now(), at: sample(proc.pid) });
          next += 60_000;
          const i = samples.length - 1;
          const cpu = (r) => ((samples[i].at[r]?.cpu ?? NaN) - (samples[i - 1].at[r]?.cpu ?? NaN)) / ((samples[i].t - samples[i - 1].t) / 60_000);
          process.stderr.write(`minute ${i}: ${Object.keys(samples[i].at).map((r) => `${r} ${cpu(r).toFixed(2)}`).join(', ')}\n`);
        }
        const beacons = (await s.site.state()).beacons.filter((b) => b.time >= since);
        // The element pauses as it reaches the end, right before "ended"; any other pause is a stop.
        const atEnd = (b) => Number.isFinite(b.duration) && b.currentTime >= b.duration - 1;
        const bad = beacons.find((b) => (b.event === 'pause' && !atEnd(b)) || b.event === 'error' || b.event === 'play-rejected');
        if (bad) throw new Error(`the song stopped while soaking (${bad.event} after ${((bad.time - samples[0].t) / 60_000).toFixed(1)} min)`);
        if (beacons.some((b) => b.event === 'ended')) {
          since = await play();
          plays++;
        }
      }
      const st = await s.x.state(win);
      if (st.minimized) throw new Error(`the window did not stay visible: ${JSON.stringify(st)}`);
      return { samples, plays };
    } finally {
      if (fake) await fake.close();
    }
  });
}

function analyse(samples, average) {
  const first = samples[0].at;
  const last = samples[samples.length - 1].at;
  const rows = [];
  for (const role of Object.keys(first)) {
    // CPU seconds per minute of each minute, while the role's process stayed the same one.
    const perMinute = [];
    for (let i = 1; i < samples.length; i++) {
      const a = samples[i - 1].at[role];
      const b = samples[i].at[role];
      if (!a || !b || a.pid !== b.pid) {
        perMinute.push(NaN);
        continue;
      }
      perMinute.push((b.cpu - a.cpu) / ((samples[i].t - samples[i - 1].t) / 60_000));
    }
    const ok = perMinute.filter(Number.isFinite);
    const head = mean(perMinute.slice(0, average).filter(Number.isFinite));
    const tail = mean(perMinute.slice(-average).filter(Number.isFinite));
    const end = last[role];
    rows.push({
      role,
      replaced: !end || end.pid !== first[role].pid || ok.length < perMinute.length,
      cpuFirst: head,
      cpuLast: tail,
      cpuSlopePerHour: slope(ok) * 60,
      perMinute,
      start: first[role],
      end,
    });
  }
  return rows;
}

const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const signed = (x, d = 2) => (Number.isFinite(x) ? `${x >= 0 ? '+' : ''}${x.toFixed(d)}` : '-');

// `beside`: another run's rows (the baseline's), each printed under the row of the same role.
function table(title, rows, average, beside = null, besideName = '') {
  const head = ['process', `CPU s/min first ${average}`, `last ${average}`, 'growth', 'slope /h', 'RSS MiB start', 'end', 'fds start', 'end', 'threads start', 'end'];
  const all = [];
  for (const r of rows) {
    all.push(r);
    const other = beside?.find((b) => b.role === r.role);
    if (other) all.push({ ...other, role: `  ${besideName}` });
  }
  const lines = all.map((r) => [
    r.role + (r.replaced ? ' (restarted)' : ''),
    f(r.cpuFirst), f(r.cpuLast), signed(r.cpuLast - r.cpuFirst), signed(r.cpuSlopePerHour),
    f(r.start.rssKiB / 1024, 1), f(r.end?.rssKiB / 1024, 1),
    f(r.start.fds, 0), f(r.end?.fds, 0),
    f(r.start.threads, 0), f(r.end?.threads, 0),
  ]);
  const widths = head.map((hd, i) => Math.max(hd.length, ...lines.map((l) => l[i].length)));
  const row = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
  return [`\n${title}`, row(head), widths.map((w) => '-'.repeat(w)).join('  '), ...lines.map(row)].join('\n') + '\n';
}

const NOTE =
  'growth = last minus first average; slope = least-squares fit of the per-minute CPU, in s/min per hour.\n' +
  '"ui main thread" is the main thread of the program\'s own process, included in "ui process".\n';

function readRun(file) {
  try {
    const run = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (run.benchmark !== 'soak' || !Array.isArray(run.rows)) throw new Error('not the --json of a soak');
    return run;
  } catch (e) {
    return unavailable(`cannot read ${file}: ${e.message}`);
  }
}

function print(run, beside) {
  const title = `Soak: ${run.label ?? run.program}, ${f(run.minutes, 1)} minutes playing (song ${SONG} started ${run.plays} times), window focused` +
    (beside ? `; under each row ${beside.program}'s, ${f(beside.minutes, 1)} minutes from ${beside.started}` : '');
  process.stdout.write(table(title, run.rows, run.average, beside?.rows, beside?.program));
  process.stdout.write(NOTE);
}

async function main() {
  const envMinutes = Number(process.env.CORVANE_SOAK_MINUTES);
  const opts = parseOptions(USAGE, {
    minutes: Number.isFinite(envMinutes) && envMinutes > 0 ? envMinutes : 60,
    average: 5,
    programs: 'corvane',
    discord: true,
    beside: '',
    from: '',
    ...COMMON_OPTIONS,
  });
  const beside = opts.beside ? readRun(opts.beside) : null;
  if (opts.from) {
    print(readRun(opts.from), beside);
    return;
  }
  if (opts.minutes < 2) unavailable('--minutes must be at least 2');
  const average = Math.max(1, Math.min(opts.average, Math.floor(opts.minutes / 2)));
  if (!['corvane', 'baseline'].includes(opts.programs)) unavailable(`--programs takes corvane or baseline, not ${opts.programs}`);
  const env = await prepare(opts, { needProbe: false, needBaseline: opts.programs === 'baseline', needFakeDiscord: opts.discord });
  try {
    clockTicks = Number((await import('node:child_process')).execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  } catch {
    // 100 on every Linux this runs on.
  }
  const target = targets(env)[opts.programs];
  const started = new Date();
  const { samples, plays } = await onFreePort(env.h.SITE_PORT, opts.portWait, () => soak(env, target, opts));
  const minutes = (samples[samples.length - 1].t - samples[0].t) / 60_000;
  const result = {
    benchmark: 'soak', program: opts.programs, label: target.label, started: started.toISOString(), minutes, plays, average,
    rows: analyse(samples, average),
  };
  print(result, beside);
  if (opts.json) {
    fs.writeFileSync(opts.json, `${JSON.stringify(result, null, 2)}\n`);
    process.stdout.write(`(written to ${opts.json})\n`);
  }
}

run(main);
