// Streamed songs end to end: the stand-in site feeds its audio element through Media Source
// Extensions (fragmented MP4 with AAC, WebM with Opus), as real music sites do. For each, a real
// click on the site's link and on play must play it in Corvane and bring its SET_ACTIVITY with the
// song's times to the fake Discord; the seek button must move the times; pause must clear the
// activity and play bring it back where the song stands. A stream whose length is known only at
// its endOfStream() shows the song without an end first and with it once the stream has ended.
// WebKit must find every GStreamer element it looks for on the way.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSession, requireCorvane, waitFor, LAYOUT, COLORS, SITE_ORIGIN } from '../support/harness.mjs';
import { STREAM_SONGS, STREAM_LAYOUT } from '../support/site/mse.mjs';

// Songs buffered whole before the click, and the one whose stream ends while it plays.
const BUFFERED = STREAM_SONGS.filter((s) => !s.ahead);
const LATE = STREAM_SONGS.find((s) => s.durationFrom === 'end');

const isSetActivity = (m) => m.opcode === 1 && m.payload?.cmd === 'SET_ACTIVITY';
const isShow = (m) => isSetActivity(m) && m.payload.args?.activity != null;
const isClear = (m) => isSetActivity(m) && m.payload.args?.activity === null;
// What WebKit prints when GStreamer lacks an element or encoder it wants.
const MISSING_PLUGIN = /please install|wasn't able to find|missing.*(plugin|element)/i;
// The start and end the app sends are whole seconds, cut down from the song's true start.
const SLACK_MS = 1500;
// A page report reaches the site a moment after the event it tells of.
const REPORT_DELAY_MS = 1500;

// The activity of a streamed song: its texts, its page, and a length of the song's seconds.
function checkActivity(frame, song) {
  const a = frame.payload.args.activity;
  const link = `${SITE_ORIGIN}/stream/${song.id}`;
  assert.deepEqual(
    { details: a.details, state: a.state, large_text: a.assets?.large_text, details_url: a.details_url, button: a.buttons?.[0]?.url },
    { details: song.title, state: song.artist, large_text: song.album, details_url: link, button: link },
  );
  const { start, end } = a.timestamps;
  assert.ok(Number.isInteger(start) && Number.isInteger(end), `timestamps ${JSON.stringify(a.timestamps)}`);
  assert.ok(Math.abs(end - start - song.seconds * 1000) <= 1000, `end - start ${end - start} ms is the song's ${song.seconds} s`);
  return a.timestamps;
}

// The start a frame should carry when the page's report of an event, `seconds` into the song,
// reached the site at `at`: the song's start cut down to a whole second, and the report a moment late.
function assertStartNear(start, { time: at, currentTime: seconds }, what) {
  const expected = at - seconds * 1000;
  const off = start - expected;
  assert.ok(off <= 500 && off >= -1000 - REPORT_DELAY_MS, `${what}: start ${start} is ${off} ms from ${expected}`);
}

test('streamed songs through Media Source Extensions: play, seek, pause and resume reach Discord', async (t) => {
  if (!requireCorvane(t)) return;
  const s = await startSession(t);
  const { x, site } = s;
  const discord = await s.startFakeDiscord();
  const messages = () => discord.messages();
  const app = s.spawnCorvane();
  const win = await app.waitForWindow();
  const fail = (e) => {
    e.message += `\n${s.logs()}\n--- fake discord\n${discord.stdoutLines.slice(-20).join('\n')}`;
    throw e;
  };
  // The worker sends at most 5 commands in any 20 s: a song's play, seek, pause and resume take
  // four or five, so the next song's first command may wait up to 20 s for its turn.
  const after = (mark, pred, what, timeout = 30_000) =>
    waitFor(() => messages().slice(mark).find(pred), { timeout, what }).catch(fail);
  const beaconAfter = async (mark, pred, what, timeout = 20_000) =>
    waitFor(async () => (await site.state()).beacons.slice(mark).find(pred), { timeout, interval: 100, what }).catch(fail);
  const beaconCount = async () => (await site.state()).beacons.length;
  const playCorner = s.sitePoint({ x: LAYOUT.play.x + 8, y: LAYOUT.play.y + 8 });
  const playColor = (color, what) => x.waitForColor(win, ...playCorner, color, { timeout: 15_000, what }).catch(fail);

  await site.waitForBeacon((b) => b.event === 'load' && b.page === '/', { timeout: 30_000, what: 'the home page to load' }).catch(fail);

  // Opens the song's page with a click on its link; returns the count of reports before it.
  const open = async (song) => {
    const loads = await beaconCount();
    await x.click(win, ...s.sitePoint(STREAM_LAYOUT[song.id]));
    // The site makes the song's media on its first request, which takes a while on a busy machine.
    await beaconAfter(loads, (b) => b.page === `/stream/${song.id}` && b.event === 'load', `/stream/${song.id} to load`, 60_000);
    return loads;
  };

  // A click on a control of the player bar (play or seek), then the play button's colour it should
  // bring (if any) and the next message at the fake Discord that matches pred. Returns that message,
  // when the click came, and the counts of messages and page reports before it.
  const press = async (control, color, pred, what) => {
    const beacons = await beaconCount();
    const mark = messages().length;
    const at = Date.now();
    await x.click(win, ...s.sitePoint(LAYOUT[control]));
    if (color) await playColor(color, `the play button after ${what}`);
    return { frame: await after(mark, pred, `SET_ACTIVITY after ${what}`), at, mark, beacons };
  };

  for (const song of BUFFERED) {
    await t.test(`${song.mime}: plays after a click, seeks, pauses and resumes`, async () => {
      const page = `/stream/${song.id}`;
      const mine = (b) => b.page === page;
      const loads = await open(song);
      const ended = await beaconAfter(loads, (b) => mine(b) && (b.event === 'mse-ended' || b.event === 'mse-error'), 'the stream to be appended');
      assert.equal(ended.event, 'mse-ended', ended.error);
      assert.ok(ended.segments > 10, `${ended.segments} segments`);
      await playColor(COLORS.play.idle, 'the idle play button');

      // Play: the handshake (first song only) and the song with its times.
      const play = await press('play', COLORS.play.playing, isShow, 'play');
      const played = checkActivity(play.frame, song);
      assertStartNear(played.start, await beaconAfter(play.beacons, (b) => mine(b) && b.event === 'play', 'the play'), 'play');
      assert.ok(played.start >= play.at - 1000 && played.start <= Date.now(), `start ${played.start}, clicked at ${play.at}`);
      const playing = await beaconAfter(loads, (b) => mine(b) && b.event === 'playing', 'the element to play');
      assert.ok(Math.abs(playing.duration - song.seconds) < 0.5, `the element's length ${playing.duration} s`);

      // Seek 10 s ahead, within what is buffered: the start moves 10 s earlier.
      // (A frame that a stall of the playing clock brought before the seek's is passed over.)
      const startOf = (m) => m.payload.args.activity.timestamps.start;
      const was = startOf(messages().filter(isShow).at(-1));
      const seek = await press('seek', null, (m) => isShow(m) && startOf(m) <= was - 5000, 'the seek');
      const seeked = await beaconAfter(seek.beacons, (b) => mine(b) && b.event === 'seeked', 'the seek');
      const moved = checkActivity(seek.frame, song);
      assertStartNear(moved.start, seeked, 'seek');
      assert.ok(Math.abs(was - moved.start - 10_000) <= SLACK_MS, `the seek moved the start by ${was - moved.start} ms`);

      // Pause clears the activity; play shows it again from where the song stands.
      const pause = await press('play', COLORS.play.idle, isSetActivity, 'pause');
      assert.ok(isClear(pause.frame), JSON.stringify(pause.frame.payload));
      const paused = await beaconAfter(pause.beacons, (b) => mine(b) && b.event === 'pause', 'the pause');
      assert.ok(paused.currentTime > 10, `paused at ${paused.currentTime} s`);

      const resume = await press('play', COLORS.play.playing, isShow, 'resuming');
      const resumed = await beaconAfter(resume.beacons, (b) => mine(b) && b.event === 'play', 'the element to play again');
      const again = checkActivity(resume.frame, song);
      assertStartNear(again.start, resumed, 'resume');
      assert.ok(Math.abs(resumed.currentTime - paused.currentTime) < 1, `resumed at ${resumed.currentTime} s, paused at ${paused.currentTime} s`);
    });
  }

  await t.test('a length known only at endOfStream(): the end follows once the stream has ended', async () => {
    const song = LATE;
    const mine = (b) => b.page === `/stream/${song.id}`;
    const loads = await open(song);
    const init = await beaconAfter(loads, (b) => mine(b) && (b.event === 'mse-init' || b.event === 'mse-error'), 'the first segment');
    assert.equal(init.sourceDuration, 'Infinity', 'no length before endOfStream()');
    await playColor(COLORS.play.idle, 'the idle play button');

    const play = await press('play', COLORS.play.playing, isShow, 'play');
    const { timestamps } = play.frame.payload.args.activity;
    assert.deepEqual(Object.keys(timestamps), ['start'], 'no end while the length is unknown');
    assertStartNear(timestamps.start, await beaconAfter(play.beacons, (b) => mine(b) && b.event === 'play', 'the play'), 'play');

    const ended = await beaconAfter(loads, (b) => mine(b) && (b.event === 'mse-ended' || b.event === 'mse-error'), 'the stream to end', 60_000);
    assert.equal(ended.event, 'mse-ended', ended.error);
    assert.ok(ended.currentTime > 0, `the stream ended while the song played (at ${ended.currentTime} s)`);
    const next = play.mark + messages().slice(play.mark).findIndex(isShow) + 1;
    const full = await after(next, isShow, 'SET_ACTIVITY with the length');
    const known = checkActivity(full, song);
    assert.ok(Math.abs(known.start - timestamps.start) <= SLACK_MS, `start ${known.start}, before ${timestamps.start}`);
  });

  await t.test('WebKit found every GStreamer element it looked for', () => {
    assert.deepEqual(app.stderrMatching(MISSING_PLUGIN), []);
    assert.ok(app.running);
  });
});
