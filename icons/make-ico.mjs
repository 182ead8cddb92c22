#!/usr/bin/env node
// Writes the executable's icon file from the icon set's PNG images, at build time:
//   node icons/make-ico.mjs <output.ico> <icon-16.png> ... <icon-256.png>
// Each image becomes one entry of 32 bits per pixel: below 256 pixels an uncompressed
// bottom-up BGRA bitmap with an all-clear AND mask (its alpha decides), which every Windows
// reads; the 256-pixel image stays PNG, as Windows expects for that size. Only 8-bit RGBA
// non-interlaced PNG images are accepted, which is what make-icons.mjs draws.
import { inflateSync } from 'node:zlib';
import { readFileSync, writeFileSync } from 'node:fs';

function fail(text) {
  console.error(`make-ico: ${text}`);
  process.exit(1);
}

// The RGBA pixels of one PNG image, rows top to bottom.
function decodePng(file) {
  const bytes = readFileSync(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!bytes.subarray(0, 8).equals(signature)) fail(`${file} is not a PNG image`);
  let width = 0, height = 0;
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || colour !== 6 || interlace !== 0)
        fail(`${file} is not an 8-bit RGBA non-interlaced PNG image`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      let value = line[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) fail(`${file}: unknown PNG filter ${filter}`);
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, pixels, png: bytes };
}

// One icon entry's image: a BITMAPINFOHEADER, the BGRA rows bottom up, then the AND mask.
function bitmapEntry({ width, height, pixels }) {
  const maskStride = Math.ceil(width / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(width, 4);
  header.writeInt32LE(height * 2, 8); // the colour rows and the mask rows together
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(width * height * 4 + maskStride * height, 20);
  const colour = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const from = (y * width + x) * 4, to = ((height - 1 - y) * width + x) * 4;
      colour[to] = pixels[from + 2];
      colour[to + 1] = pixels[from + 1];
      colour[to + 2] = pixels[from];
      colour[to + 3] = pixels[from + 3];
    }
  }
  return Buffer.concat([header, colour, Buffer.alloc(maskStride * height)]);
}

const [output, ...inputs] = process.argv.slice(2);
if (!output || inputs.length === 0) fail('usage: make-ico.mjs <output.ico> <png>...');
const images = inputs.map(decodePng).sort((a, b) => a.width - b.width);
const entries = images.map((image) => {
  if (image.width !== image.height) fail('icon images must be square');
  return image.width >= 256 ? image.png : bitmapEntry(image);
});
const directory = Buffer.alloc(6 + 16 * images.length);
directory.writeUInt16LE(1, 2); // type: icon
directory.writeUInt16LE(images.length, 4);
let offset = directory.length;
images.forEach((image, i) => {
  const at = 6 + 16 * i;
  directory[at] = image.width >= 256 ? 0 : image.width; // 0 stands for 256
  directory[at + 1] = image.height >= 256 ? 0 : image.height;
  directory.writeUInt16LE(1, at + 4); // planes
  directory.writeUInt16LE(32, at + 6); // bits per pixel
  directory.writeUInt32LE(entries[i].length, at + 8);
  directory.writeUInt32LE(offset, at + 12);
  offset += entries[i].length;
});
writeFileSync(output, Buffer.concat([directory, ...entries]));
