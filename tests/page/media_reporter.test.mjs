// Page tests of the media reporter: the script runs as an init script in headless Chromium on
// pages of a stand-in site origin, with a recording stub of the shell bridge and the browser's
// clock control instead of real waits.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const fixtures = path.join(here, 'fixtures', 'media_reporter');

const SITE = 'https://site.test';
const OTHER = 'https://other.test';
const TOKEN = '__CORVANE_SITE_ORIGIN__';
// Wall clock of every page at load; the clock stays paused, so only the tests move it.
const T0 = 1_700_000_000_000;
// The clock runs in real time from T0 until it is paused here; a minute of margin, so that a loaded
// machine never reaches it first (pauseAt cannot go back).
const LOADED_AT = T0 + 60_000;

let browser;
let reporter;

before(async () => {
  const source = await readFile(path.join(root, 'src', 'presence', 'media_reporter.js'), 'utf8');
  assert.ok(source.includes(`"${TOKEN}"`), 'the origin token sits inside a string literal');
  reporter = source.replaceAll(TOKEN, SITE);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
});

// Runs in every frame before the reporter: the shell bridge as a recorder, and a stand-in for the
// browser's own play() so that no media pipeline runs (the reporter wraps this one instead).
function stubShell() {
  const t = {
    sent: [],
    unhandled: [],
    mode: 'ok',
    plays: [],
    playResult: Promise.resolve(),
  };
  window.__test = t;
  window.addEventListener('unhandledrejection', (e) => t.unhandled.push(String(e.reason)));
  t.installBridge = () => {
    window.__CORVANE__ = {
      invoke(command, args) {
        t.sent.push({ command, json: JSON.stringify(args), at: performance.now() });
        if (t.mode === 'throw') throw new Error('bridge down');
        if (t.mode === 'reject') return Promise.reject(new Error('Command presence not allowed by ACL'));
        return Promise.resolve(null);
      },
    };
  };
  t.installBridge();
  t.spy = {
    play(...args) {
      t.plays.push({ self: new WeakRef(this), args });
      return t.playResult;
    },
  }.play;
  HTMLMediaElement.prototype.play = t.spy;
}

async function serve(route) {
  const url = new URL(route.request().url());
  const name = path.basename(url.pathname);
  try {
    const body = await readFile(path.join(fixtures, name), 'utf8');
    await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
  } catch {
    await route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
  }
}

// A fresh context per test, so every page starts with its own clock and state.
async function open(t, url = `${SITE}/player.html`) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  t.after(() => context.close());
  await context.route(/^https?:\/\/(site|other)\.test(:\d+)?\//, serve);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(LOADED_AT);
  await page.addInitScript(stubShell);
  await page.addInitScript({ content: reporter });
  await page.goto(url);
  return { page, errors };
}

// Everything sent since the last call, oldest first.
async function takeSent(target) {
  const raw = await target.evaluate(() => window.__test.sent.splice(0));
  return raw.map((s) => ({ command: s.command, json: s.json, at: s.at, update: JSON.parse(s.json).update }));
}

async function take(target) {
  return (await takeSent(target)).map((s) => s.update);
}

const run = (page, ms) => page.clock.runFor(ms);

// Lets the first poll go by (it reports "nothing to show") and clears the record.
async function settle(page) {
  await run(page, 1000);
  assert.deepEqual(await take(page), [{ state: 'none' }]);
}

// A song playing on element "a"; returns its first update, sent 150 ms after the play.
async function startSong(page, { duration = 200, atMs = 0, song = {} } = {}) {
  await settle(page);
  await page.evaluate(({ duration, atMs, song }) => {
    player.add('a', { duration: duration ?? NaN, atMs });
    player.song(song);
    player.start('a');
  }, { duration, atMs, song });
  await run(page, 150);
  const sent = await take(page);
  assert.equal(sent.length, 1, 'one update for the start of a song');
  return sent[0];
}

function pick(object, keys) {
  return Object.fromEntries(keys.map((k) => [k, object[k]]));
}

function assertMatches(actual, expected, label) {
  assert.equal(actual.length, expected.length, `${label}: ${JSON.stringify(actual)}`);
  expected.forEach((e, i) => assert.deepEqual(pick(actual[i], Object.keys(e)), e, label));
}

function assertNear(actual, expected, label) {
  assert.ok(Math.abs(actual - expected) < 1e-6, `${label}: ${actual} is not ${expected}`);
}

describe('install guard', { concurrency: 4 }, () => {
  // Whether the reporter is installed shows in the prototypes it wraps, and in what it sends.
  const probe = () => ({
    play: HTMLMediaElement.prototype.play !== window.__test.spy,
    position: !String(MediaSession.prototype.setPositionState).includes('[native code]'),
    metadata: !String(Object.getOwnPropertyDescriptor(MediaSession.prototype, 'metadata').set).includes('[native code]'),
    playbackState: !String(Object.getOwnPropertyDescriptor(MediaSession.prototype, 'playbackState').set)
      .includes('[native code]'),
  });
  const cases = [
    { name: 'a top page of the site', url: `${SITE}/player.html`, installed: true },
    { name: 'another origin', url: `${OTHER}/player.html`, installed: false },
    { name: 'the site host on another port', url: 'https://site.test:8443/player.html', installed: false },
    { name: 'the site host over http', url: 'http://site.test/player.html', installed: false },
    { name: 'the site in a frame of another origin', url: `${OTHER}/framed.html`, frame: true, installed: false },
    { name: 'the site in a frame of the site', url: `${SITE}/framed.html`, frame: true, installed: false },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page, errors } = await open(t, c.url);
      const target = c.frame ? page.frames().find((f) => f.url() === `${SITE}/player.html`) : page.mainFrame();
      assert.ok(target, 'the page under test is loaded');
      const flags = await target.evaluate(probe);
      assert.deepEqual(flags, { play: c.installed, position: c.installed, metadata: c.installed, playbackState: c.installed });

      await target.evaluate(() => {
        player.add('a', { duration: 200 });
        player.song();
        player.start('a');
      });
      await run(page, 5000);
      const sent = await take(target);
      if (c.installed) assertMatches(sent, [{ state: 'playing', title: 'Tide' }], c.name);
      else assert.deepEqual(sent, []);
      // The page's own play() still ran exactly once.
      assert.equal(await target.evaluate(() => window.__test.plays.length), 1);
      assert.deepEqual(errors, []);
    });
  }

  test('the framing site page itself reports, its frame does not', async (t) => {
    const { page } = await open(t, `${SITE}/framed.html`);
    await run(page, 3000);
    assert.deepEqual(await take(page), [{ state: 'none' }]);
  });
});

describe('what is sent', { concurrency: 4 }, () => {
  test('first check of a page without metadata sends "none" alone, later ones nothing', async (t) => {
    const { page } = await open(t);
    await run(page, 999);
    assert.deepEqual(await takeSent(page), [], 'nothing before the first poll');
    await run(page, 1);
    const first = await takeSent(page);
    assert.equal(first.length, 1);
    assert.equal(first[0].command, 'presence');
    assert.equal(first[0].json, '{"update":{"state":"none"}}');
    await run(page, 30_000);
    assert.deepEqual(await take(page), []);
  });

  test('a song is sent in the fixed key order with absolute texts', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      player.add('a', { duration: 200 });
      player.song({ artwork: [{ src: '/art/512.png', sizes: '512x512' }] });
      player.start('a');
    });
    await run(page, 150);
    const [sent] = await takeSent(page);
    assert.equal(sent.command, 'presence');
    assert.equal(sent.json, '{"update":{"state":"playing","title":"Tide","artist":"Mara Vell","album":"Low Water",'
      + '"artwork":"https://site.test/art/512.png","position":0.15,"duration":200,'
      + '"url":"https://site.test/track/7"}}');
  });

  test('metadata without artist, album or artwork sends empty texts', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      navigator.mediaSession.metadata = new MediaMetadata({ title: 'Only a title' });
      navigator.mediaSession.playbackState = 'paused';
    });
    await run(page, 150);
    assert.deepEqual(await take(page), [{
      state: 'paused', title: 'Only a title', artist: '', album: '', artwork: '', position: 0, duration: 0,
      url: 'https://site.test/track/7',
    }]);
  });

  // Sites that cut their texts by UTF-16 units leave half an emoji; the native side cannot read a
  // lone half, so each goes out as U+FFFD. A whole pair stays.
  test('lone surrogates in the texts are sent as U+FFFD', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      player.add('a', { duration: 200 });
      player.song({ title: 'abc\uD83Ddef', artist: 'a'.repeat(127) + '\uD83D', album: '\uDE00\uD83D\uDE00' });
      player.start('a');
    });
    await run(page, 150);
    const [sent] = await takeSent(page);
    assert.doesNotMatch(sent.json, /\\ud[89a-f]/, 'no surrogate escape in the message');
    assert.deepEqual(pick(sent.update, ['title', 'artist', 'album']), {
      title: 'abc\uFFFDdef', artist: 'a'.repeat(127) + '\uFFFD', album: '\uFFFD\u{1F600}',
    });
  });

  test('a reload starts over with an empty key', async (t) => {
    const { page } = await open(t);
    await startSong(page);
    await page.reload();
    await run(page, 3000);
    assert.deepEqual(await take(page), [{ state: 'none' }]);
  });
});

describe('debounce', { concurrency: 4 }, () => {
  test('a burst of events gives one check, 150 ms after its first event', async (t) => {
    const { page } = await open(t);
    await settle(page);
    const burstAt = await page.evaluate(() => {
      player.add('a', { duration: 200 });
      navigator.mediaSession.metadata = new MediaMetadata({ title: 'Tide' });
      return performance.now();
    });
    await run(page, 60);
    await page.evaluate(() => player.state('playing'));
    await run(page, 60);
    await page.evaluate(() => player.start('a'));
    await run(page, 29);
    assert.deepEqual(await takeSent(page), [], 'nothing before 150 ms');
    await run(page, 1);
    const sent = await takeSent(page);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].at - burstAt, 150);
    assert.equal(sent[0].update.state, 'playing');
    await run(page, 5000);
    assert.deepEqual(await take(page), []);
  });

  // A change that no event announces (the title link) is seen 150 ms after any of these, long
  // before the next poll; other events wait for the poll.
  const triggers = [
    { name: 'play event', act: () => player.el('a').dispatchEvent(new Event('play')), checks: true },
    { name: 'pause event', act: () => player.el('a').dispatchEvent(new Event('pause')), checks: true },
    { name: 'ended event', act: () => player.el('a').dispatchEvent(new Event('ended')), checks: true },
    { name: 'seeking event', act: () => player.el('a').dispatchEvent(new Event('seeking')), checks: true },
    { name: 'seeked event', act: () => player.el('a').dispatchEvent(new Event('seeked')), checks: true },
    { name: 'waiting event', act: () => player.el('a').dispatchEvent(new Event('waiting')), checks: true },
    { name: 'stalled event', act: () => player.el('a').dispatchEvent(new Event('stalled')), checks: true },
    { name: 'playing event', act: () => player.el('a').dispatchEvent(new Event('playing')), checks: true },
    { name: 'canplay event', act: () => player.el('a').dispatchEvent(new Event('canplay')), checks: true },
    { name: 'canplaythrough event', act: () => player.el('a').dispatchEvent(new Event('canplaythrough')), checks: true },
    { name: 'durationchange event', act: () => player.el('a').dispatchEvent(new Event('durationchange')), checks: true },
    { name: 'emptied event', act: () => player.el('a').dispatchEvent(new Event('emptied')), checks: true },
    { name: 'ratechange event', act: () => player.el('a').dispatchEvent(new Event('ratechange')), checks: true },
    { name: 'play() call', act: () => { player.el('a').play(); }, checks: true },
    { name: 'playbackState set', act: () => { navigator.mediaSession.playbackState = 'playing'; }, checks: true },
    {
      name: 'metadata set',
      act: () => { navigator.mediaSession.metadata = navigator.mediaSession.metadata; },
      checks: true,
    },
    {
      name: 'setPositionState call',
      act: () => navigator.mediaSession.setPositionState({ duration: 200, position: 1 }),
      checks: true,
    },
    { name: 'timeupdate event', act: () => player.el('a').dispatchEvent(new Event('timeupdate')), checks: false },
    {
      name: 'event on an element that never played',
      act: () => { player.add('b'); player.el('b').dispatchEvent(new Event('pause')); },
      checks: false,
    },
  ];
  for (const c of triggers) {
    test(`${c.name} ${c.checks ? 'starts' : 'does not start'} a check`, async (t) => {
      const { page } = await open(t);
      await startSong(page);
      await run(page, 1150); // past the poll at +2000, 700 ms before the next
      await page.evaluate(() => player.link('/track/8'));
      await page.evaluate(c.act);
      await run(page, 149);
      assert.deepEqual(await take(page), []);
      await run(page, 1);
      const expected = [{ url: 'https://site.test/track/8' }];
      assertMatches(await take(page), c.checks ? expected : [], c.name);
      if (!c.checks) {
        await run(page, 550);
        assertMatches(await take(page), expected, `${c.name}, at the poll`);
      }
    });
  }
});

describe('key changes', { concurrency: 4 }, () => {
  // From a song playing on "a" with a length of 200 s, each change sends what is listed, within a second.
  const cases = [
    { name: 'pause', act: () => { player.stop('a'); player.state('paused'); }, sends: [{ state: 'paused' }] },
    { name: 'new title', act: () => player.song({ title: 'Undertow' }), sends: [{ state: 'playing', title: 'Undertow' }] },
    { name: 'new artist', act: () => player.song({ artist: 'Oda' }), sends: [{ artist: 'Oda' }] },
    { name: 'new album', act: () => player.song({ album: 'High Water' }), sends: [{ album: 'High Water' }] },
    {
      name: 'new artwork',
      act: () => player.song({ artwork: [{ src: '/art/b.png' }] }),
      sends: [{ artwork: 'https://site.test/art/b.png' }],
    },
    { name: 'new song link', act: () => player.link('/track/9'), sends: [{ url: 'https://site.test/track/9' }] },
    { name: 'metadata cleared', act: () => { navigator.mediaSession.metadata = null; }, sends: [{ state: 'none' }] },
    { name: 'playback state none', act: () => player.state('none'), sends: [{ state: 'none' }] },
    { name: 'empty title', act: () => player.song({ title: '' }), sends: [{ state: 'none' }] },
    { name: 'duration within the same second', act: () => player.duration('a', 200.4), sends: [] },
    { name: 'duration half a second down rounds up to the same', act: () => player.duration('a', 199.5), sends: [] },
    { name: 'duration rounding to the next second', act: () => player.duration('a', 200.5), sends: [{ duration: 200.5 }] },
    { name: 'the same metadata again', act: () => player.song(), sends: [] },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page } = await open(t);
      await startSong(page);
      await page.evaluate(c.act);
      await run(page, 1000);
      assertMatches(await take(page), c.sends, c.name);
    });
  }

  test('playing on sends nothing more', async (t) => {
    const { page } = await open(t);
    await startSong(page);
    await run(page, 60_000);
    assert.deepEqual(await take(page), []);
  });

  test('pause then resume send one update each', async (t) => {
    const { page } = await open(t);
    await startSong(page, { atMs: 30_000 });
    await run(page, 500);
    await page.evaluate(() => { player.stop('a'); player.state('paused'); });
    await run(page, 5000);
    const paused = await take(page);
    assertMatches(paused, [{ state: 'paused', duration: 200 }], 'pause');
    assertNear(paused[0].position, 30.65, 'paused position');
    await page.evaluate(() => { player.state('playing'); player.start('a'); });
    await run(page, 5000);
    const resumed = await take(page);
    assertMatches(resumed, [{ state: 'playing', duration: 200 }], 'resume');
    assertNear(resumed[0].position, 30.8, 'resumed position');
  });

  test('a length that becomes known sends once more', async (t) => {
    const { page } = await open(t);
    const first = await startSong(page, { duration: null });
    assert.deepEqual(pick(first, ['state', 'position', 'duration']), { state: 'playing', position: 0, duration: 0 });
    await page.evaluate(() => player.duration('a', 180.4));
    await run(page, 1000);
    const known = await take(page);
    assertMatches(known, [{ state: 'playing', duration: 180.4 }], 'length known');
    assertNear(known[0].position, 0.3, 'position from the element once it has a length');
    await page.evaluate(() => player.duration('a', 180.2));
    await run(page, 5000);
    assert.deepEqual(await take(page), []);
  });
});

describe('clock jumps', { concurrency: 4 }, () => {
  // Seeks while playing with a known length: only a jump of 2000 ms or more against the expected
  // start sends again.
  const seeks = [
    { by: 1500, sends: 0 },
    { by: -1500, sends: 0 },
    { by: 1999, sends: 0 },
    { by: -1999, sends: 0 },
    { by: 2000, sends: 1 },
    { by: -2000, sends: 1 },
    { by: 60_000, sends: 1 },
  ];
  for (const c of seeks) {
    test(`seek by ${c.by} ms while playing sends ${c.sends}`, async (t) => {
      const { page } = await open(t);
      await startSong(page, { atMs: 100_000 });
      await run(page, 300);
      await page.evaluate((by) => player.seekByMs('a', by), c.by);
      await run(page, 5000);
      const sent = await take(page);
      assert.equal(sent.length, c.sends);
      if (c.sends) assertNear(sent[0].position, 100.6 + c.by / 1000, 'position after the seek');
    });
  }

  const noResend = [
    {
      name: 'while paused',
      setup: () => { player.stop('a'); player.state('paused'); },
      sendsFirst: 1,
    },
    { name: 'while the length is unknown', duration: null, sendsFirst: 0 },
  ];
  for (const c of noResend) {
    test(`a seek of 60 s ${c.name} sends nothing`, async (t) => {
      const { page } = await open(t);
      await startSong(page, { duration: c.duration === null ? null : 200 });
      if (c.setup) await page.evaluate(c.setup);
      await run(page, 1000);
      assert.equal((await take(page)).length, c.sendsFirst);
      await page.evaluate(() => player.seekByMs('a', 60_000));
      await run(page, 5000);
      assert.deepEqual(await take(page), []);
    });
  }

  // The playback rate changes at +0 ms (on a poll boundary + 150 ms); times of the updates
  // that follow within 10 s, relative to the change.
  const rates = [
    { rate: 1, sendsAt: [] },
    { rate: 0.5, sendsAt: [4850, 8850] },
    { rate: 2, sendsAt: [2850, 4850, 6850, 8850] },
    { rate: 2.01, sendsAt: [] },
    { rate: 4, sendsAt: [] },
    { rate: 16, sendsAt: [] },
  ];
  for (const c of rates) {
    test(`playing at rate ${c.rate} sends ${c.sendsAt.length ? 'on every jump of 2 s' : 'no clock updates'}`, async (t) => {
      const { page } = await open(t);
      await startSong(page);
      const changedAt = await page.evaluate((rate) => {
        player.rate('a', rate);
        return performance.now();
      }, c.rate);
      await run(page, 10_000);
      const sent = await takeSent(page);
      assert.deepEqual(sent.map((s) => s.at - changedAt), c.sendsAt);
    });
  }

  test('scanning still reports a pause', async (t) => {
    const { page } = await open(t);
    await startSong(page);
    await page.evaluate(() => player.rate('a', 8));
    await run(page, 5000);
    assert.deepEqual(await take(page), []);
    await page.evaluate(() => { player.stop('a'); player.state('paused'); });
    await run(page, 1000);
    assertMatches(await take(page), [{ state: 'paused' }], 'pause while scanning');
  });
});

describe('buffering', { concurrency: 4 }, () => {
  // The element runs out of data at 100.45 s of the song while the page still says "playing"; its
  // clock stands for 10 s, then data flows again. How a stall shows and how it ends differ.
  const stalls = [
    { name: '"waiting", little data', stall: { ready: 2, events: ['waiting'] }, resume: { events: ['canplay', 'playing'] } },
    { name: '"waiting", only metadata', stall: { ready: 1, events: ['waiting'] }, resume: { events: ['canplaythrough', 'playing'] } },
    { name: 'a ready state that drops without an event', stall: { ready: 2, events: [] }, resume: { events: [] } },
    // Seen as the engine's buffering can leave it: "stalled" while the ready state still says
    // enough, and no event at all when the clock moves on.
    { name: '"stalled" with enough data said', stall: { ready: 4, events: ['stalled'] }, resume: { events: [] } },
    { name: '"stalled" then "waiting"', stall: { ready: 2, events: ['stalled', 'waiting'] }, resume: { events: ['progress'] } },
  ];
  for (const c of stalls) {
    test(`a stall (${c.name}) moves no start; the time lost is sent once data flows`, async (t) => {
      const { page } = await open(t);
      await startSong(page, { atMs: 100_000 });
      await run(page, 300);
      await page.evaluate((o) => player.stall('a', o), c.stall);
      await run(page, 10_000);
      assert.deepEqual(await take(page), [], 'nothing during 10 s of stall');

      const resumedAt = await page.evaluate((o) => {
        player.unstall('a', o);
        return performance.now();
      }, c.resume);
      await run(page, 5000);
      const sent = await takeSent(page);
      assert.equal(sent.length, 1, `one update once the clock moves again: ${JSON.stringify(sent)}`);
      assertMatches(sent.map((s) => s.update), [{ state: 'playing', duration: 200 }], c.name);
      assertNear(sent[0].update.position, 100.45 + (sent[0].at - resumedAt) / 1000, 'position from the clock that stood');
      await run(page, 20_000);
      assert.deepEqual(await take(page), [], 'playing on after the stall sends nothing more');
    });
  }

  // The user moves the position 3 s into a stall; the element stays without data at the new
  // position ("seeking", no "seeked") for 10 s more.
  const seeks = [
    { by: 30_000, sends: 1 },
    { by: -30_000, sends: 1 },
    { by: 1500, sends: 0 },
  ];
  for (const c of seeks) {
    test(`a seek by ${c.by} ms during a stall sends ${c.sends}, then the stall holds`, async (t) => {
      const { page } = await open(t);
      await startSong(page, { atMs: 100_000 });
      await run(page, 300);
      await page.evaluate(() => player.stall('a'));
      await run(page, 3000);
      await page.evaluate((by) => player.seekByMs('a', by, ['seeking']), c.by);
      await run(page, 1000);
      const seek = await take(page);
      assert.equal(seek.length, c.sends, JSON.stringify(seek));
      if (c.sends) assertNear(seek[0].position, 100.45 + c.by / 1000, 'position after the seek');
      await run(page, 10_000);
      assert.deepEqual(await take(page), [], 'nothing while the stall goes on at the new position');

      const resumedAt = await page.evaluate(() => {
        player.unstall('a');
        return performance.now();
      });
      await run(page, 5000);
      const sent = await takeSent(page);
      assert.equal(sent.length, 1, JSON.stringify(sent));
      assertNear(sent[0].update.position, 100.45 + c.by / 1000 + (sent[0].at - resumedAt) / 1000, 'position after the stall');
    });
  }

  // The page's play() never settles: the page says "playing" while the element plays nothing and
  // its clock stands at 0, with no event and no drop of its ready state to tell. After 20 s the
  // clock moves.
  const hangs = [
    { name: 'the element says it plays', hang: { stalled: true } },
    { name: 'the element stays paused', hang: { paused: true } },
  ];
  for (const c of hangs) {
    test(`a play() that never settles (${c.name}) moves no start; the time lost is sent once the clock moves`, async (t) => {
      const { page } = await open(t);
      await settle(page);
      await page.evaluate((hang) => {
        window.__test.playResult = new Promise(() => {});
        player.add('a', { duration: 200 });
        player.song();
        player.start('a');
        player.silently('a', hang);
      }, c.hang);
      await run(page, 150);
      assertMatches(await take(page), [{ state: 'playing', position: 0, duration: 200 }], 'the start of the song');
      await run(page, 20_000);
      assert.deepEqual(await take(page), [], 'no new start for 20 s');

      const movedAt = await page.evaluate(() => {
        player.silently('a', { paused: false, stalled: false });
        player.el('a').dispatchEvent(new Event('playing'));
        return performance.now();
      });
      await run(page, 5000);
      const sent = await takeSent(page);
      assert.equal(sent.length, 1, `one update once the clock moves: ${JSON.stringify(sent)}`);
      assertNear(sent[0].update.position, (sent[0].at - movedAt) / 1000, 'position from the clock that stood at 0');
      await run(page, 20_000);
      assert.deepEqual(await take(page), [], 'playing on sends nothing more');
    });
  }

  test('a pause during a stall is sent at once', async (t) => {
    const { page } = await open(t);
    await startSong(page, { atMs: 100_000 });
    await page.evaluate(() => player.stall('a'));
    await run(page, 4000);
    await page.evaluate(() => { player.stop('a'); player.state('paused'); });
    await run(page, 1000);
    const sent = await take(page);
    assertMatches(sent, [{ state: 'paused' }], 'pause');
    assertNear(sent[0].position, 100.15, 'the position the clock stood at');
  });
});

describe('artwork and song link', { concurrency: 4 }, () => {
  const art = (name) => `https://site.test/art/${name}.png`;
  const artworks = [
    {
      name: 'first of the largest',
      list: [{ src: art('s96'), sizes: '96x96' }, { src: art('a512'), sizes: '512x512' }, { src: art('b512'), sizes: '512x512' }],
      chosen: art('a512'),
    },
    { name: 'a single image without sizes', list: [{ src: art('only') }], chosen: art('only') },
    { name: 'all of size 0 keep the first', list: [{ src: art('any'), sizes: 'any' }, { src: art('none') }], chosen: art('any') },
    {
      name: 'largest word of a sizes list',
      list: [{ src: art('multi'), sizes: '96x96 128x128' }, { src: art('s100'), sizes: '100x100' }],
      chosen: art('multi'),
    },
    {
      name: 'any word white space separated',
      list: [{ src: art('s600'), sizes: '600x600' }, { src: art('tab'), sizes: ' 64x64\t1024x1024\n' }],
      chosen: art('tab'),
    },
    {
      name: 'a word not starting with a digit counts 0',
      list: [{ src: art('s10'), sizes: '10x10' }, { src: art('x'), sizes: 'x900 +800 -700' }],
      chosen: art('s10'),
    },
    { name: 'a relative src resolves against the page', list: [{ src: 'cover.jpg?v=2' }], chosen: 'https://site.test/cover.jpg?v=2' },
    { name: 'an empty list', list: [], chosen: '' },
  ];
  for (const c of artworks) {
    test(`artwork: ${c.name}`, async (t) => {
      const { page } = await open(t);
      const update = await startSong(page, { song: { artwork: c.list } });
      assert.equal(update.artwork, c.chosen);
    });
  }

  const links = [
    { name: 'relative href', act: () => player.link('/track/12?from=bar#top'), url: 'https://site.test/track/12?from=bar#top' },
    { name: 'absolute href', act: () => player.link('https://site.test/a/b'), url: 'https://site.test/a/b' },
    { name: 'no title link', act: () => player.link(null), url: 'https://site.test/' },
    {
      name: 'the first link that has an href',
      act: () => {
        const a = document.querySelector('a.pl-bar__title');
        a.removeAttribute('href');
        const b = document.createElement('a');
        b.className = 'pl-bar__title';
        b.setAttribute('href', '/track/second');
        a.after(b);
      },
      url: 'https://site.test/track/second',
    },
    {
      name: 'a link without the class does not count',
      act: () => {
        player.link(null);
        const b = document.createElement('a');
        b.className = 'pl-bar__artist';
        b.setAttribute('href', '/artist/1');
        document.body.append(b);
      },
      url: 'https://site.test/',
    },
  ];
  for (const c of links) {
    test(`song link: ${c.name}`, async (t) => {
      const { page } = await open(t);
      await page.evaluate(c.act);
      const update = await startSong(page);
      assert.equal(update.url, c.url);
    });
  }
});

describe('audio decks', { concurrency: 4 }, () => {
  const names = (n) => Array.from({ length: n }, (_, i) => `e${i}`);
  // Each element has its own length (100 s + its number), so the update's duration names the
  // element whose clock counts. All are played and paused in order; then one resumes without
  // any event and a title change makes the reporter look again.
  const cases = [
    { name: 'eight elements are all kept', plays: names(8), resume: 'e0', clock: 'e0' },
    { name: 'a ninth drops the oldest', plays: names(9), resume: 'e0', clock: 'e8' },
    { name: 'playing again moves an element to the newest place', plays: [...names(8), 'e0', 'e8'], resume: 'e0', clock: 'e0' },
    { name: 'then the next oldest is dropped instead', plays: [...names(8), 'e0', 'e8'], resume: 'e1', clock: 'e8' },
    { name: 'an element is held once however often it plays', plays: [...names(8), 'e7', 'e7', 'e7'], resume: 'e0', clock: 'e0' },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page } = await open(t);
      await settle(page);
      await page.evaluate((plays) => {
        for (let i = 0; i < 9; i++) player.add(`e${i}`, { duration: 100 + i });
        player.song();
        for (const name of plays) {
          player.start(name);
          player.stop(name);
        }
      }, c.plays);
      await run(page, 1000);
      await take(page);
      await page.evaluate((resume) => {
        player.silently(resume, { paused: false });
        player.song({ title: 'Next' });
      }, c.resume);
      await run(page, 1000);
      const sent = await take(page);
      assertMatches(sent, [{ title: 'Next', duration: 100 + Number(c.clock.slice(1)) }], c.name);
    });
  }

  test('crossfade: the newer playing element counts', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      player.add('A', { duration: 200, atMs: 50_000 });
      player.add('B', { duration: 180 });
      player.song();
    });
    const steps = [
      { name: 'A plays alone', act: () => player.start('A'), duration: 200 },
      { name: 'B fades in while A plays', act: () => player.start('B'), duration: 180 },
      { name: 'B pauses, A plays on', act: () => player.stop('B'), duration: 200 },
      { name: 'B plays again', act: () => player.start('B'), duration: 180 },
      {
        name: 'B ended, A plays on',
        act: () => { player.silently('B', { ended: true }); player.el('B').dispatchEvent(new Event('ended')); },
        duration: 200,
      },
      { name: 'A pauses: the newest alive counts', act: () => player.stop('A'), duration: 180 },
    ];
    for (const s of steps) {
      await page.evaluate(s.act);
      await run(page, 1000);
      assertMatches(await take(page), [{ duration: s.duration }], s.name);
    }
  });

  test('an element the page dropped no longer counts', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      player.add('A', { duration: 100 });
      player.add('B', { duration: 150 });
      player.song();
      player.start('A');
      player.stop('A');
      player.start('B');
      player.stop('B');
    });
    await run(page, 1000);
    assertMatches(await take(page), [{ duration: 150 }], 'B is the newest');
    await page.evaluate(() => player.drop('B'));
    await page.requestGC();
    await page.evaluate(() => player.song({ title: 'Next' }));
    await run(page, 1000);
    assertMatches(await take(page), [{ title: 'Next', duration: 100 }], 'after B is gone');
  });
});

describe('position from the player\'s reports', { concurrency: 4 }, () => {
  // No element has a finite positive length; the reporter extrapolates the last report. Title
  // changes every 2.5 s force updates in between; every update must show the expected position.
  const cases = [
    { name: 'playing at the reported rate', state: 'playing', report: { duration: 200, position: 10, playbackRate: 1.5 }, at: (s) => 10 + 1.5 * s },
    { name: 'playing with no rate counts 1', state: 'playing', report: { duration: 200, position: 10 }, at: (s) => 10 + s },
    { name: 'playing with rate 0 counts 1', state: 'playing', report: { duration: 200, position: 10, playbackRate: 0 }, at: (s) => 10 + s },
    { name: 'playing with no position starts at 0', state: 'playing', report: { duration: 200 }, at: (s) => s },
    { name: 'playing is capped at the duration', state: 'playing', report: { duration: 200, position: 199, playbackRate: 1 }, at: (s) => Math.min(200, 199 + s) },
    { name: 'paused stays at the reported position', state: 'paused', report: { duration: 200, position: 10, playbackRate: 1.5 }, at: () => 10 },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page } = await open(t);
      await settle(page);
      await page.evaluate((state) => {
        player.add('a'); // an element without a length yet
        player.song({ state });
        player.start('a');
      }, c.state);
      await run(page, 1000);
      await take(page);
      const reportedAt = await page.evaluate((report) => {
        try {
          navigator.mediaSession.setPositionState(report);
        } catch {
          // The browser refuses some reports; the reporter has seen the report all the same.
        }
        return performance.now();
      }, c.report);
      for (let i = 1; i <= 4; i++) {
        await run(page, 2500);
        await page.evaluate((title) => player.song({ title, state: navigator.mediaSession.playbackState }), `T${i}`);
      }
      await run(page, 150);
      const sent = await takeSent(page);
      assert.ok(sent.length >= 5, `the report and the four title changes sent: ${sent.length}`);
      for (const s of sent) {
        assert.equal(s.update.duration, 200);
        assertNear(s.update.position, c.at((s.at - reportedAt) / 1000), `update at ${s.at - reportedAt} ms`);
      }
    });
  }

  test('an element with a length wins over the reports', async (t) => {
    const { page } = await open(t);
    await startSong(page, { duration: 300, atMs: 20_000 });
    await page.evaluate(() => navigator.mediaSession.setPositionState({ duration: 200, position: 10 }));
    await run(page, 1000);
    assert.deepEqual(await take(page), []);
  });

  const resets = [
    { name: 'a report without a state', act: () => navigator.mediaSession.setPositionState() },
    { name: 'a report of infinite duration', act: () => navigator.mediaSession.setPositionState({ duration: Infinity, position: 5 }) },
  ];
  for (const c of resets) {
    test(`${c.name} forgets the last report`, async (t) => {
      const { page } = await open(t);
      await settle(page);
      await page.evaluate(() => {
        player.song();
        navigator.mediaSession.setPositionState({ duration: 200, position: 10 });
      });
      await run(page, 150);
      const reported = await take(page);
      assertMatches(reported, [{ duration: 200 }], 'reported');
      assertNear(reported[0].position, 10.15, 'reported position');
      await page.evaluate(c.act);
      await run(page, 1000);
      assertMatches(await take(page), [{ state: 'playing', duration: 0, position: 0 }], c.name);
    });
  }
});

describe('the page keeps its own behaviour', { concurrency: 4 }, () => {
  test('play() reaches the previous play with the same element and arguments and returns its result', async (t) => {
    const { page, errors } = await open(t);
    const result = await page.evaluate(() => {
      const sentinel = { promise: 'of the page' };
      window.__test.playResult = sentinel;
      const results = [];
      for (const el of [new Audio(), document.createElement('video')]) {
        const returned = el.play('x', 2);
        const call = window.__test.plays.at(-1);
        results.push({ same: returned === sentinel, self: call.self.deref() === el, args: call.args });
      }
      return results;
    });
    assert.deepEqual(result, [{ same: true, self: true, args: ['x', 2] }, { same: true, self: true, args: ['x', 2] }]);
    assert.deepEqual(errors, []);
  });

  test('a video element is not watched', async (t) => {
    const { page } = await open(t);
    await settle(page);
    await page.evaluate(() => {
      player.add('v', { duration: 300, video: true });
      player.song();
      player.start('v');
    });
    await run(page, 1000);
    assertMatches(await take(page), [{ state: 'playing', duration: 0, position: 0 }], 'video');
  });

  test('a failure while watching does not stop the page\'s play()', async (t) => {
    const { page, errors } = await open(t);
    const returned = await page.evaluate(() => {
      const el = new Audio();
      el.addEventListener = () => { throw new Error('no listeners here'); };
      window.__test.playResult = 'played';
      return el.play();
    });
    assert.equal(returned, 'played');
    assert.equal(await page.evaluate(() => window.__test.plays.length), 1);
    assert.deepEqual(errors, []);
  });

  test('the media session behaves as before', async (t) => {
    const { page } = await open(t);
    const seen = await page.evaluate(() => {
      const session = navigator.mediaSession;
      const out = {};
      session.metadata = new MediaMetadata({ title: 'Read back' });
      out.title = session.metadata.title;
      session.playbackState = 'paused';
      out.state = session.playbackState;
      out.returned = session.setPositionState({ duration: 10, position: 1 });
      try {
        session.setPositionState({ duration: 10, position: 20 });
        out.thrown = null;
      } catch (e) {
        out.thrown = e.name;
      }
      const d = Object.getOwnPropertyDescriptor(MediaSession.prototype, 'metadata');
      out.descriptor = { get: typeof d.get, set: typeof d.set, enumerable: d.enumerable, configurable: d.configurable };
      return out;
    });
    assert.deepEqual(seen, {
      title: 'Read back',
      state: 'paused',
      returned: undefined,
      thrown: 'TypeError',
      descriptor: { get: 'function', set: 'function', enumerable: true, configurable: true },
    });
  });
});

describe('bridge failures', { concurrency: 4 }, () => {
  // A failed send still counts as sent: nothing is retried until something changes.
  const cases = [
    { name: 'invoke throws', mode: 'throw', recorded: 2 },
    { name: 'invoke rejects', mode: 'reject', recorded: 2 },
    { name: 'no bridge', mode: 'missing', recorded: 0 },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page, errors } = await open(t);
      await page.evaluate((mode) => {
        if (mode === 'missing') delete window.__CORVANE__;
        else window.__test.mode = mode;
      }, c.mode);
      await run(page, 1000);
      await page.evaluate(() => {
        player.add('a', { duration: 200 });
        player.song();
        player.start('a');
      });
      await run(page, 10_000);
      assert.equal((await take(page)).length, c.recorded, 'one attempt per change');
      await page.evaluate(() => {
        window.__test.mode = 'ok';
        if (!window.__CORVANE__) window.__test.installBridge();
      });
      await run(page, 5000);
      assert.deepEqual(await take(page), [], 'no retry once the bridge works');
      await page.evaluate(() => { player.stop('a'); player.state('paused'); });
      await run(page, 1000);
      assertMatches(await take(page), [{ state: 'paused' }], 'the next change');
      assert.deepEqual(await page.evaluate(() => window.__test.unhandled), []);
      assert.deepEqual(errors, []);
    });
  }
});
