#!/usr/bin/env node
// The stand-in music site on loopback for end-to-end tests and the demo: a player page with an
// audio element and media session, song pages (and songs streamed through Media Source
// Extensions, mse.mjs), links that leave the site, the app sign-in endpoints and the sign-in
// failure page. It logs every request (with its User-Agent) and answers a few /__test/ endpoints
// so that tests can see what reached it.
//
//   node server.mjs --cert site.pem --key site.key [--port 8443] [--host 127.0.0.1] [--log file.jsonl]
//                   [--http-port N]
//
// (or CORVANE_SITE_CERT / CORVANE_SITE_KEY / CORVANE_SITE_PORT / CORVANE_SITE_LOG). Once it
// listens it prints one JSON line {"ready":true,"origin":...,"port":...} on standard output, with
// "httpOrigin" when --http-port is given (0: any free port): a plain-http listener whose only page
// is GET /nav/away?to=U, a 302 to any absolute U (how a plain-http link that redirects looks; the
// https site answers it too). Its requests are logged with the others, with scheme "http".
import http from 'node:http';
import https from 'node:https';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brandIcon, toneWav } from './media.mjs';
import { navPages } from './nav_pages.mjs';
import { floodPages } from './flood_pages.mjs';
import { enginePages, engineScripts } from './engine_pages.mjs';
import { streamLinks, streamRoutes } from './mse.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// The songs of the site. Song 3 has no artist and no album, which the app must fill in itself.
export const SONGS = [
  { id: '1', title: 'First Light', artist: 'The Stand-ins', album: 'Loopback Sessions', seconds: 40, hz: 440 },
  { id: '2', title: 'Second Wind', artist: 'Nadia Placeholder', album: 'Loopback Sessions', seconds: 40, hz: 523.25 },
  { id: '3', title: 'Third Rail', artist: '', album: '', seconds: 240, hz: 659.25 },
];
// A song whose title runs to 200 characters, at /song/long only (no page links to it): the title
// bar at its narrowest. Its page's heading is short, so that it covers no link.
export const LONG_SONG = {
  id: 'long', title: 'A title that runs on and on, '.repeat(7).slice(0, 200), artist: 'The Stand-ins', album: '',
  seconds: 240, hz: 392, heading: 'The long one',
};
// Titles as sites send them, at /song/<id> only: half an emoji (a lone surrogate, as a cut by
// UTF-16 units leaves it), the same title with U+FFFD in its place, and one emoji alone (two
// UTF-16 units, one character).
export const TEXT_SONGS = [
  { id: 'half', title: 'Half \uD83D a smile', artist: 'The Stand-ins', album: 'Loopback Sessions', seconds: 60, hz: 349.23 },
  { id: 'replaced', title: 'Half \uFFFD a smile', artist: 'The Stand-ins', album: 'Loopback Sessions', seconds: 60, hz: 349.23 },
  { id: 'emoji', title: '\u{1F600}', artist: 'The Stand-ins', album: 'Loopback Sessions', seconds: 60, hz: 329.63 },
];
const songById = (id) => [...SONGS, LONG_SONG, ...TEXT_SONGS].find((s) => s.id === id);

// Where the page's controls sit, in CSS pixels of the page's viewport (the site webview), so that
// a test can click them with xdotool and sample their colours in a screenshot. Every page has
// the same layout; pages differ in the colour of the marker block.
export const LAYOUT = {
  account: { x: 20, y: 12, w: 520, h: 32 },
  play: { x: 20, y: 60, w: 140, h: 48 },
  seek: { x: 176, y: 60, w: 120, h: 48 },
  title: { x: 312, y: 60, w: 360, h: 48 },
  progress: { x: 20, y: 120, w: 652, h: 12 },
  song1: { x: 20, y: 160, w: 200, h: 40 },
  song2: { x: 236, y: 160, w: 200, h: 40 },
  song3: { x: 452, y: 160, w: 200, h: 40 },
  external: { x: 20, y: 220, w: 200, h: 40 },
  blankSite: { x: 236, y: 220, w: 200, h: 40 },
  popup: { x: 452, y: 220, w: 200, h: 40 },
  mailto: { x: 20, y: 280, w: 200, h: 40 },
  plainHttp: { x: 236, y: 280, w: 200, h: 40 },
  signin: { x: 452, y: 280, w: 200, h: 40 },
  heading: { x: 20, y: 340, w: 652, h: 48 },
  marker: { x: 900, y: 20, w: 200, h: 120 },
};

// Colours as [r, g, b]; hex in the CSS.
export const COLORS = {
  background: [0x1b, 0x2a, 0x41],
  marker: {
    home: [0x2e, 0x7d, 0x32],
    song1: [0x15, 0x65, 0xc0],
    song2: [0x6a, 0x1b, 0x9a],
    song3: [0xef, 0x6c, 0x00],
    login: [0x00, 0x83, 0x8f],
    failure: [0xc6, 0x28, 0x28],
    notFound: [0x61, 0x61, 0x61],
  },
  account: { signedIn: [0x43, 0xa0, 0x47], signedOut: [0x45, 0x5a, 0x64] },
  play: { idle: [0x54, 0x6e, 0x7a], playing: [0x00, 0xc8, 0x53] },
  progressTrack: [0x37, 0x47, 0x4f],
  progressFill: [0xff, 0xd5, 0x4f],
  fullscreen: [0x88, 0x0e, 0x4f],
};

export const OTHER_HOST_URL = 'https://example.invalid/elsewhere';
export const POPUP_URL = 'https://example.invalid/popup';
export const MAILTO_URL = 'mailto:listener@example.invalid?subject=Hello';
export const SIGNIN_NEXT = '/song/2';
export const FAILURE_PATH = '/login?signin_error=app_failed';
export const SESSION_COOKIE = 'standin_session';

const hex = ([r, g, b]) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
const b64url = (buf) => Buffer.from(buf).toString('base64url');
export const challengeOf = (verifier) => b64url(crypto.createHash('sha256').update(verifier, 'ascii').digest());
const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;

function css() {
  const box = (sel, r) => `${sel}{position:absolute;left:${r.x}px;top:${r.y}px;width:${r.w}px;height:${r.h}px;box-sizing:border-box;margin:0}`;
  const L = LAYOUT;
  return [
    `html,body{margin:0;padding:0;background:${hex(COLORS.background)};color:#eceff1;font:15px/1.2 sans-serif;overflow:hidden}`,
    `a,button{display:flex;align-items:center;justify-content:center;color:#fff;text-decoration:none;border:0;border-radius:6px;font:inherit;cursor:pointer;background:#263a57}`,
    box('#account', L.account),
    `#account{display:flex;align-items:center;padding:0 12px;border-radius:6px;background:${hex(COLORS.account.signedOut)}}`,
    `#account.signed-in{background:${hex(COLORS.account.signedIn)}}`,
    box('#play', L.play),
    `#play{background:${hex(COLORS.play.idle)}}#play.is-playing{background:${hex(COLORS.play.playing)};color:#002b12}`,
    box('#seek', L.seek),
    box('a.pl-bar__title', L.title),
    box('#progress', L.progress),
    `#progress{background:${hex(COLORS.progressTrack)};border-radius:6px;overflow:hidden}`,
    `#progress-fill{height:100%;width:0;background:${hex(COLORS.progressFill)}}`,
    `#time{position:absolute;left:${L.progress.x + L.progress.w + 12}px;top:${L.progress.y - 3}px}`,
    box('#link-song-1', L.song1),
    box('#link-song-2', L.song2),
    box('#link-song-3', L.song3),
    box('#link-external', L.external),
    box('#link-blank-site', L.blankSite),
    box('#open-popup', L.popup),
    box('#link-mailto', L.mailto),
    box('#link-plain-http', L.plainHttp),
    box('#signin-link', L.signin),
    `#signin-link{background:#5865f2}`,
    ...streamLinks().map((l) => box(`#${l.id}`, l.rect)),
    box('#heading', L.heading),
    `#heading{font-size:28px;display:flex;align-items:center}`,
    box('#marker', L.marker),
    `#message{position:absolute;left:20px;top:${L.heading.y + L.heading.h + 16}px;width:652px}`,
  ].join('\n');
}

// A song may bring its own page and media (src, or mse for a streamed one) and scripts that run
// before the player's.
function page({ title, heading, marker, song, account, message = '', port, scripts = [] }) {
  const s = song || SONGS[0];
  const songData = {
    id: s.id,
    title: s.title,
    artist: s.artist,
    album: s.album,
    seconds: s.seconds,
    src: s.src === undefined ? `/audio/${s.id}.wav` : s.src,
    page: s.page || `/song/${s.id}`,
    ...(s.mse ? { mse: s.mse } : {}),
  };
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>${esc(title)}</title>
<link rel="icon" href="/brand/icon-192.png">
<style>${css()}</style>
</head><body data-player="idle">
<div id="account" class="${account ? 'signed-in' : ''}">${account ? `Signed in as ${esc(account)}` : 'Not signed in'}</div>
<div class="pl-bar" id="player">
  <button id="play" type="button">Play</button>
  <button id="seek" type="button">+10 s</button>
  <a class="pl-bar__title" id="now-title" href="${songData.page}">${esc(s.title)}</a>
  <div id="progress"><div id="progress-fill"></div></div>
  <span id="time"></span>
</div>
<a id="link-song-1" href="/song/1">${esc(SONGS[0].title)}</a>
<a id="link-song-2" href="/song/2">${esc(SONGS[1].title)}</a>
<a id="link-song-3" href="/song/3">${esc(SONGS[2].title)}</a>
<a id="link-external" href="${OTHER_HOST_URL}" target="_blank" rel="noopener">Elsewhere (new tab)</a>
<a id="link-blank-site" href="/song/3" target="_blank">Song 3 (new tab)</a>
<button id="open-popup" type="button" data-href="${POPUP_URL}">window.open elsewhere</button>
<a id="link-mailto" href="${esc(MAILTO_URL)}">Write to us</a>
<a id="link-plain-http" href="http://localhost:${port}/song/1">Plain http</a>
<a id="signin-link" href="/api/auth/discord/login?next=${encodeURIComponent(SIGNIN_NEXT)}">Sign in with Discord</a>
${streamLinks().map((l) => `<a id="${l.id}" href="${l.href}">${esc(l.text)}</a>`).join('\n')}
<h1 id="heading">${esc(heading)}</h1>
<div id="marker" style="background:${hex(marker)}"></div>
<p id="message">${message}</p>
<script id="song-data" type="application/json">${JSON.stringify(songData).replace(/</g, '\\u003c')}</script>
${scripts.map((src) => `<script src="${esc(src)}"></script>\n`).join('')}<script src="/static/player.js"></script>
</body></html>
`;
}

function parseCookies(header) {
  const out = {};
  for (const part of String(header || '').split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

// A same-site path to land on after sign-in; anything else (other hosts, "//x", "\x") goes home.
function safeNext(next) {
  return typeof next === 'string' && /^\/(?![/\\])/.test(next) ? next : '/';
}

function sendRange(req, res, body, type) {
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
  const headers = { 'content-type': type, 'accept-ranges': 'bytes', 'cache-control': 'no-store' };
  if (!range || (range[1] === '' && range[2] === '')) {
    res.writeHead(200, { ...headers, 'content-length': body.length });
    res.end(req.method === 'HEAD' ? undefined : body);
    return;
  }
  let start;
  let end;
  if (range[1] === '') {
    start = Math.max(body.length - Number(range[2]), 0);
    end = body.length - 1;
  } else {
    start = Number(range[1]);
    end = range[2] === '' ? body.length - 1 : Math.min(Number(range[2]), body.length - 1);
  }
  if (start >= body.length || start > end) {
    res.writeHead(416, { ...headers, 'content-range': `bytes */${body.length}` });
    res.end();
    return;
  }
  res.writeHead(206, {
    ...headers,
    'content-range': `bytes ${start}-${end}/${body.length}`,
    'content-length': end - start + 1,
  });
  res.end(req.method === 'HEAD' ? undefined : body.subarray(start, end + 1));
}

function readBody(req, limit = 64 * 1024) {
  return new Promise((resolve) => {
    const parts = [];
    let size = 0;
    req.on('data', (d) => {
      size += d.length;
      if (size <= limit) parts.push(d);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

// Starts the site in this process. Returns { origin, port, log, state, close() }.
export async function startSite({ cert, key, port = 8443, host = '127.0.0.1', logFile = null, ipv6 = true, httpPort = null } = {}) {
  if (!cert || !key) throw new Error('startSite: cert and key (PEM paths) are required');
  const tls = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
  const secret = crypto.randomBytes(32);
  const icons = { 512: brandIcon(512), 192: brandIcon(192) };
  const audio = new Map();
  const statics = new Map(['player.js', 'mse_player.js'].map((f) => [`/static/${f}`, fs.readFileSync(path.join(HERE, 'static', f))]));
  const streams = streamRoutes();
  const log = [];
  // tls: every TLS connection that reached the site, { servername } (the name or address asked for).
  const state = { signins: [], claims: [], codes: {}, beacons: [], tls: [] };
  const codes = new Map(); // code -> { app, next, used }
  const nav = navPages();
  const flood = floodPages();
  const engine = enginePages();
  let seq = 0;
  let listenPort = port;

  const sign = (user) => `${user}.${b64url(crypto.createHmac('sha256', secret).update(user).digest())}`;
  const account = (req) => {
    const v = parseCookies(req.headers.cookie)[SESSION_COOKIE];
    if (!v) return null;
    const user = v.slice(0, v.lastIndexOf('.'));
    const want = Buffer.from(sign(user));
    const got = Buffer.from(v);
    return want.length === got.length && crypto.timingSafeEqual(want, got) ? user : null;
  };
  const mint = (app, next) => {
    const code = b64url(crypto.randomBytes(32));
    codes.set(code, { app, next, used: false });
    state.codes[code] = { app, next };
    return code;
  };

  async function handle(req, res, scheme = 'https') {
    const url = new URL(req.url, `${scheme}://localhost:${listenPort}`);
    const entry = {
      scheme,
      seq: ++seq,
      time: Date.now(),
      method: req.method,
      url: req.url,
      path: url.pathname,
      query: Object.fromEntries([...url.searchParams].reverse()), // the first of repeated keys wins
      pairs: [...url.searchParams],
      ua: req.headers['user-agent'] || '',
      signedIn: account(req) !== null,
    };
    log.push(entry);
    if (logFile) fs.appendFileSync(logFile, `${JSON.stringify(entry)}\n`);
    res.on('finish', () => {
      entry.status = res.statusCode;
    });

    const html = (status, body, extra = {}) => {
      res.writeHead(status, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store', ...extra });
      res.end(body);
    };
    const json = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(JSON.stringify(value));
    };
    const redirect = (location, extra = {}) => {
      res.writeHead(302, { location, 'cache-control': 'no-store', ...extra });
      res.end();
    };
    const away = url.pathname === '/nav/away' ? url.searchParams.get('to') : null;
    if (away !== null && /^[a-z][a-z0-9+.-]*:/i.test(away)) return redirect(away);
    if (scheme === 'http') {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found');
    }
    if (nav(req, res, url)) return undefined;
    if (flood(req, res, url)) return undefined;
    if (engine(req, res, url)) return undefined;
    const user = account(req);
    const p = url.pathname;
    const common = { account: user, port: listenPort };

    // A page that is one button: a click asks for its coloured block in full screen (or leaves
    // it), as a site's video player does; each change is reported as a "fullscreen" beacon.
    if (p === '/fullscreen' && req.method === 'GET') {
      const [r, g, b] = COLORS.fullscreen;
      return html(200, `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Full screen — Stand-in Music</title>
<style>html,body{margin:0;height:100%;background:#1b2a41}button{all:unset;display:block;width:100%;height:100%}
#block{width:100%;height:100%;background:rgb(${r},${g},${b})}</style></head>
<body><button id="go"><div id="block"></div></button>
<script>document.getElementById('go').addEventListener('click', () => {
  const block = document.getElementById('block');
  if (document.fullscreenElement) document.exitFullscreen(); else block.requestFullscreen();
});
document.addEventListener('fullscreenchange', () => {
  fetch('/__test/beacon', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ event: 'fullscreen', page: location.pathname, on: document.fullscreenElement !== null }) });
});</script></body></html>`);
    }
    if (p === '/' && req.method === 'GET') {
      return html(200, page({ ...common, title: 'Stand-in Music', heading: 'Home', marker: COLORS.marker.home }));
    }
    const songMatch = /^\/song\/([^/]+)$/.exec(p);
    if (songMatch) {
      const song = songById(songMatch[1]);
      if (song) {
        return html(200, page({
          ...common,
          title: `${song.title} — Stand-in Music`,
          heading: song.heading ?? song.title,
          marker: COLORS.marker[`song${song.id}`] ?? COLORS.marker.song3,
          song,
          scripts: engineScripts(url),
        }));
      }
    }
    const audioMatch = /^\/audio\/([^/]+)\.wav$/.exec(p);
    if (audioMatch) {
      const song = songById(audioMatch[1]);
      if (song) {
        if (!audio.has(song.id)) audio.set(song.id, toneWav({ seconds: song.seconds, hz: song.hz }));
        return sendRange(req, res, audio.get(song.id), 'audio/wav');
      }
    }
    if (p === '/brand/icon-512.png' || p === '/brand/icon-192.png' || p === '/favicon.ico') {
      const body = p.includes('512') ? icons[512] : icons[192];
      res.writeHead(200, { 'content-type': 'image/png', 'content-length': body.length });
      return res.end(req.method === 'HEAD' ? undefined : body);
    }
    if (statics.has(p)) {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' });
      return res.end(statics.get(p));
    }
    const streamed = await streams({
      path: p,
      method: req.method,
      page: (opts) => html(200, page({ ...common, ...opts })),
      send: (status, headers, body) => {
        res.writeHead(status, headers);
        res.end(req.method === 'HEAD' ? undefined : body);
      },
    });
    if (streamed) return;

    if (p === '/api/auth/discord/login') {
      // In production this leads through Discord's consent page; the stand-in skips it and ends
      // the browser side at once with the app's return link, bound to the received challenge.
      const next = url.searchParams.get('next');
      const app = url.searchParams.get('app');
      const record = { time: Date.now(), next, app, ua: entry.ua, seq: entry.seq, code: null };
      state.signins.push(record);
      if (app === null || !BASE64URL_43.test(app)) {
        return html(400, page({
          ...common,
          title: 'Sign-in — Stand-in Music',
          heading: 'Sign-in needs the app',
          marker: COLORS.marker.login,
          message: 'Missing or malformed app challenge.',
        }));
      }
      record.code = mint(app, next === null ? '/' : next);
      return redirect(`corvane://signin?code=${record.code}`);
    }
    if (p === '/api/auth/app/claim') {
      const code = url.searchParams.get('code');
      const v = url.searchParams.get('v');
      const claim = { time: Date.now(), code, v, ua: entry.ua, seq: entry.seq, ok: false, reason: '' };
      state.claims.push(claim);
      const bound = code === null ? undefined : codes.get(code);
      if (!bound) claim.reason = 'unknown code';
      else if (bound.used) claim.reason = 'code already used';
      else if (v === null || !BASE64URL_43.test(v)) claim.reason = 'malformed verifier';
      else if (challengeOf(v) !== bound.app) claim.reason = 'verifier does not match the challenge';
      else claim.ok = true;
      if (bound) bound.used = true; // one try per code, right or wrong
      if (!claim.ok) return redirect(FAILURE_PATH);
      claim.next = safeNext(bound.next);
      return redirect(claim.next, {
        'set-cookie': `${SESSION_COOKIE}=${sign('Tester')}; Path=/; Secure; HttpOnly; SameSite=Lax`,
      });
    }
    if (p === '/login') {
      const failed = url.searchParams.get('signin_error') === 'app_failed';
      return html(200, page({
        ...common,
        title: failed ? 'Sign-in failed — Stand-in Music' : 'Sign in — Stand-in Music',
        heading: failed ? 'Sign-in failed' : 'Sign in',
        marker: failed ? COLORS.marker.failure : COLORS.marker.login,
        message: failed ? '<span id="signin-error">Sign-in failed: app_failed</span>' : '',
      }));
    }
    if (p === '/logout') {
      return redirect('/', { 'set-cookie': `${SESSION_COOKIE}=; Path=/; Secure; HttpOnly; Max-Age=0` });
    }

    if (p === '/__test/log') return json(200, log);
    if (p === '/__test/state') return json(200, state);
    if (p === '/__test/reset' && req.method === 'POST') {
      log.length = 0;
      state.signins.length = 0;
      state.claims.length = 0;
      state.beacons.length = 0;
      state.tls.length = 0;
      return json(200, { ok: true });
    }
    if (p === '/__test/mint') {
      const app = url.searchParams.get('app');
      if (app === null || !BASE64URL_43.test(app)) return json(400, { error: 'app must be 43 base64url characters' });
      return json(200, { code: mint(app, url.searchParams.get('next') ?? '/') });
    }
    if (p === '/__test/beacon' && req.method === 'POST') {
      let body = null;
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        body = { event: 'unreadable' };
      }
      state.beacons.push({ time: Date.now(), ua: entry.ua, ...body });
      res.writeHead(204);
      return res.end();
    }

    return html(404, page({ ...common, title: 'Not found — Stand-in Music', heading: 'Not found', marker: COLORS.marker.notFound }));
  }

  const servers = [];
  const listen = (server, h, prt) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(prt, h, () => {
        server.off('error', reject);
        resolve(server.address().port);
      });
    });
  const make = () => {
    const s = https.createServer(tls, (req, res) => {
      handle(req, res).catch((e) => {
        if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
        res.end(String(e && e.stack));
      });
    });
    s.keepAliveTimeout = 2000;
    s.on('secureConnection', (socket) => state.tls.push({ time: Date.now(), servername: socket.servername || null }));
    s.on('tlsClientError', (e, socket) =>
      state.tls.push({ time: Date.now(), servername: socket?.servername || null, error: e.code ?? String(e) }));
    servers.push(s);
    return s;
  };
  listenPort = await listen(make(), host, port);
  let httpOrigin = null;
  if (httpPort !== null) {
    const plain = http.createServer((req, res) => {
      handle(req, res, 'http').catch(() => res.end());
    });
    servers.push(plain);
    httpOrigin = `http://localhost:${await listen(plain, host, httpPort)}`;
  }
  // localhost may resolve to ::1 first; answer there too when the machine has IPv6 loopback.
  if (ipv6 && host === '127.0.0.1') {
    const s6 = make();
    try {
      await listen(s6, '::1', listenPort);
    } catch {
      servers.pop();
    }
  }
  return {
    origin: `https://localhost:${listenPort}`,
    port: listenPort,
    httpOrigin,
    log,
    state,
    mint,
    close: () =>
      Promise.all(
        servers.map(
          (s) =>
            new Promise((resolve) => {
              s.close(() => resolve());
              s.closeAllConnections?.();
            }),
        ),
      ),
  };
}

function argValue(args, name) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const cert = argValue(args, '--cert') ?? process.env.CORVANE_SITE_CERT;
  const key = argValue(args, '--key') ?? process.env.CORVANE_SITE_KEY;
  const port = Number(argValue(args, '--port') ?? process.env.CORVANE_SITE_PORT ?? 8443);
  const host = argValue(args, '--host') ?? '127.0.0.1';
  const logFile = argValue(args, '--log') ?? process.env.CORVANE_SITE_LOG ?? null;
  const httpPort = argValue(args, '--http-port') === undefined ? null : Number(argValue(args, '--http-port'));
  const badPort = (n) => !Number.isInteger(n) || n < 0 || n > 65535;
  if (!cert || !key || badPort(port) || (httpPort !== null && badPort(httpPort))) {
    process.stderr.write('usage: server.mjs --cert PEM --key PEM [--port N] [--host ADDR] [--log FILE] [--http-port N]\n');
    process.exit(2);
  }
  startSite({ cert, key, port, host, logFile, httpPort }).then(
    (site) => {
      const extra = site.httpOrigin ? { httpOrigin: site.httpOrigin } : {};
      process.stdout.write(`${JSON.stringify({ ready: true, origin: site.origin, port: site.port, ...extra })}\n`);
      const stop = () => site.close().then(() => process.exit(0));
      process.on('SIGTERM', stop);
      process.on('SIGINT', stop);
    },
    (e) => {
      process.stderr.write(`stand-in site: ${e.message}\n`);
      process.exit(1);
    },
  );
}
