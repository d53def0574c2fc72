// The title bar's equalizer as the window shows it: readings of the window's pixels taken by the
// paint probe (corvane_bench_xprobe --sample), turned into the three bars' heights over time and
// compared with the motion the bar page asks for.
//
// The motion: each bar's height goes between 0.25 and 1 of the 10-pixel box and back, ease-in-out,
// endlessly; one way takes 900, 640 and 780 ms; the second bar starts 320 ms and the third 520 ms
// into its cycle. The fit below finds each bar's period and phase from the readings alone, then
// the one start time that explains all three phases with those offsets.

export const EQ_MOTION = [
  { period: 900, offset: 0 },
  { period: 640, offset: 320 },
  { period: 780, offset: 520 },
];
export const EQ_LOW = 0.25;
export const EQ_HIGH = 1;
export const EQ_BOX = 10; // pixels, at scale 1

const CORNERS = 4 * (1 - Math.PI / 4);
const BAR = [13, 13, 17]; // the bar's background
const ACCENT = [183, 163, 255];

// Where the equalizer is looked for in the window: the stretch after the navigation buttons (the
// wordmark ends in the accent too), around the bar's middle line.
export const EQ_SEARCH = { x: 180, y: 8, w: 320, h: 20 };

// Reads a rectangle of the named window's pixels every 4 ms for `ms` milliseconds with the probe
// (corvane_bench_xprobe), started through `spawn` (a session's); the frames as parseFrames gives.
export async function sampleFrames(spawn, xprobe, windowName, rect, ms) {
  const probe = spawn(xprobe, ['--name', windowName, '--interval-ms', '4',
    '--sample', `${rect.x},${rect.y},${rect.w},${rect.h}`, '--for-ms', String(Math.round(ms))], { name: 'xprobe-frames' });
  const info = await probe.exited;
  if (info.code !== 0) throw new Error(`the frame probe failed (${JSON.stringify(info)}): ${probe.tail()}`);
  return parseFrames(probe.stdoutLines, rect.w, rect.h);
}

// The rectangle around the equalizer: where the accent shows in the search stretch over `ms`
// milliseconds, with 2 pixels around; nothing when no accent shows. `scale` is the window's
// device pixels per CSS pixel.
export async function findEqualizer(spawn, xprobe, windowName, ms = 1000, { scale = 1 } = {}) {
  const area = Object.fromEntries(Object.entries(EQ_SEARCH).map(([k, v]) => [k, v * scale]));
  const box = accentBox(await sampleFrames(spawn, xprobe, windowName, area, ms));
  return box && { x: area.x + box.x - 2, y: area.y + box.y - 2, w: box.w + 4, h: box.h + 4 };
}

// Parses the probe's "frame" lines into { t, width, height, px: Uint8Array RGB }.
export function parseFrames(lines, width, height) {
  const out = [];
  for (const line of lines) {
    if (!line.startsWith('{')) continue;
    const e = JSON.parse(line);
    if (e.event !== 'frame') continue;
    const px = Buffer.from(e.px, 'hex');
    if (px.length !== width * height * 3) throw new Error(`a frame of ${px.length} bytes for ${width} x ${height}`);
    out.push({ t: e.t, width, height, px });
  }
  return out;
}

// How far a pixel is from the bar's background towards the accent (0 background, 1 accent): the
// bars' edges are blended, so this counts their partial pixels too.
// A pixel off that line (the text's grey, the mark's colours) counts 0.
function accentShare(px, i) {
  let dot = 0;
  let len = 0;
  for (let c = 0; c < 3; c++) {
    const d = ACCENT[c] - BAR[c];
    dot += (px[i + c] - BAR[c]) * d;
    len += d * d;
  }
  const share = Math.min(1, Math.max(0, dot / len));
  let off = 0;
  for (let c = 0; c < 3; c++) off += (px[i + c] - BAR[c] - share * (ACCENT[c] - BAR[c])) ** 2;
  return off > 24 * 24 ? 0 : share;
}

// The strongest accent in a frame: 1 where a pixel shows the accent itself, less where the bars
// are drawn through an opacity.
export function peakAccent(frame) {
  let peak = 0;
  for (let i = 0; i < frame.px.length; i += 3) peak = Math.max(peak, accentShare(frame.px, i));
  return peak;
}

// The accent's bounding box over all frames: where the equalizer is in the rectangle.
export function accentBox(frames, threshold = 0.5) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (const f of frames) {
    for (let y = 0; y < f.height; y++) {
      for (let x = 0; x < f.width; x++) {
        if (accentShare(f.px, (y * f.width + x) * 3) < threshold) continue;
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

// Each frame's three bar heights as shares of the box: the columns that ever show the accent,
// split into three runs, each column's accent summed down the box and averaged over its run.
// `strength` is the accent's share in the bars' own pixels (their opacity; 1 when opaque);
// `scale` the window's device pixels per CSS pixel.
export function barHeights(frames, strength = 1, scale = 1) {
  if (!frames.length) return { columns: [], samples: [] };
  const { width, height } = frames[0];
  const used = new Array(width).fill(false);
  for (const f of frames) {
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) if (accentShare(f.px, (y * width + x) * 3) > 0.5 * strength) used[x] = true;
    }
  }
  const runs = [];
  for (let x = 0; x < width; x++) {
    if (!used[x]) continue;
    if (runs.length && runs.at(-1).at(-1) === x - 1) runs.at(-1).push(x);
    else runs.push([x]);
  }
  const samples = frames.map((f) => ({
    t: f.t,
    h: runs.map((cols) => {
      const sum = cols.reduce((a, x) => {
        let s = 0;
        for (let y = 0; y < height; y++) s += accentShare(f.px, (y * width + x) * 3);
        return a + s;
      }, 0);
      // A bar is 2 pixels wide: on whole pixels it fills two columns, straddling it fills three
      // in part, and its accent adds up to two columns' worth either way.
      // Its four corners are rounded by 1 pixel, which takes 1 - pi/4 of a pixel's area each.
      // (All in CSS pixels: `scale` device pixels each way.)
      return (sum / strength + CORNERS * scale * scale) / (2 * scale) / (EQ_BOX * scale);
    }),
  }));
  return { columns: runs, samples };
}

// CSS ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), by bisection on x.
function easeInOut(x) {
  const bez = (t, a, b) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bez((lo + hi) / 2, 0, 1);
}

const EASE = Array.from({ length: 1001 }, (_, i) => easeInOut(i / 1000));

// The height the bar page asks for, local time tau ms into an alternating animation of the
// given one-way period.
export function modelHeight(tau, period) {
  const cycle = 2 * period;
  const m = ((tau % cycle) + cycle) % cycle;
  const p = m < period ? m / period : 2 - m / period;
  return EQ_LOW + (EQ_HIGH - EQ_LOW) * EASE[Math.round(p * 1000)];
}

function rms(samples, bar, period, phase, t0) {
  let s = 0;
  for (const x of samples) {
    const d = x.h[bar] - modelHeight(x.t - t0 + phase, period);
    s += d * d;
  }
  return Math.sqrt(s / samples.length);
}

// Fits each bar's one-way period (5 ms steps within 25% of the expected one) and phase (1 ms
// steps), then the start time that best agrees with the three phases and the expected offsets.
export function fitMotion(samples) {
  if (samples.length < 20 || samples[0].h.length !== 3) return null;
  const t0 = samples[0].t;
  const bars = EQ_MOTION.map((m, i) => {
    let best = { err: Infinity };
    for (let period = Math.round(m.period * 0.75); period <= m.period * 1.25; period += 5) {
      for (let phase = 0; phase < 2 * period; phase += 4) {
        const err = rms(samples, i, period, phase, t0);
        if (err < best.err) best = { err, period, phase };
      }
    }
    for (let phase = best.phase - 4; phase <= best.phase + 4; phase++) {
      const err = rms(samples, i, best.period, phase, t0);
      if (err < best.err) best = { ...best, err, phase };
    }
    const hs = samples.map((x) => x.h[i]);
    return { ...best, expected: m.period, min: Math.min(...hs), max: Math.max(...hs) };
  });
  // A common start s (ms before the first reading) makes bar i's phase s + offset_i, modulo its
  // cycle; the worst bar's distance from that, at the best s, says whether the offsets hold.
  const dist = (a, b, cycle) => {
    const d = (((a - b) % cycle) + cycle) % cycle;
    return Math.min(d, cycle - d);
  };
  // The three cycles repeat together only after their least common multiple.
  const gcd = (a, b) => (b ? gcd(b, a % b) : a);
  const lcm = EQ_MOTION.reduce((a, m) => (a * 2 * m.period) / gcd(a, 2 * m.period), 1);
  let offsetErr = Infinity;
  for (let s = 0; s < lcm; s++) {
    const worst = Math.max(...EQ_MOTION.map((m, i) => dist(bars[i].phase, s + m.offset, 2 * m.period)));
    offsetErr = Math.min(offsetErr, worst);
  }
  return { bars, offsetErrMs: offsetErr };
}

// How often the picture changed: frames whose pixels differ from the one before, per second.
export function changesPerSecond(frames) {
  if (frames.length < 2) return 0;
  let changes = 0;
  for (let i = 1; i < frames.length; i++) if (!frames[i].px.equals(frames[i - 1].px)) changes++;
  return changes / ((frames.at(-1).t - frames[0].t) / 1000);
}
