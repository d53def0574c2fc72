// Media made in code for the stand-in site and the harness: PNG encoding (icons, screenshots) and
// a WAV tone for the player, so that nothing binary is kept in the tree.
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// pixels: width * height * channels bytes, rows top to bottom; channels 3 (RGB) or 4 (RGBA).
export function encodePng(width, height, pixels, channels = 4) {
  if (channels !== 3 && channels !== 4) throw new Error(`encodePng: channels must be 3 or 4, not ${channels}`);
  if (pixels.length !== width * height * channels) {
    throw new Error(`encodePng: expected ${width * height * channels} bytes, got ${pixels.length}`);
  }
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    Buffer.from(pixels.buffer, pixels.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = channels === 4 ? 6 : 2; // colour type RGBA / RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A square brand icon: a rounded dark tile with a light disc, so that a viewer can tell it apart.
export function brandIcon(size) {
  const px = Buffer.alloc(size * size * 4);
  const r = size / 2;
  const corner = size * 0.18;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4;
      const cx = Math.max(corner - x, 0, x - (size - 1 - corner));
      const cy = Math.max(corner - y, 0, y - (size - 1 - corner));
      const outside = cx * cx + cy * cy > corner * corner;
      const d = Math.hypot(x + 0.5 - r, y + 0.5 - r);
      const [R, G, B] = d < r * 0.42 ? [0xf2, 0xa6, 0x3b] : [0x1b, 0x2a, 0x41];
      px[i] = R;
      px[i + 1] = G;
      px[i + 2] = B;
      px[i + 3] = outside ? 0 : 255;
    }
  }
  return encodePng(size, size, px, 4);
}

// A quiet sine tone as a 16-bit mono PCM WAV file, faded in and out so that it does not click.
export function toneWav({ seconds, hz, rate = 8000, amplitude = 0.12 }) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 2);
  const fade = Math.min(rate * 0.05, frames / 2);
  for (let n = 0; n < frames; n++) {
    const env = Math.min(1, n / fade, (frames - 1 - n) / fade);
    const v = Math.round(Math.sin((2 * Math.PI * hz * n) / rate) * amplitude * env * 32767);
    data.writeInt16LE(v, n * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8, 'latin1');
  head.write('fmt ', 12, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}
