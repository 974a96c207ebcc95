// Builds /favicon.ico at start-up: one 16×16 32-bit BMP image (a cyan "V" on a night
// background with rounded corners) inside an ICO container.

const SIZE = 16;
const NIGHT = [0x1e, 0x0b, 0x14, 0xff]; // #140B1E as B, G, R, A
const CYAN = [0xff, 0xd7, 0x48, 0xff]; // #48D7FF as B, G, R, A
const CLEAR = [0, 0, 0, 0];

const ICO_HEADER_BYTES = 6;
const DIRECTORY_ENTRY_BYTES = 16;
const BITMAP_HEADER_BYTES = 40;

function isCutCorner(x, y) {
  const dx = Math.min(x, SIZE - 1 - x);
  const dy = Math.min(y, SIZE - 1 - y);
  return dx + dy < 2;
}

// y counts from the top; the V runs from the top corners to the bottom middle.
function isOnV(x, y) {
  if (y < 3 || y > 12) return false;
  const centre = (SIZE - 1) / 2;
  const armOffset = ((12 - y) * 5.5) / 9;
  return Math.abs(Math.abs(x - centre) - armOffset) < 1;
}

function pixelAt(x, y) {
  if (isCutCorner(x, y)) return CLEAR;
  return isOnV(x, y) ? CYAN : NIGHT;
}

function bitmapBytes() {
  const pixelBytes = SIZE * SIZE * 4;
  const maskRowBytes = Math.ceil(SIZE / 32) * 4;
  const bitmap = Buffer.alloc(BITMAP_HEADER_BYTES + pixelBytes + maskRowBytes * SIZE);

  bitmap.writeUInt32LE(BITMAP_HEADER_BYTES, 0);
  bitmap.writeInt32LE(SIZE, 4);
  bitmap.writeInt32LE(SIZE * 2, 8); // ICO bitmaps count the colour and mask rows together
  bitmap.writeUInt16LE(1, 12); // planes
  bitmap.writeUInt16LE(32, 14); // bits per pixel
  bitmap.writeUInt32LE(0, 16); // BI_RGB
  bitmap.writeUInt32LE(pixelBytes, 20);

  const maskStart = BITMAP_HEADER_BYTES + pixelBytes;
  for (let row = 0; row < SIZE; row++) {
    const y = SIZE - 1 - row; // rows are stored bottom-up
    for (let x = 0; x < SIZE; x++) {
      const pixel = pixelAt(x, y);
      Buffer.from(pixel).copy(bitmap, BITMAP_HEADER_BYTES + (row * SIZE + x) * 4);
      if (pixel[3] === 0) bitmap[maskStart + row * maskRowBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return bitmap;
}

export function buildFavicon() {
  const bitmap = bitmapBytes();
  const header = Buffer.alloc(ICO_HEADER_BYTES + DIRECTORY_ENTRY_BYTES);
  header.writeUInt16LE(0, 0); // reserved
  header.writeUInt16LE(1, 2); // type: icon
  header.writeUInt16LE(1, 4); // image count
  header.writeUInt8(SIZE, 6);
  header.writeUInt8(SIZE, 7);
  header.writeUInt8(0, 8); // no palette
  header.writeUInt8(0, 9);
  header.writeUInt16LE(1, 10); // planes
  header.writeUInt16LE(32, 12); // bits per pixel
  header.writeUInt32LE(bitmap.length, 14);
  header.writeUInt32LE(header.length, 18);
  return Buffer.concat([header, bitmap]);
}
