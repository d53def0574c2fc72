#!/usr/bin/env node
// Start-up: from process start to the first site page loaded and to the title bar painted, for
// corvane and for the bare WebKitGTK baseline, each started cold in a fresh session (own X display,
// own XDG home, the stand-in site) several times, alternating.
//
// Measured from outside, since corvane logs nothing on success:
//   window mapped      the paint probe sees the top-level window viewable
//   bar painted        the probe sees the title bar's wordmark
//   site first request the stand-in site logs the request for the page
//   site loaded        the page's player script reports in (its "load" report, sent at the end of
//                      the page's only script, right before the load event)
//   site painted       the probe sees the page's marker block in its colour
// all in milliseconds after the moment just before the program is spawned.
import {
  COMMON_OPTIONS,
  COMMON_USAGE,
  paintChecks,
  parseOptions,
  onFreePort,
  prepare,
  report,
  run,
  startProbe,
  summary,
  targets,
  unlessExits,
  withSession,
} from './lib.mjs';

const USAGE = `
usage: node bench/startup.mjs [options]

Times corvane's start-up against a bare WebKitGTK window loading the same pages.
  --runs N          measured starts of each program (default 5)
  --warmup N        unmeasured starts of each first, to warm the disk cache (default 1)
  --timeout S       give up on one start after S seconds (default 60)
${COMMON_USAGE}`;

const METRICS = [
  ['window', 'window mapped'],
  ['bar', 'title bar painted'],
  ['request', 'site first request'],
  ['loaded', 'site page loaded'],
  ['site', 'site page painted'],
];

async function oneStart(env, target, timeoutS) {
  const { h } = env;
  return withSession(h, {}, async (s) => {
    const probe = await startProbe(s, env.xprobe, target.windowName, { timeoutMs: timeoutS * 1000, checks: paintChecks(h) });
    const t0 = Date.now();
    const proc = target.spawn(s);
    const painted = await unlessExits(proc, probe.result());
    const load = await unlessExits(
      proc,
      s.site.waitForBeacon((b) => b.event === 'load', { timeout: timeoutS * 1000, what: `the ${target.key} page's load report` }),
    );
    const requests = await s.site.requests();
    const first = requests.find((r) => r.method === 'GET' && r.path === '/');
    return {
      window: painted.window - t0,
      bar: painted.bar - t0,
      site: painted.site - t0,
      loaded: load.time - t0,
      request: first ? first.time - t0 : NaN,
    };
  });
}

async function main() {
  const opts = parseOptions(USAGE, { runs: 5, warmup: 1, timeout: 60, ...COMMON_OPTIONS });
  const env = await prepare(opts);
  const { corvane, baseline } = targets(env);
  const order = [baseline, corvane];
  const results = { corvane: [], baseline: [] };

  for (let i = 0; i < opts.warmup + opts.runs; i++) {
    const measured = i >= opts.warmup;
    for (const target of i % 2 ? [...order].reverse() : order) {
      const r = await onFreePort(env.h.SITE_PORT, opts.portWait, () => oneStart(env, target, opts.timeout));
      const tag = measured ? `run ${i - opts.warmup + 1}/${opts.runs}` : 'warm-up';
      process.stderr.write(`${tag} ${target.key}: ${METRICS.map(([k, name]) => `${name} ${r[k].toFixed(0)} ms`).join(', ')}\n`);
      if (measured) results[target.key].push(r);
    }
  }

  const rows = METRICS.map(([k, name]) => ({
    metric: name,
    unit: 'ms after spawn',
    digits: 0,
    corvane: summary(results.corvane.map((r) => r[k])),
    baseline: summary(results.baseline.map((r) => r[k])),
  }));
  report('Start-up: corvane against a bare WebKitGTK window', rows, opts, {
    note: 'ratio = median of corvane / baseline over the pairs of runs; "site page loaded" is the page\'s own load report reaching the site.',
    runs: opts.runs,
  });
}

run(main);
