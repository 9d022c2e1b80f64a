// Pictures for the answer tests: noisy PNGs made here, and ImageMagick's
// identify to decode what comes back.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { constants, deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const framed = Buffer.alloc(body.length + 8);
  framed.writeUInt32BE(data.length, 0);
  body.copy(framed, 4);
  framed.writeUInt32BE(crc32(body), body.length + 4);
  return framed;
}

/**
 * An RGB PNG of random pixels, each channel taking one of 2^bits levels: it
 * compresses to about width × height × 3 × bits / 8 bytes and no further.
 */
export function noisyPng(width, height, { bits = 8 } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const row = width * 3 + 1;
  const rows = randomBytes(row * height);
  const mask = (0xff << (8 - bits)) & 0xff;
  for (let i = 0; i < rows.length; i++) rows[i] &= mask;
  for (let y = 0; y < height; y++) rows[y * row] = 0; // filter: none
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { strategy: constants.Z_HUFFMAN_ONLY })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Decodes a whole picture; throws when it is not one. Gives its format and size. */
export function decodeImage(bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-image-'));
  try {
    const file = join(folder, 'picture');
    writeFileSync(file, bytes);
    const [format, width, height] = execFileSync('identify', ['-regard-warnings', '-format', '%m %w %h', file], { encoding: 'utf8' }).trim().split(' ');
    return { format, width: Number(width), height: Number(height) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** The picture's pixels as 8-bit RGB rows, for comparing pictures whatever their encoding. */
export function rgbPixels(bytes) {
  return execFileSync('convert', ['-', '-depth', '8', 'rgb:-'], { input: bytes, maxBuffer: 256 * 1024 * 1024 });
}
