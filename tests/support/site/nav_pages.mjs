// Pages of the stand-in site that move the webview from script, with no user gesture: a hub page
// that asks the site for its next step and performs it (a navigation from a timer, a navigation
// after an await, a window.open after an await), and a redirect route for 302s and chains.
//
//   POST /__test/nav/hub-at-root   the site root serves the hub from now on
//   POST /__test/nav/step?kind=timer|await|open|frame|foreign-open|run&url=U   queues a step for the hub
//        (foreign-open: a sandboxed frame, whose origin is not the site's, calls window.open(U);
//        run: U is a script that the hub runs, as the page's own)
//   GET  /nav/redirect?to=U        302 to U (same-site paths only)
//   GET  /nav/hub                  the hub
//   GET  /nav/links?to=U&signin=S&form=F   links at fixed places (LINKS_LAYOUT): U as a top-level
//        link and as a link filling a same-origin srcdoc frame, S as a top-level link, and a frame
//        whose form posts to F on its own once the frame has loaded (each part only when given)
//   GET  /nav/ready?part=P         what the parts of /nav/links fetch once they have loaded
//
// The hub polls /nav/step every 100 ms; each step is taken once, in the order queued.

// Where the links of /nav/links sit, in CSS pixels of the page.
export const LINKS_LAYOUT = {
  top: { x: 20, y: 20, w: 300, h: 60 },
  signin: { x: 340, y: 20, w: 300, h: 60 },
  frame: { x: 20, y: 100, w: 320, h: 100 },
};
export const LINKS_COLORS = { top: [0x58, 0x65, 0xf2], signin: [0x00, 0x83, 0x8f], frame: [0xef, 0x6c, 0x00] };

const STEP_KINDS = new Set(['timer', 'await', 'open', 'frame', 'foreign-open', 'run']);
const MAX_STEPS = 64;

const HUB = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Navigation hub — Stand-in Music</title>
<style>html,body{margin:0;background:#1b2a41;color:#eceff1;font:15px sans-serif}</style>
</head><body><h1>Navigation hub</h1>
<script>
(async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (;;) {
    let step = {};
    try {
      step = await (await fetch('/nav/step', { cache: 'no-store' })).json();
    } catch {}
    // Every step runs after at least one await and outside any event handler: no user gesture.
    if (step.kind === 'timer') setTimeout(() => { location.href = step.url; }, 10);
    else if (step.kind === 'await') location.href = step.url;
    else if (step.kind === 'open') window.open(step.url);
    else if (step.kind === 'frame') {
      const frame = document.createElement('iframe');
      frame.src = step.url;
      document.body.append(frame);
    } else if (step.kind === 'foreign-open') {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts allow-popups';
      frame.srcdoc = '<script>window.open(' + JSON.stringify(step.url) + ')<' + '/script>';
      document.body.append(frame);
    } else if (step.kind === 'run') {
      try { new Function(step.url)(); } catch {}
    }
    await pause(100);
  }
})();
</script>
</body></html>
`;

const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
const hex = ([r, g, b]) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const place = (r) => `position:absolute;left:${r.x}px;top:${r.y}px;width:${r.w}px;height:${r.h}px;margin:0;border:0`;

function linksPage({ to, signin, form }) {
  const L = LINKS_LAYOUT;
  const C = LINKS_COLORS;
  const ready = (part) => `<script>fetch('/nav/ready?part=${part}', { cache: 'no-store' })</script>`;
  const link = (id, href, r, color) =>
    `<a id="${id}" href="${esc(href)}" style="${place(r)};display:block;background:${hex(color)}">${id}</a>`;
  const frameLink = `<style>body{margin:0}</style>${link('in-frame', to, { x: 0, y: 0, w: L.frame.w, h: L.frame.h }, C.frame)}${ready('frame')}`;
  const frameForm = `<form method="post" action="${esc(form)}"><input name="q" value="1"></form>` +
    `<script>fetch('/nav/ready?part=form', { cache: 'no-store' }).then(() => document.forms[0].submit())</script>`;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Links — Stand-in Music</title>
<style>html,body{margin:0;background:#1b2a41;color:#eceff1;font:15px sans-serif}</style>
</head><body>
${to ? link('top', to, L.top, C.top) : ''}
${signin ? link('signin', signin, L.signin, C.signin) : ''}
${to ? `<iframe id="frame" style="${place(L.frame)}" srcdoc="${esc(frameLink)}"></iframe>` : ''}
${form ? `<iframe id="form" style="position:absolute;left:20px;top:220px;width:320px;height:60px;border:0" srcdoc="${esc(frameForm)}"></iframe>` : ''}
${ready('page')}
</body></html>
`;
}

// A same-site path ("/x", not "//x"), or null.
export const sitePath = (to) => (typeof to === 'string' && /^\/(?![/\\])/.test(to) ? to : null);

// Returns a handler (req, res, url) -> bool that answers the routes above and false otherwise.
export function navPages() {
  const steps = [];
  let hubAtRoot = false;

  const send = (res, status, type, body, extra = {}) => {
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...extra });
    res.end(body);
  };

  return (req, res, url) => {
    const p = url.pathname;
    if (p === '/__test/nav/hub-at-root' && req.method === 'POST') {
      hubAtRoot = true;
      send(res, 200, 'application/json', '{"ok":true}');
      return true;
    }
    if (p === '/__test/nav/step' && req.method === 'POST') {
      const kind = url.searchParams.get('kind');
      const target = url.searchParams.get('url');
      if (!STEP_KINDS.has(kind) || !target || steps.length >= MAX_STEPS) {
        send(res, 400, 'application/json', '{"error":"kind must be timer, await, open, frame, foreign-open or run, with a url"}');
        return true;
      }
      steps.push({ kind, url: target });
      send(res, 200, 'application/json', '{"ok":true}');
      return true;
    }
    if (p === '/nav/step') {
      send(res, 200, 'application/json', JSON.stringify(steps.shift() ?? {}));
      return true;
    }
    if (p === '/nav/hub' || (p === '/' && hubAtRoot && req.method === 'GET')) {
      send(res, 200, 'text/html; charset=utf-8', HUB);
      return true;
    }
    if (p === '/nav/links') {
      const q = (k) => url.searchParams.get(k);
      send(res, 200, 'text/html; charset=utf-8', linksPage({ to: q('to'), signin: q('signin'), form: q('form') }));
      return true;
    }
    if (p === '/nav/ready') {
      send(res, 204, 'text/plain', '');
      return true;
    }
    if (p === '/nav/redirect') {
      const to = sitePath(url.searchParams.get('to'));
      if (to === null) send(res, 400, 'text/plain', 'to must be a same-site path');
      else send(res, 302, 'text/plain', '', { location: to });
      return true;
    }
    return false;
  };
}
