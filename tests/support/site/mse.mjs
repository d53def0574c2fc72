// Streamed songs of the stand-in site: real music sites feed their audio element through Media
// Source Extensions, one segment after another, in fragmented MP4 with AAC or in WebM with Opus.
// The media is made with ffmpeg on the first request of a song and split here into its
// initialization segment and media segments, so that nothing binary is kept in the tree.
//
// Pages: /stream/<id> (the player bar, fed by static/mse_player.js); segments: /stream/<id>/<n>,
// n = 0 the initialization segment, then the media segments in order.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// durationFrom: where the element's length comes from before endOfStream(). "manifest": the
// player sets mediaSource.duration from the song's data, as DASH players do from their manifest
// (the fragmented MP4 has no length of its own); "media": the WebM header carries it; "end":
// nowhere, so the length is unknown (infinite) until endOfStream(). ahead: when set, the player
// keeps at most that many seconds buffered past the playing position, fetching the rest as it
// plays, so that a short song's stream ends while it plays.
export const STREAM_SONGS = [
  {
    id: 'aac',
    title: 'Fragmented Hours',
    artist: 'The Segments',
    album: 'Byte Ranges',
    seconds: 120,
    hz: 587.33,
    container: 'mp4',
    mime: 'audio/mp4; codecs="mp4a.40.2"',
    durationFrom: 'manifest',
  },
  {
    id: 'opus',
    title: 'Cluster Song',
    artist: 'Opus Ensemble',
    album: 'Byte Ranges',
    seconds: 120,
    hz: 392,
    container: 'webm',
    mime: 'audio/webm; codecs="opus"',
    durationFrom: 'media',
  },
  {
    id: 'late',
    title: 'Late Length',
    artist: 'The Segments',
    album: 'Byte Ranges',
    seconds: 30,
    hz: 493.88,
    container: 'mp4',
    mime: 'audio/mp4; codecs="mp4a.40.2"',
    durationFrom: 'end',
    ahead: 6,
  },
];

// Links to the streamed songs on every page, right of the plain songs' links (CSS pixels of the
// site webview, like the site's own layout).
export const STREAM_LAYOUT = {
  aac: { x: 688, y: 160, w: 180, h: 40 },
  opus: { x: 688, y: 220, w: 180, h: 40 },
  late: { x: 688, y: 280, w: 180, h: 40 },
};
export const STREAM_MARKERS = { aac: [0x00, 0x69, 0x5c], opus: [0xad, 0x14, 0x57], late: [0x4e, 0x34, 0x2e] };

export const streamLinks = () =>
  STREAM_SONGS.map((s) => ({ id: `link-stream-${s.id}`, href: `/stream/${s.id}`, text: s.title, rect: STREAM_LAYOUT[s.id] }));

const SEGMENT_SECONDS = 2;

function ffmpegArgs(song, out) {
  const common = ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi'];
  // A quiet tone, faded in and out so that it does not click.
  const filter = `volume=0.12,afade=t=in:d=0.05,afade=t=out:st=${song.seconds - 0.05}:d=0.05`;
  if (song.container === 'mp4') {
    return [...common, '-i', `sine=frequency=${song.hz}:sample_rate=44100:duration=${song.seconds}`, '-af', filter,
      '-c:a', 'aac', '-b:a', '48k', '-movflags', 'frag_keyframe+empty_moov+default_base_moof',
      '-frag_duration', String(SEGMENT_SECONDS * 1_000_000), '-f', 'mp4', out];
  }
  return [...common, '-i', `sine=frequency=${song.hz}:sample_rate=48000:duration=${song.seconds}`, '-af', filter,
    '-c:a', 'libopus', '-b:a', '32k', '-cluster_time_limit', String(SEGMENT_SECONDS * 1000), '-f', 'webm', out];
}

// Top-level boxes of an MP4 file: [{ type, start, end }].
function mp4Boxes(buf) {
  const boxes = [];
  let pos = 0;
  while (pos < buf.length) {
    if (buf.length - pos < 8) throw new Error(`fragmented MP4: ${buf.length - pos} stray bytes at ${pos}`);
    let size = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    if (size === 1) size = Number(buf.readBigUInt64BE(pos + 8));
    else if (size === 0) size = buf.length - pos;
    if (size < 8 || pos + size > buf.length) throw new Error(`fragmented MP4: box ${type} at ${pos} has size ${size}`);
    boxes.push({ type, start: pos, end: pos + size });
    pos += size;
  }
  return boxes;
}

// ftyp + moov, then one segment per moof with its mdat; the random-access index at the end is
// left out, as a segmented stream has none.
export function splitFragmentedMp4(buf) {
  const boxes = mp4Boxes(buf);
  const first = boxes.findIndex((b) => b.type === 'moof');
  if (first < 1 || !boxes.slice(0, first).some((b) => b.type === 'moov')) throw new Error('fragmented MP4: no moov before the first moof');
  const segments = [buf.subarray(0, boxes[first].start)];
  for (let i = first; i < boxes.length; i++) {
    if (boxes[i].type !== 'moof') continue;
    const mdat = boxes[i + 1];
    if (!mdat || mdat.type !== 'mdat') throw new Error(`fragmented MP4: moof at ${boxes[i].start} without its mdat`);
    segments.push(buf.subarray(boxes[i].start, mdat.end));
  }
  return segments;
}

// An EBML variable-length number at pos: { value, length }; value null for "unknown" sizes.
function vint(buf, pos, keepMarker) {
  const first = buf[pos];
  if (first === undefined || first === 0) throw new Error(`WebM: bad element header at ${pos}`);
  const length = Math.clz32(first) - 23;
  if (pos + length > buf.length) throw new Error(`WebM: truncated element header at ${pos}`);
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    value = value * 256 + buf[pos + i];
    allOnes &&= buf[pos + i] === 0xff;
  }
  return { value: !keepMarker && allOnes ? null : value, length };
}

const WEBM_SEGMENT = 0x18538067;
const WEBM_CLUSTER = 0x1f43b675;

// The EBML header and the Segment's header elements (up to the first Cluster) as the
// initialization segment, then one media segment per Cluster; the Cues after them are left out.
export function splitWebm(buf) {
  let pos = 0;
  const element = (at) => {
    const id = vint(buf, at, true);
    const size = vint(buf, at + id.length, false);
    const body = at + id.length + size.length;
    return { id: id.value, body, end: size.value === null ? null : body + size.value };
  };
  const header = element(pos);
  if (header.id !== 0x1a45dfa3 || header.end === null) throw new Error('WebM: no EBML header');
  const segment = element(header.end);
  if (segment.id !== WEBM_SEGMENT) throw new Error('WebM: no Segment after the EBML header');
  const segmentEnd = Math.min(segment.end ?? buf.length, buf.length);
  const segments = [];
  pos = segment.body;
  while (pos < segmentEnd) {
    const child = element(pos);
    if (child.end === null || child.end > segmentEnd) throw new Error(`WebM: element at ${pos} without a size inside the Segment`);
    if (child.id === WEBM_CLUSTER) {
      if (segments.length === 0) segments.push(buf.subarray(0, pos));
      segments.push(buf.subarray(pos, child.end));
    }
    pos = child.end;
  }
  if (segments.length < 2) throw new Error('WebM: no Cluster');
  return segments;
}

function run(cmd, args) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: 120_000 }, (err, stdout, stderr) => {
      if (err) {
        const missing = err.code === 'ENOENT' ? ' (ffmpeg is not installed: run scripts/setup)' : '';
        reject(new Error(`${cmd} ${args.join(' ')}: ${err.message}${missing}\n${stderr}`));
      } else resolve();
    });
  });
}

// Makes the song's media in a temporary folder (the WebM muxer needs a file it can seek in to
// write the length) and returns its segments.
export async function makeStream(song) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-site-stream-'));
  try {
    const out = path.join(dir, `song.${song.container}`);
    await run('ffmpeg', ffmpegArgs(song, out));
    const buf = fs.readFileSync(out);
    return song.container === 'mp4' ? splitFragmentedMp4(buf) : splitWebm(buf);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The module's routes. ctx: { path, method, page(opts) (sends a page of the site), send(status,
// headers, body) }. Returns whether it answered the request.
export function streamRoutes() {
  const made = new Map(); // id -> Promise of the segments, made once per site process
  const segmentsOf = (song) => {
    if (!made.has(song.id)) {
      const p = makeStream(song);
      p.catch(() => made.delete(song.id)); // a later request tries again
      made.set(song.id, p);
    }
    return made.get(song.id);
  };
  return async function handle(ctx) {
    const m = /^\/stream\/([a-z]+)(?:\/(\d{1,4}))?$/.exec(ctx.path);
    const song = m && STREAM_SONGS.find((s) => s.id === m[1]);
    if (!song || (ctx.method !== 'GET' && ctx.method !== 'HEAD')) return false;
    const segments = await segmentsOf(song);
    if (m[2] === undefined) {
      ctx.page({
        title: `${song.title} — Stand-in Music`,
        heading: song.title,
        marker: STREAM_MARKERS[song.id],
        song: {
          ...song,
          src: null,
          page: `/stream/${song.id}`,
          mse: {
            mime: song.mime,
            durationFrom: song.durationFrom,
            ahead: song.ahead ?? null,
            segments: segments.map((_, i) => `/stream/${song.id}/${i}`),
          },
        },
        scripts: ['/static/mse_player.js'],
      });
      return true;
    }
    const body = segments[Number(m[2])];
    if (!body) return false;
    ctx.send(200, { 'content-type': song.mime.split(';')[0], 'content-length': body.length, 'cache-control': 'no-store' }, body);
    return true;
  };
}
