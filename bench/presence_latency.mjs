#!/usr/bin/env node
// Latency from the page's play() to the SET_ACTIVITY frame at the fake Discord.
//
// The stand-in site is put behind a small HTTPS proxy on the app's compiled-in port that adds a
// few lines before the page's player script: they wrap HTMLMediaElement.prototype.play so that
// each call first posts performance.timeOrigin + performance.now() to the proxy. The fake Discord
// runs inside this script and stamps each frame with Date.now() as it arrives; both clocks are
// this machine's wall clock. Each sample is one real click on the page's play button (xdotool),
// then a click on pause, whose clearing frame is awaited before the next sample; samples are
// spaced (--gap) so that the worker's rate limit (5 commands in 20 s) never delays a frame.
//
// Baseline, in the same run and for the same play() call: the time until the page's own report of
// the "play" event (the player's fetch to the site) reaches the proxy, i.e. the quickest way out
// of the page that the engine offers. The ratio shows what the media reporter, the bridge, the
// presence state and the worker add on top of that.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import {
  COMMON_OPTIONS,
  COMMON_USAGE,
  parseOptions,
  onFreePort,
  prepare,
  report,
  run,
  sleep,
  summary,
  targets,
  unlessExits,
  withSession,
} from './lib.mjs';

const USAGE = `
usage: node bench/presence_latency.mjs [options]

Latency from the page's play() to SET_ACTIVITY at a fake Discord, for corvane.
  --samples N       measured play() calls (default 5)
  --warmup N        unmeasured play/pause cycles first (default 1; the worker connects meanwhile)
  --gap S           seconds from one play() to the next (default 12). Each cycle costs the
                    worker two commands (show, clear); below about 11 s a third cycle, or a
                    clear at connect, can fall into one 20 s window and the rate limit of 5
                    commands in 20 s delays a frame by seconds
  --timeout S       give up waiting for one frame after S seconds (default 30)
${COMMON_USAGE}`;

// Put before the site's player script. Runs before the player makes its audio element, and
// before any play() call of the page.
const MARK_PLAY = `/* added by bench/presence_latency.mjs */
(() => {
  const play = HTMLMediaElement.prototype.play;
  if (play.__benchMarked) return;
  const marked = function (...args) {
    const t = performance.timeOrigin + performance.now();
    try {
      fetch('/__bench/play', { method: 'POST', body: JSON.stringify({ t }), keepalive: true }).catch(() => {});
    } catch (e) {}
    return play.apply(this, args);
  };
  marked.__benchMarked = true;
  HTMLMediaElement.prototype.play = marked;
})();
`;

const HOP_BY_HOP = ['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection'];
const withoutHopHeaders = (headers) => Object.fromEntries(Object.entries(headers).filter(([k]) => !HOP_BY_HOP.includes(k.toLowerCase())));

// An HTTPS proxy on `port` in front of the stand-in site at `upstream`, which records the play()
// marks and the page's own reports, and puts MARK_PLAY before /static/player.js.
async function startMarkingProxy({ cert, key, ca, port, upstream, onMark, onReport }) {
  const up = new URL(upstream);
  const agent = new https.Agent({ keepAlive: true, ca });
  const handler = async (req, res) => {
    const received = Date.now();
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const p = new URL(req.url, 'https://proxy.invalid').pathname;
    const json = () => {
      try {
        return JSON.parse(body.toString('utf8'));
      } catch {
        return {};
      }
    };
    if (p === '/__bench/play' && req.method === 'POST') {
      onMark({ received, ...json() });
      res.writeHead(204);
      res.end();
      return;
    }
    if (p === '/__test/beacon' && req.method === 'POST') onReport({ received, ...json() });

    const forward = https.request(
      { host: up.hostname, port: up.port, method: req.method, path: req.url, headers: withoutHopHeaders(req.headers), agent },
      async (answer) => {
        const headers = withoutHopHeaders(answer.headers);
        if (p === '/static/player.js' && answer.statusCode === 200) {
          const parts = [];
          for await (const c of answer) parts.push(c);
          const out = Buffer.concat([Buffer.from(MARK_PLAY), ...parts]);
          res.writeHead(200, { ...headers, 'content-length': out.length });
          res.end(out);
          return;
        }
        res.writeHead(answer.statusCode, headers);
        answer.pipe(res);
      },
    );
    forward.on('error', (e) => {
      if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
      res.end(`proxy: ${e.message}`);
    });
    forward.end(body);
  };
  const tls = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
  const servers = [];
  const listen = (host) =>
    new Promise((resolve, reject) => {
      const s = https.createServer(tls, (req, res) => handler(req, res).catch((e) => res.destroy(e)));
      s.once('error', reject);
      s.listen(port, host, () => {
        servers.push(s);
        resolve();
      });
    });
  await listen('127.0.0.1');
  // localhost may resolve to ::1 first.
  await listen('::1').catch(() => {});
  return {
    close: () =>
      Promise.all(
        servers.map(
          (s) =>
            new Promise((resolve) => {
              s.close(() => resolve());
              s.closeAllConnections?.();
            }),
        ),
      ).then(() => agent.destroy()),
  };
}

const isSetActivity = (f) => f.opcode === 1 && f.payload?.cmd === 'SET_ACTIVITY';
const shows = (f) => isSetActivity(f) && f.payload.args?.activity != null;
const clears = (f) => isSetActivity(f) && f.payload.args?.activity == null;

async function main() {
  const opts = parseOptions(USAGE, { samples: 5, warmup: 1, gap: 12, timeout: 30, ...COMMON_OPTIONS });
  const env = await prepare(opts, { needProbe: false, needBaseline: false, needFakeDiscord: true });
  const { h } = env;
  const { corvane } = targets(env);
  const latencies = [];
  const reportLatencies = [];
  const details = [];
  await onFreePort(h.SITE_PORT, opts.portWait, () => withSession(h, { site: false }, async (s) => {
    const { cert, key } = await h.ensureTestCert();
    const site = await h.startSite({ cert, key, port: 0, env: s.env, logDir: s.dirs.logDir });
    const marks = [];
    const reports = [];
    const frames = [];
    let proxy = null;
    let fake = null;
    try {
      proxy = await startMarkingProxy({
        cert,
        key,
        ca: fs.readFileSync(cert),
        port: h.SITE_PORT,
        upstream: site.origin,
        onMark: (m) => marks.push(m),
        onReport: (r) => reports.push(r),
      });
      const socket = path.join(s.dirs.runtimeDir, 'discord-ipc-0');
      fake = await env.fakeDiscord.startFakeDiscord({ path: socket, onFrame: (f) => frames.push({ ...f, received: Date.now() }) });

      const proc = corvane.spawn(s);
      const guard = (p) => unlessExits(proc, p);
      const wait = (fn, what) => guard(h.waitFor(fn, { timeout: opts.timeout * 1000, interval: 5, what }));
      const win = await guard(proc.waitForWindow({ timeout: 60_000 }));
      await wait(() => reports.find((r) => r.event === 'load'), "the page's load report");
      const play = s.sitePoint(h.LAYOUT.play);

      for (let i = 0; i < opts.warmup + opts.samples; i++) {
        const measured = i >= opts.warmup;
        const cycleStart = Date.now();
        const [m0, r0, f0] = [marks.length, reports.length, frames.length];
        await s.x.click(win, ...play);
        const mark = await wait(() => marks[m0], 'the page to call play()');
        const shown = await wait(() => frames.slice(f0).find(shows), 'SET_ACTIVITY with the song at the fake Discord');
        const own = await wait(() => reports.slice(r0).find((r) => r.event === 'play'), "the page's own play report");
        const latency = shown.received - mark.t;
        const reportLatency = own.received - mark.t;
        process.stderr.write(
          `${measured ? `sample ${i - opts.warmup + 1}/${opts.samples}` : 'warm-up'}: play() to SET_ACTIVITY ${latency.toFixed(1)} ms ` +
            `("${shown.payload.args.activity.details}"), to the page's own report ${reportLatency.toFixed(1)} ms\n`,
        );
        if (measured) {
          latencies.push(latency);
          reportLatencies.push(reportLatency);
          // Every frame of the cycle so far, against the play() mark, for a second look at outliers.
          details.push({ playAt: mark.t, frames: frames.slice(f0).map((f) => ({ opcode: f.opcode, cmd: f.payload?.cmd, shows: shows(f), afterPlayMs: f.received - mark.t })) });
        }
        const f1 = frames.length;
        await s.x.click(win, ...play); // pause
        await wait(() => frames.slice(f1).find(clears), 'the clearing SET_ACTIVITY after pause');
        const rest = cycleStart + opts.gap * 1000 - Date.now();
        if (rest > 0) await sleep(rest);
      }
      if (!frames.some((f) => f.opcode === 0)) throw new Error('corvane sent SET_ACTIVITY without a handshake');
    } finally {
      if (fake) await fake.close();
      if (proxy) await proxy.close();
      await site.close();
    }
  }));

  report(
    'Presence latency: the page\'s play() to SET_ACTIVITY at the fake Discord',
    [
      {
        metric: 'play() to SET_ACTIVITY (baseline: to the page\'s own play report)',
        unit: 'ms',
        digits: 1,
        corvane: summary(latencies),
        baseline: summary(reportLatencies),
      },
    ],
    opts,
    {
      note: 'ratio = median of corvane / baseline over the samples; the baseline is the same play() call reaching the site through the page\'s own fetch.',
      gapSeconds: opts.gap,
      details,
    },
  );
}

run(main);
