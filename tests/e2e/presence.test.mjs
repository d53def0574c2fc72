// Discord presence end to end: the real binary under Xvfb, the stand-in site and the fake Discord
// client on the session's XDG_RUNTIME_DIR. A real click on the site's play button must bring the
// handshake and the song's SET_ACTIVITY to Discord; a pause clears it; a Discord restart (while
// playing, and with Discord gone for a while) is survived; the title bar shows the song; closing
// the window while playing exits cleanly. Titles with half an emoji or one emoji alone reach
// Discord and the title bar in a form Discord accepts.
//
// One session runs the whole story in order, because each step starts from the state the one
// before left (the connection, what was last acknowledged, what the rate limit has counted).
//
// With CORVANE_E2E_DISCORD_FRAMES=whole the fake Discord reads as the servers do that take a
// frame's header and expect its whole payload in the same read, and drops a connection otherwise.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startSession,
  requireCorvane,
  waitFor,
  colorNear,
  BUILD_DIR,
  LAYOUT,
  COLORS,
  SONGS,
  SITE_ORIGIN,
} from '../support/harness.mjs';
import { BRAND_RIGHT, brightest, cap } from './bar_checks.mjs';
import { TEXT_SONGS } from '../support/site/server.mjs';

const [SONG1, , SONG3] = SONGS;
const DISCORD_ARGS = process.env.CORVANE_E2E_DISCORD_FRAMES === 'whole' ? ['--whole-frames'] : [];
const SONG_LINKS = [LAYOUT.song1, LAYOUT.song2, LAYOUT.song3];

// The application id the build put into its handshake.
function clientId() {
  try {
    const text = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
    const m = /^CORVANE_DISCORD_CLIENT_ID:[A-Z]+=(.*)$/m.exec(text);
    if (m) return m[1].trim();
  } catch {
    // No cache beside the binary: only the form is checked.
  }
  return null;
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
// The worker's own lines (the shell's per-update lines begin with the update's state instead).
const WORKER_LINE = /^\[presence\] (connected to Discord|Discord isn't reachable|lost Discord|Discord refused|cleared$|listening: )/;
const UNREACHABLE = "[presence] Discord isn't reachable (failed to connect to IPC socket); trying again every 15s";
// A Discord that went away: seen as a hang-up between commands, or by a command.
const LOST = /^\[presence\] lost Discord \((Discord closed the connection|failed to write to IPC socket|failed to read to IPC socket)\)$/;

const isHandshake = (m) => m.opcode === 0;
const isSetActivity = (m) => m.opcode === 1 && m.payload?.cmd === 'SET_ACTIVITY';
const isShow = (m) => isSetActivity(m) && m.payload.args?.activity != null;
const isClear = (m) => isSetActivity(m) && m.payload.args && m.payload.args.activity === null;
const frames = (d) => d.messages().filter((m) => typeof m.opcode === 'number');
const events = (d, name) => d.messages().filter((m) => m.event === name);

// Waits for a message of the fake Discord after the first `from` messages.
function nextMessage(discord, from, pred, opts) {
  return waitFor(() => discord.messages().slice(from).find(pred), { timeout: 10_000, ...opts });
}

// The activity object as the wire format gives it for a song of the stand-in site, with the
// timestamps the frame carried (checked separately).
function expectedActivity(song, timestamps) {
  return {
    assets: {
      large_image: `${SITE_ORIGIN}/brand/icon-512.png`,
      large_text: song.album.trim() ? song.album : 'Corvane',
      small_image: `${SITE_ORIGIN}/brand/icon-192.png`,
      small_text: 'Corvane',
    },
    buttons: [{ label: 'Listen on Corvane', url: `${SITE_ORIGIN}/song/${song.id}` }],
    details: song.title,
    details_url: `${SITE_ORIGIN}/song/${song.id}`,
    state: song.artist.trim() ? song.artist : 'Zevrin',
    status_display_type: 2,
    timestamps,
    type: 2,
  };
}

// Checks a show-form SET_ACTIVITY frame field by field and, through the serialization of the
// parsed payload, the key order at every depth; returns its activity.
function checkShowFrame(frame, song, { pid, notBefore, notAfter }) {
  const p = frame.payload;
  assert.deepEqual(Object.keys(p), ['args', 'cmd', 'nonce'], 'command keys in order');
  assert.deepEqual(Object.keys(p.args), ['activity', 'pid'], 'args keys in order');
  assert.equal(p.args.pid, pid, 'the pid of the corvane process');
  assert.match(p.nonce, UUID_V4);
  const a = p.args.activity;
  const ts = a.timestamps;
  assert.deepEqual(Object.keys(ts), ['end', 'start'], 'timestamps: end before start; the length is known');
  for (const k of ['start', 'end']) {
    assert.ok(Number.isInteger(ts[k]) && ts[k] % 1000 === 0, `timestamps.${k} ${ts[k]} is whole seconds`);
  }
  const length = ts.end - ts.start;
  assert.ok(Math.abs(length - song.seconds * 1000) <= 1000, `end - start ${length} ms is the song's length`);
  if (notBefore !== undefined) {
    assert.ok(ts.start >= Math.floor(notBefore / 1000) * 1000 - 1000, `start ${ts.start} not before ${notBefore}`);
  }
  if (notAfter !== undefined) assert.ok(ts.start <= notAfter, `start ${ts.start} not after ${notAfter}`);
  // Byte for byte after parsing: values, and key order wherever the wire format fixes it.
  assert.equal(JSON.stringify(a), JSON.stringify(expectedActivity(song, ts)));
  return a;
}

function checkClearFrame(frame, { pid }) {
  const p = frame.payload;
  assert.equal(JSON.stringify(p), JSON.stringify({ args: { activity: null, pid }, cmd: 'SET_ACTIVITY', nonce: p.nonce }));
  assert.match(p.nonce, UUID_V4);
}

// Pixels of b that differ clearly from a (same size).
function changedPixels(a, b, threshold = 40) {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 3) {
    if (
      Math.abs(a.data[i] - b.data[i]) > threshold ||
      Math.abs(a.data[i + 1] - b.data[i + 1]) > threshold ||
      Math.abs(a.data[i + 2] - b.data[i + 2]) > threshold
    ) {
      n++;
    }
  }
  return n;
}

function countColor(img, color, tolerance) {
  let n = 0;
  for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) if (colorNear(img.pixel(x, y), color, tolerance)) n++;
  return n;
}

// The title bar's song button lies right of the brand and the navigation buttons (about 225 px
// from the left) and is at most 520 px wide; the strip leaves out the bar's bottom hairline and
// its loading line.
const NOW_STRIP = { x: 200, y: 3, w: 600, h: 30 };
const ACCENT = [0xb7, 0xa3, 0xff];

test('Discord presence: play, pause, Discord restarts, the title bar, and exit while playing', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const { x, site } = s;
  const id = clientId();
  const discords = [];
  const startDiscord = async () => {
    const d = await s.startFakeDiscord(DISCORD_ARGS);
    discords.push(d);
    return d;
  };
  let discord = await startDiscord();
  const app = s.spawnCorvane();
  const win = await app.waitForWindow();
  const pid = app.pid;
  // With what the page and the pointer were doing, for a click that did not take.
  const fail = async (e) => {
    const beacons = await s.site.state().then((st) => st.beacons.slice(-12).map((b) => JSON.stringify(b)).join('\n'), (err) => String(err));
    const pointer = await x.xdotool('getmouselocation').catch((err) => String(err));
    const where = await x.geometry(win).then((g) => JSON.stringify(g), (err) => String(err));
    e.message += `\n${s.logs()}\n--- fake discord\n${discord.stdoutLines.slice(-30).join('\n')}` +
      `\n--- the page's last reports\n${beacons}\n--- pointer ${pointer.trim()}; window ${where}`;
    throw e;
  };
  const barStrip = async (file) => {
    const img = await x.screenshot({ window: win });
    const strip = img.crop(NOW_STRIP.x, NOW_STRIP.y, NOW_STRIP.w, NOW_STRIP.h);
    if (file) strip.save(path.join(s.dirs.logDir, file));
    return strip;
  };
  const clickPlay = () => x.click(win, ...s.sitePoint(LAYOUT.play));
  // The button's colour, sampled in its corner clear of the label.
  const playCorner = s.sitePoint({ x: LAYOUT.play.x + 8, y: LAYOUT.play.y + 8 });
  const playColor = (color, what) => x.waitForColor(win, ...playCorner, color, { timeout: 15_000, what });

  await site.waitForBeacon((b) => b.event === 'load' && b.page === '/', { timeout: 30_000, what: 'the home page to load' });
  await playColor(COLORS.play.idle, 'the idle play button to paint');
  // The bar without a song, once two screenshots in a row agree.
  let emptyBar = await barStrip();
  await waitFor(async () => {
    const next = await barStrip();
    const same = changedPixels(emptyBar, next) === 0;
    emptyBar = next;
    return same;
  }, { timeout: 15_000, interval: 300, what: 'the title bar to settle' });
  emptyBar.save(path.join(s.dirs.logDir, 'bar-empty.png'));

  let first;
  await t.test('nothing plays: the worker does not open the socket', () => {
    assert.deepEqual(discord.messages().filter((m) => m.event !== 'listening'), []);
    assert.deepEqual(app.stderrMatching(WORKER_LINE), []);
  });

  await t.test('a click on play sends the handshake and the song', async () => {
    const clicked = Date.now();
    await clickPlay();
    await playColor(COLORS.play.playing, 'the play button to show playing').catch(fail);
    const hs = await discord.waitForMessage(isHandshake, { what: 'the handshake' }).catch(fail);
    assert.equal(JSON.stringify(hs.payload), JSON.stringify({ client_id: hs.payload.client_id, v: 1 }), 'client_id before v');
    assert.match(hs.payload.client_id, /^\d{19}$/);
    if (id) assert.equal(hs.payload.client_id, id);
    assert.equal(Buffer.byteLength(JSON.stringify(hs.payload)), 41, 'a 41-byte handshake payload');

    const show = await discord.waitForMessage(isShow, { what: 'SET_ACTIVITY with the song' }).catch(fail);
    first = checkShowFrame(show, SONG1, { pid, notBefore: clicked, notAfter: Date.now() });
    const f = frames(discord);
    assert.deepEqual(f.map((m) => m.opcode), [0, 1], 'the handshake, then the command, on one connection');
    assert.equal(events(discord, 'connected').length, 1);

    await app.waitForStderr('[presence] listening: First Light by The Stand-ins').catch(fail);
    const shell = await app.waitForStderr(/^\[presence\] playing "First Light" by "The Stand-ins" at \d+\/\d+s$/).catch(fail);
    assert.ok(shell);
    assert.deepEqual(app.stderrMatching(WORKER_LINE), ['[presence] connected to Discord', '[presence] listening: First Light by The Stand-ins']);
  });

  await t.test('the title bar shows the song', async () => {
    const shown = await waitFor(async () => {
      const strip = await barStrip();
      return changedPixels(emptyBar, strip) > 150 && countColor(strip, ACCENT, 40) >= 4 ? strip : null;
    }, { timeout: 10_000, interval: 200, what: 'the song button with its playing equalizer in the title bar' }).catch(fail);
    shown.save(path.join(s.dirs.logDir, 'bar-playing.png'));
  });

  await t.test('a click on pause clears the activity', async () => {
    const mark = discord.messages().length;
    await clickPlay();
    await playColor(COLORS.play.idle, 'the play button to show paused').catch(fail);
    const clear = await nextMessage(discord, mark, isSetActivity, { what: 'the clear command' }).catch(fail);
    checkClearFrame(clear, { pid });
    await app.waitForStderr('[presence] cleared').catch(fail);
    await app.waitForStderr(/^\[presence\] paused "First Light" by "The Stand-ins" at \d+\/40s$/).catch(fail);
    assert.equal(events(discord, 'connected').length, 1, 'the same connection');
    // Paused, the song stays in the bar, its equalizer standing still out of the accent colour.
    await waitFor(async () => {
      const strip = await barStrip();
      return changedPixels(emptyBar, strip) > 150 && countColor(strip, ACCENT, 40) === 0 ? strip : null;
    }, { timeout: 10_000, interval: 200, what: 'the paused song in the title bar' }).catch(fail);
  });

  await t.test('ten songs, each played, paused and resumed in a row: every command acknowledged on one connection', async () => {
    const mark = discord.messages().length;
    const lines = app.stderrMatching(WORKER_LINE).length;
    for (let i = 0; i < 10; i++) {
      const song = SONGS[i % SONGS.length];
      const loads = (await site.state()).beacons.length;
      await x.click(win, ...s.sitePoint(SONG_LINKS[i % SONGS.length]));
      await waitFor(async () => (await site.state()).beacons.slice(loads).find((b) => b.event === 'load' && b.page === `/song/${song.id}`), {
        timeout: 20_000,
        interval: 100,
        what: `song ${song.id} to load`,
      }).catch(fail);
      await playColor(COLORS.play.idle, `the idle play button of song ${song.id}`).catch(fail);
      for (const [state, color] of [['play', COLORS.play.playing], ['pause', COLORS.play.idle], ['resume', COLORS.play.playing]]) {
        await clickPlay();
        await playColor(color, `song ${song.id}: ${state}`).catch(fail);
      }
    }
    await clickPlay();
    await playColor(COLORS.play.idle, 'the last song paused').catch(fail);
    // The rate limit holds commands back; the state of the moment goes out once it allows.
    await waitFor(() => {
      const sent = discord.messages().slice(mark).filter(isSetActivity);
      return sent.length > 0 && isClear(sent.at(-1)) && app.stderrMatching(WORKER_LINE).slice(lines).at(-1) === '[presence] cleared';
    }, { timeout: 40_000, what: 'the last pause to be acknowledged' }).catch(fail);
    const sent = discord.messages().slice(mark).filter(isSetActivity);
    const newLines = app.stderrMatching(WORKER_LINE).slice(lines);
    assert.ok(sent.length >= 3, `only ${sent.length} commands`);
    // Each of these commands changed the activity, so each acknowledged one has its line.
    assert.ok(newLines.every((l) => l === '[presence] cleared' || l.startsWith('[presence] listening: ')), newLines.join('\n'));
    assert.equal(newLines.length, sent.length, newLines.join('\n'));
    assert.deepEqual(events(discord, 'dropped'), [], 'Discord dropped a connection');
    assert.equal(events(discord, 'connected').length, 1, 'still the first connection');
  });

  // Song 3 is long enough for the waits below and has neither artist nor album.
  let long;
  let longFrame;
  await t.test('another song page, played: its activity with the default artist and album texts', async () => {
    const loads = (await site.state()).beacons.length;
    await x.click(win, ...s.sitePoint(LAYOUT.song3));
    await waitFor(async () => (await site.state()).beacons.slice(loads).find((b) => b.event === 'load' && b.page === '/song/3'), {
      timeout: 20_000,
      interval: 100,
      what: 'song 3 to load',
    }).catch(fail);
    await playColor(COLORS.play.idle, 'the idle play button of song 3').catch(fail);
    const mark = discord.messages().length;
    const clicked = Date.now();
    await clickPlay();
    // The commands of the step before may still hold the rate limit.
    const show = await nextMessage(discord, mark, isShow, { timeout: 30_000, what: 'SET_ACTIVITY with song 3' }).catch(fail);
    longFrame = show;
    long = checkShowFrame(show, SONG3, { pid, notBefore: clicked, notAfter: Date.now() });
    assert.equal(long.state, 'Zevrin');
    assert.equal(long.assets.large_text, 'Corvane');
    await app.waitForStderr('[presence] listening: Third Rail by Zevrin').catch(fail);
    assert.equal(events(discord, 'connected').length, 1, 'still the first connection');
  });

  await t.test('an unchanged song is sent again about every 30 s, without a log line', async () => {
    const mark = discord.messages().length;
    const lines = app.stderrMatching(WORKER_LINE).length;
    const since = Date.now();
    const again = await nextMessage(discord, mark, isSetActivity, { timeout: 60_000, what: 'the re-send' }).catch(fail);
    const waited = Date.now() - since;
    assert.ok(waited >= 20_000, `the re-send came after ${waited} ms, not at once`);
    assert.deepEqual(again.payload.args.activity, long, 'the same activity');
    assert.match(again.payload.nonce, UUID_V4);
    assert.notEqual(again.payload.nonce, longFrame.payload.nonce, 'a new nonce for every command');
    assert.equal(app.stderrMatching(WORKER_LINE).length, lines, 'no new worker line');
  });

  await t.test('Discord restarts while the song plays: the loss is seen between commands and the worker reconnects', async () => {
    const lines = app.stderrMatching(WORKER_LINE).length;
    await discord.stop();
    const old = discord;
    discord = await startDiscord();
    const show = await discord.waitForMessage(isShow, { timeout: 20_000, what: 'the activity at the new Discord' }).catch(fail);
    assert.deepEqual(frames(discord).map((m) => m.opcode), [0, 1], 'a new handshake, then the activity');
    assert.deepEqual(show.payload.args.activity, long, 'the same activity again');
    assert.equal(show.payload.args.pid, pid);
    assert.ok(frames(old).every((m) => m.opcode !== 2), 'no close frame went to the old Discord');
    // The listening line follows the reply, so it may come a moment after the frame.
    await waitFor(() => app.stderrMatching('[presence] listening: ').length > 0 &&
      app.stderrMatching(WORKER_LINE).slice(lines).at(-1) === '[presence] listening: Third Rail by Zevrin',
    { what: 'the lost, connected and listening lines' }).catch(fail);
    const newLines = app.stderrMatching(WORKER_LINE).slice(lines);
    assert.match(newLines[0], LOST);
    // The new Discord may start a moment after the worker's first try to reconnect.
    const rest = newLines.slice(1).filter((l) => l !== UNREACHABLE);
    assert.ok(newLines.length - rest.length <= 2, newLines.join('\n'));
    assert.deepEqual(rest, ['[presence] connected to Discord', '[presence] listening: Third Rail by Zevrin'], newLines.join('\n'));
    assert.ok(app.running, 'the app survived the broken socket');
  });

  // SIGKILL leaves the socket file behind, and nothing tells the worker but the hang-up.
  const killAndRestart = async () => {
    const lines = app.stderrMatching(WORKER_LINE).length;
    discord.signal('SIGKILL');
    await discord.waitForExit();
    await waitFor(() => app.stderrMatching(WORKER_LINE).slice(lines).some((l) => LOST.test(l)), {
      timeout: 10_000,
      what: 'the lost line after the kill',
    }).catch(fail);
    // Discord takes a moment to start again.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    discord = await startDiscord();
    return lines;
  };

  await t.test('Discord killed while the song plays and started 3 s later: the song is back within 2 s', async () => {
    const lines = await killAndRestart();
    const show = await discord.waitForMessage(isShow, { timeout: 20_000, what: 'the song at the new Discord' }).catch(fail);
    const listening = discord.lineTime('stdout', /"event":"listening"/);
    const arrived = discord.lineTime('stdout', /"cmd":"SET_ACTIVITY"/);
    assert.ok(arrived - listening <= 2000, `the song came ${arrived - listening} ms after Discord listened again`);
    assert.deepEqual(show.payload.args.activity, long, 'the current song');
    await waitFor(() => app.stderrMatching(WORKER_LINE).slice(lines).at(-1) === '[presence] listening: Third Rail by Zevrin', {
      what: 'the listening line',
    }).catch(fail);
    const newLines = app.stderrMatching(WORKER_LINE).slice(lines);
    assert.match(newLines[0], /^\[presence\] lost Discord \(Discord closed the connection\)$/, 'seen as a hang-up');
    assert.deepEqual(newLines.slice(1), [UNREACHABLE, '[presence] connected to Discord', '[presence] listening: Third Rail by Zevrin']);
  });

  await t.test('Discord killed while paused and started again: no activity appears until play', async () => {
    let mark = discord.messages().length;
    await clickPlay(); // pause
    await playColor(COLORS.play.idle, 'song 3 paused').catch(fail);
    await nextMessage(discord, mark, isClear, { what: 'the clear' }).catch(fail);
    await app.waitForStderr('[presence] cleared').catch(fail);
    const lines = await killAndRestart();
    // Nothing is to be shown, so nothing may reach the new Discord; give the worker a few cycles.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.deepEqual(discord.messages().filter((m) => m.event !== 'listening'), [], 'the worker connected with nothing to show');
    assert.deepEqual(app.stderrMatching(WORKER_LINE).slice(lines), ['[presence] lost Discord (Discord closed the connection)']);

    mark = discord.messages().length;
    await clickPlay(); // play again
    await playColor(COLORS.play.playing, 'song 3 playing again').catch(fail);
    const show = await nextMessage(discord, mark, isShow, { what: 'the song after play' }).catch(fail);
    assert.equal(show.payload.args.activity.details, SONG3.title);
    await app.waitForStderr(/^\[presence\] listening: Third Rail by Zevrin$/).catch(fail);
  });

  await t.test('Discord gone while paused and played again: one unreachable line, then the new Discord at once', async () => {
    await discord.stop();
    const lines = app.stderrMatching(WORKER_LINE).length;
    await clickPlay(); // pause: the hang-up or the clear finds the socket gone
    await playColor(COLORS.play.idle, 'song 3 paused').catch(fail);
    await waitFor(() => app.stderrMatching(WORKER_LINE).slice(lines).some((l) => LOST.test(l)), { what: 'the lost line' }).catch(fail);

    await clickPlay(); // play: a connection attempt that fails
    await playColor(COLORS.play.playing, 'song 3 playing again').catch(fail);
    await waitFor(() => app.stderrMatching(WORKER_LINE).slice(lines).includes(UNREACHABLE), { what: 'the unreachable line' }).catch(fail);
    // A Discord that starts is tried at once, not only after the 15 s retry delay.
    discord = await startDiscord();
    // The connection comes at once; the command may then wait for the rate limit.
    const show = await discord.waitForMessage(isShow, { timeout: 30_000, what: 'the activity at the new Discord' }).catch(fail);
    const listening = discord.lineTime('stdout', /"event":"listening"/);
    const connected = discord.lineTime('stdout', /"event":"connected"/);
    assert.ok(connected - listening <= 2000, `the worker connected ${connected - listening} ms after Discord listened`);
    assert.deepEqual(frames(discord).map((m) => m.opcode), [0, 1]);
    assert.equal(events(discord, 'connected').length, 1, 'one attempt reached the new Discord');
    assert.equal(show.payload.args.activity.details, SONG3.title);
    assert.equal(show.payload.args.activity.state, 'Zevrin');
    await waitFor(() => app.stderrMatching(WORKER_LINE).slice(lines).at(-1) === '[presence] listening: Third Rail by Zevrin', {
      what: 'the connected and listening lines',
    }).catch(fail);
    const newLines = app.stderrMatching(WORKER_LINE).slice(lines);
    assert.equal(newLines.length, 4, newLines.join('\n'));
    assert.match(newLines[0], LOST);
    assert.deepEqual(newLines.slice(1), [UNREACHABLE, '[presence] connected to Discord', '[presence] listening: Third Rail by Zevrin']);
  });

  await t.test('closing the window while playing: clear and close frame, or nothing; exit status 0', async () => {
    const mark = discord.messages().length;
    const linesBefore = app.stderrMatching(WORKER_LINE).length;
    // The title bar's own close button: a click reaches the page whatever the window manager's
    // keyboard focus is doing.
    const { width } = await x.geometry(win);
    await x.click(win, cap(width, 1), 18);
    const exit = await app.waitForExit({ timeout: 20_000 }).catch(fail);
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor(() => events(discord, 'disconnected').length === 1, { what: 'the connection to end with the process' });
    const after = discord.messages().slice(mark).filter((m) => typeof m.opcode === 'number');
    const kinds = after.map((m) => (isClear(m) ? 'clear' : m.opcode === 2 ? 'close' : JSON.stringify(m)));
    assert.ok(
      ['', 'clear', 'clear,close'].includes(kinds.join(',')),
      `after the close request Discord saw ${kinds.join(', ') || 'nothing'}`,
    );
    if (after[0]) checkClearFrame(after[0], { pid });
    if (after[1]) assert.deepEqual(after[1].payload, {});
    // Shutdown adds no line, and no Discord ever dropped a connection for a frame it read in part.
    assert.equal(app.stderrMatching(WORKER_LINE).length, linesBefore, app.stderrMatching(WORKER_LINE).slice(linesBefore).join('\n'));
    for (const d of discords) assert.deepEqual(events(d, 'dropped'), [], 'a Discord dropped a connection');
  });
});

// The title with half an emoji goes through with U+FFFD in its place, and the title bar draws it as
// it draws the same title written with U+FFFD; a title of one emoji gets its padding. Each song
// page is reached through the site root, which hands the app on to the next page queued.
test('Discord presence: a title with half an emoji, and a title of one emoji', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const { x, site } = s;
  const discord = await s.startFakeDiscord(DISCORD_ARGS);
  const [HALF, REPLACED, EMOJI] = TEXT_SONGS;
  assert.equal((await site.request('/__test/nav/hub-at-root', { method: 'POST' })).status, 200);
  const queue = async (song) => {
    const step = `/__test/nav/step?kind=await&url=${encodeURIComponent(`/song/${song.id}`)}`;
    assert.equal((await site.request(step, { method: 'POST' })).status, 200);
  };
  await queue(REPLACED);
  const app = s.spawnCorvane();
  const win = await app.waitForWindow();
  const pid = app.pid;
  const fail = (e) => {
    e.message += `\n${s.logs()}\n--- fake discord\n${discord.stdoutLines.slice(-30).join('\n')}`;
    throw e;
  };
  // The title and the artist in the bar, right of the equalizer (whose bars move while a song plays).
  const SONG_TEXT = { x: Math.round(BRAND_RIGHT + 4 + 96 + 6) + 30, y: 3, w: 480, h: 30 };
  const songText = async () => (await x.screenshot({ window: win })).crop(SONG_TEXT.x, SONG_TEXT.y, SONG_TEXT.w, SONG_TEXT.h);
  // The song's text once it shows and two pictures in a row agree.
  const settledSongText = async (what) => {
    let last = await songText();
    return waitFor(async () => {
      const next = await songText();
      const same = changedPixels(last, next) === 0;
      last = next;
      return same && brightest(next, 0, 0, SONG_TEXT.w, SONG_TEXT.h) > 120 ? next : null;
    }, { timeout: 15_000, interval: 300, what }).catch(fail);
  };
  // Plays the song once its page has loaded; checks and returns its activity.
  const play = async (song, details) => {
    await site.waitForBeacon((b) => b.event === 'load' && b.page === `/song/${song.id}`, { timeout: 30_000, what: `song ${song.id} to load` }).catch(fail);
    const corner = s.sitePoint({ x: LAYOUT.play.x + 8, y: LAYOUT.play.y + 8 });
    await x.waitForColor(win, ...corner, COLORS.play.idle, { timeout: 15_000, what: 'the idle play button' }).catch(fail);
    const mark = discord.messages().length;
    const clicked = Date.now();
    await x.click(win, ...s.sitePoint(LAYOUT.play));
    // The commands of the song before may still hold the rate limit.
    const show = await nextMessage(discord, mark, (m) => isShow(m) && m.payload.args.activity.details === details, {
      timeout: 30_000,
      what: `SET_ACTIVITY with song ${song.id}`,
    }).catch(fail);
    return checkShowFrame(show, { ...song, title: details }, { pid, notBefore: clicked, notAfter: Date.now() });
  };
  // The title bar's home button: the site root hands the app on to the song queued.
  const next = async (song) => {
    await queue(song);
    await x.click(win, 60, 18);
  };

  let replaced;
  await t.test('a title written with U+FFFD plays', async () => {
    await play(REPLACED, 'Half \uFFFD a smile');
    replaced = await settledSongText('the title written with U+FFFD in the bar');
    replaced.save(path.join(s.dirs.logDir, 'bar-replaced.png'));
  });

  await t.test('half an emoji in the title: U+FFFD in its place in the activity, the log line and the bar', async () => {
    await next(HALF);
    await play(HALF, 'Half \uFFFD a smile');
    await app.waitForStderr(/^\[presence\] playing "Half \uFFFD a smile" by "The Stand-ins" at \d+\/60s$/).catch(fail);
    const half = await settledSongText('the title with half an emoji in the bar');
    half.save(path.join(s.dirs.logDir, 'bar-half-emoji.png'));
    assert.equal(changedPixels(replaced, half), 0, 'the bar draws both titles alike');
  });

  await t.test('a title of one emoji: the emoji and U+2800 in details', async () => {
    await next(EMOJI);
    await play(EMOJI, '\u{1F600}\u2800');
    await app.waitForStderr(/^\[presence\] playing "\u{1F600}" by "The Stand-ins" at \d+\/60s$/u).catch(fail);
  });

  await t.test('one connection, never dropped', () => {
    assert.deepEqual(events(discord, 'dropped'), []);
    assert.equal(events(discord, 'connected').length, 1);
  });
});
