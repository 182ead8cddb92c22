#!/usr/bin/env node
// Draws the application artwork and writes it as PNG files:
//   icons/icon-<N>.png for N in 16, 24, 32, 48, 64, 256 (the window and desktop icon set)
//   ui/public/logo.png at 128 x 128 (the page header's logo)
// The artwork is a regular octagon in the accent colour filling the square, with a
// dark "Z" emblem in its middle. Edges are anti-aliased by supersampling each pixel.
// Only Node's own modules are used, so the script runs anywhere Node does:
//   node icons/make-icons.mjs
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ACCENT = [0xc9, 0x3e, 0x29];
const EMBLEM = [0x1f, 0x1f, 0x1f];
// Samples per pixel along each axis; 16 x 16 gives 256 coverage levels, enough for 8-bit alpha.
const SUPERSAMPLE = 16;

// Shapes are drawn in a 128 x 128 design space and scaled to the target size.
const DESIGN = 128;
const CUT = DESIGN / (2 + Math.SQRT2); // corner cut of a regular octagon whose flat sides touch the edges
const OCTAGON = [
  [CUT, 0],
  [DESIGN - CUT, 0],
  [DESIGN, CUT],
  [DESIGN, DESIGN - CUT],
  [DESIGN - CUT, DESIGN],
  [CUT, DESIGN],
  [0, DESIGN - CUT],
  [0, CUT],
];
// The emblem: a "Z" made of a top bar, a diagonal stroke and a bottom bar.
const EMBLEM_PARTS = [
  [
    [38, 36],
    [90, 36],
    [90, 50],
    [38, 50],
  ],
  [
    [73, 50],
    [90, 50],
    [55, 78],
    [38, 78],
  ],
  [
    [38, 78],
    [90, 78],
    [90, 92],
    [38, 92],
  ],
];

// Every shape is convex and listed clockwise on screen (y grows downwards), so a point is
// inside when it lies on the inner side of every edge.
function edgeSide(a, b, x, y) {
  return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

function inside(poly, x, y) {
  for (let i = 0; i < poly.length; i++) {
    if (edgeSide(poly[i], poly[(i + 1) % poly.length], x, y) < 0) return false;
  }
  return true;
}

/** Whether a pixel square [x0, x1] x [y0, y1] lies wholly inside, wholly outside or across a shape's edge. */
function classify(poly, x0, y0, x1, y1) {
  const corners = [
    [x0, y0],
    [x1, y0],
    [x0, y1],
    [x1, y1],
  ];
  let whollyInside = true;
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i];
    const b = poly[(i + 1) % poly.length];
    const outsideCount = corners.filter(([x, y]) => edgeSide(a, b, x, y) < 0).length;
    if (outsideCount === 4) return 'outside';
    if (outsideCount > 0) whollyInside = false;
  }
  return whollyInside ? 'inside' : 'edge';
}

/** Covered samples (of SUPERSAMPLE squared) of the octagon and of the emblem in one pixel. */
function coverage(px, py, scale) {
  const x0 = px * scale;
  const y0 = py * scale;
  const x1 = (px + 1) * scale;
  const y1 = (py + 1) * scale;
  const total = SUPERSAMPLE * SUPERSAMPLE;
  const octagonClass = classify(OCTAGON, x0, y0, x1, y1);
  if (octagonClass === 'outside') return [0, 0];
  const partClasses = EMBLEM_PARTS.map((part) => classify(part, x0, y0, x1, y1));
  // Most pixels are wholly inside or outside every shape: no sampling needed.
  if (octagonClass === 'inside' && !partClasses.includes('edge')) {
    return [total, partClasses.includes('inside') ? total : 0];
  }
  let octagon = 0;
  let emblem = 0;
  for (let sy = 0; sy < SUPERSAMPLE; sy++) {
    for (let sx = 0; sx < SUPERSAMPLE; sx++) {
      const x = (px + (sx + 0.5) / SUPERSAMPLE) * scale;
      const y = (py + (sy + 0.5) / SUPERSAMPLE) * scale;
      if (!inside(OCTAGON, x, y)) continue;
      octagon++;
      if (EMBLEM_PARTS.some((part) => inside(part, x, y))) emblem++;
    }
  }
  return [octagon, emblem];
}

/** Renders the artwork at size x size as straight (not premultiplied) RGBA bytes. */
export function render(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const scale = DESIGN / size;
  const total = SUPERSAMPLE * SUPERSAMPLE;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const [octagon, emblem] = coverage(px, py, scale);
      if (octagon === 0) continue; // fully transparent black
      const o = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        rgba[o + c] = Math.round((ACCENT[c] * (octagon - emblem) + EMBLEM[c] * emblem) / octagon);
      }
      rgba[o + 3] = Math.round((255 * octagon) / total);
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** Encodes RGBA bytes as an 8-bit RGBA, non-interlaced PNG. */
export function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type: RGBA
  ihdr[10] = 0; // deflate
  ihdr[11] = 0; // adaptive filtering
  ihdr[12] = 0; // not interlaced
  const stride = size * 4;
  const raw = Buffer.alloc((stride + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (stride + 1)] = 0; // filter "None" on every row keeps the encoder trivial
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const ICON_SIZES = [16, 24, 32, 48, 64, 256];
export const LOGO_SIZE = 128;

function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  const root = join(here, '..');
  for (const size of ICON_SIZES) {
    writeFileSync(join(here, `icon-${size}.png`), encodePng(size, render(size)));
  }
  const logo = join(root, 'ui', 'public', 'logo.png');
  mkdirSync(dirname(logo), { recursive: true });
  writeFileSync(logo, encodePng(LOGO_SIZE, render(LOGO_SIZE)));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
