// The committed logo and icon files: format, artwork, and that they are what the drawing
// script makes today.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';

const ROOT = join(import.meta.dirname, '..', '..');
const SCRIPT = join(ROOT, 'icons', 'make-icons.mjs');

interface Png {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
  interlace: number;
  rgba: Buffer;
}

/** Reads an 8-bit RGBA PNG, undoing any of the five row filters. */
function decodePng(file: Buffer): Png {
  expect(file.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  let offset = 8;
  let header: Buffer | null = null;
  const data: Buffer[] = [];
  while (offset < file.length) {
    const length = file.readUInt32BE(offset);
    const type = file.toString('ascii', offset + 4, offset + 8);
    const body = file.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') header = body;
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  expect(header).not.toBeNull();
  const width = header!.readUInt32BE(0);
  const height = header!.readUInt32BE(4);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const rgba = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const byte = raw[y * (stride + 1) + 1 + x];
      const left = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const up = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const upLeft = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const paeth = () => {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      };
      const predictor = [0, left, up, (left + up) >> 1, paeth()][filter];
      rgba[y * stride + x] = (byte + predictor) & 0xff;
    }
  }
  return { width, height, bitDepth: header![8], colourType: header![9], interlace: header![12], rgba };
}

function pixel(png: Png, x: number, y: number): number[] {
  const o = (y * png.width + x) * 4;
  return [...png.rgba.subarray(o, o + 4)];
}

const ACCENT = [0xc9, 0x3e, 0x29, 0xff];
const EMBLEM = [0x1f, 0x1f, 0x1f, 0xff];

const FILES: [string, number][] = [
  ['ui/public/logo.png', 128],
  ['icons/icon-16.png', 16],
  ['icons/icon-24.png', 24],
  ['icons/icon-32.png', 32],
  ['icons/icon-48.png', 48],
  ['icons/icon-64.png', 64],
  ['icons/icon-256.png', 256],
];

describe('artwork files', () => {
  it.each(FILES)('%s is a %i px 8-bit RGBA PNG, not interlaced, with the octagon on transparent corners', (name, size) => {
    const png = decodePng(readFileSync(join(ROOT, name)));
    expect([png.width, png.height, png.bitDepth, png.colourType, png.interlace]).toEqual([size, size, 8, 6, 0]);
    for (const [x, y] of [
      [0, 0],
      [size - 1, 0],
      [0, size - 1],
      [size - 1, size - 1],
    ]) {
      expect(pixel(png, x, y)[3], `corner ${x},${y}`).toBe(0);
    }
    // The middle of each flat side touches the edge in the accent colour.
    const mid = size >> 1;
    for (const [x, y] of [
      [mid, 0],
      [0, mid],
      [size - 1, mid],
      [mid, size - 1],
    ]) {
      expect(pixel(png, x, y), `side ${x},${y}`).toEqual(ACCENT);
    }
    // Anti-aliased diagonal edges: partly covered pixels exist.
    const alphas = new Set(Array.from({ length: size * size }, (_, i) => png.rgba[i * 4 + 3]));
    expect([...alphas].some((a) => a > 0 && a < 255)).toBe(true);
  });

  it('the logo carries the dark emblem in its middle', () => {
    const png = decodePng(readFileSync(join(ROOT, 'ui/public/logo.png')));
    expect(pixel(png, 64, 42)).toEqual(EMBLEM); // top bar
    expect(pixel(png, 64, 64)).toEqual(EMBLEM); // diagonal
    expect(pixel(png, 64, 86)).toEqual(EMBLEM); // bottom bar
    expect(pixel(png, 64, 20)).toEqual(ACCENT);
    expect(pixel(png, 20, 64)).toEqual(ACCENT);
  });

  it.each([
    ['ui/public/logo.png', 128],
    ['icons/icon-32.png', 32],
  ])('%s holds exactly what the drawing script draws', async (name, size) => {
    const script = (await import(pathToFileURL(SCRIPT).href)) as { render(size: number): Buffer };
    const png = decodePng(readFileSync(join(ROOT, name)));
    expect(png.rgba.equals(script.render(size))).toBe(true);
  });
});
