/*
 * Writes a Raster out as BMP or palette PNG, building the whole file in a QByteArray. Both formats
 * start from the raster's pixel bytes without its row padding, then add their own framing: BMP
 * pads rows to four bytes and stores them bottom up, PNG puts a filter byte before each row and
 * compresses the lot. BMP numbers go low byte first and PNG numbers high byte first, hence the
 * separate append helpers. An empty array tells the caller that encoding failed.
 */
#include "RasterEncoders.h"

#include "QtImageBridge.h"

#include <array>
#include <cstring>

namespace pictureio {
namespace {

void append16(QByteArray& out, uint32_t value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

void append32(QByteArray& out, uint32_t value) {
  append16(out, value & 0xFFFF);
  append16(out, value >> 16);
}

// High byte first, as PNG wants: 13 becomes 00 00 00 0D.
void appendBigEndian32(QByteArray& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// ---- BMP ----

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch

// BMP rows fill whole 32-bit words. Three pixels at 24 bits are 72 bits: (72 + 31) / 32 = 3 words,
// 12 bytes. The product is taken in long because width times depth can exceed an int.
uint32_t bmpStride(const Raster& raster) {
  return static_cast<uint32_t>(((static_cast<long>(raster.width) * raster.bitsPerPixel + 31) / 32) * 4);
}

// Writes the 40 bytes that both header kinds begin with. For the 108-byte kind appendAlphaMasks
// must follow at once with the other 68.
void appendInfoHeader(QByteArray& out, const Raster& raster, uint32_t headerSize) {
  append32(out, headerSize);
  append32(out, static_cast<uint32_t>(raster.width));
  append32(out, static_cast<uint32_t>(raster.height));  // positive: bottom row first
  append16(out, 1);
  append16(out, static_cast<uint32_t>(raster.bitsPerPixel));
  append32(out, headerSize == kV4HeaderSize ? kBiBitFields : kBiRgb);
  append32(out, bmpStride(raster) * static_cast<uint32_t>(raster.height));
  append32(out, kPixelsPerMetre);
  append32(out, kPixelsPerMetre);
  append32(out, static_cast<uint32_t>(raster.colors.size()));
  append32(out, 0);
}

// The masks describe a pixel read as a little-endian number, so the stored bytes blue, green, red,
// alpha come out as 0xAARRGGBB. Five numbers and 48 zero bytes make the 68 that complete the
// larger header.
void appendAlphaMasks(QByteArray& out) {
  append32(out, 0x00FF0000);  // red
  append32(out, 0x0000FF00);  // green
  append32(out, 0x000000FF);  // blue
  append32(out, 0xFF000000);  // alpha
  append32(out, 0x73524742);  // colour space 'sRGB'
  out.append(QByteArray(36 + 12, '\0'));  // end points and gamma, unused with sRGB
}

QByteArray bmpOf(const Raster& raster) {
  const uint32_t headerSize = raster.bitsPerPixel == 32 ? kV4HeaderSize : kInfoHeaderSize;
  // The offset has to match what is appended before the pixels. At 1 bit with two colours it is 14
  // + 40 + 8 = 62; a 10 x 2 picture then has two rows of 4 bytes and a file size of 70.
  const uint32_t pixelOffset =
      kFileHeaderSize + headerSize + 4 * static_cast<uint32_t>(raster.colors.size());
  const uint32_t stride = bmpStride(raster);
  QByteArray out;
  out.reserve(static_cast<qsizetype>(pixelOffset + stride * static_cast<uint64_t>(raster.height)));
  out.append("BM", 2);
  append32(out, pixelOffset + stride * static_cast<uint32_t>(raster.height));
  append32(out, 0);
  append32(out, pixelOffset);
  appendInfoHeader(out, raster, headerSize);
  if (headerSize == kV4HeaderSize) appendAlphaMasks(out);
  for (const PaletteEntry& entry : raster.colors) {
    out.append(static_cast<char>(entry.blue));
    out.append(static_cast<char>(entry.green));
    out.append(static_cast<char>(entry.red));
    out.append('\0');
  }
  const long pixelBytes = pixelBytesFor(raster.width, raster.bitsPerPixel);
  // Fills the gap between the pixel bytes and the stride; three pixels at 24 bits take 9 bytes and
  // get 3 of padding. It is empty when the row already ends on a word.
  const QByteArray padding(static_cast<qsizetype>(stride - pixelBytes), '\0');
  // The header's positive height promises the bottom row first.
  for (int y = raster.height - 1; y >= 0; --y) {
    out.append(reinterpret_cast<const char*>(raster.row(y)), pixelBytes);
    out.append(padding);
  }
  return out;
}

// ---- PNG ----

uint32_t crc32Of(const char* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void appendChunk(QByteArray& out, const char* type, const QByteArray& body) {
  appendBigEndian32(out, static_cast<uint32_t>(body.size()));
  // An offset and not a pointer, since the appends that follow may move the buffer. The checksum
  // covers the type and the body but not the length, and the length counts the body alone.
  const qsizetype typeAt = out.size();
  out.append(type, 4);
  out.append(body);
  appendBigEndian32(out, crc32Of(out.constData() + typeAt, static_cast<size_t>(body.size()) + 4));
}

// The body comes to the 13 bytes IHDR must have: two sizes of 4, then depth, colour type and three
// method bytes.
QByteArray pngHeader(const Raster& raster) {
  constexpr char kPaletteColourType = 3;
  QByteArray header;
  appendBigEndian32(header, static_cast<uint32_t>(raster.width));
  appendBigEndian32(header, static_cast<uint32_t>(raster.height));
  header.append(static_cast<char>(raster.bitsPerPixel));
  header.append(kPaletteColourType);
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  return header;
}

// PNG stores red first, the reverse of PaletteEntry, and has no room for the reserved byte.
QByteArray pngPalette(const Raster& raster) {
  QByteArray palette;
  for (const PaletteEntry& entry : raster.colors) {
    palette.append(static_cast<char>(entry.red));
    palette.append(static_cast<char>(entry.green));
    palette.append(static_cast<char>(entry.blue));
  }
  return palette;
}

// PNG packs indices most significant bits first, as our rows do, so each
// scanline is the row's pixel bytes behind a filter byte of 0 (none).
QByteArray pngImageData(const Raster& raster) {
  const long pixelBytes = pixelBytesFor(raster.width, raster.bitsPerPixel);
  QByteArray scanlines;
  scanlines.reserve(static_cast<qsizetype>((pixelBytes + 1) * raster.height));
  for (int y = 0; y < raster.height; ++y) {
    scanlines.append('\0');
    // Leaves out the byte that may pad a row to an even size; copied along, it would shift every
    // later scanline.
    scanlines.append(reinterpret_cast<const char*>(raster.row(y)), pixelBytes);
  }
  // qCompress gives a zlib stream behind a four-byte length of its own.
  const QByteArray compressed = qCompress(scanlines);
  constexpr qsizetype kQtLengthPrefix = 4;
  // With nothing behind the prefix there is no stream, and encodeIndexedPng takes the empty result
  // as failure.
  if (compressed.size() <= kQtLengthPrefix) return QByteArray();
  return compressed.mid(kQtLengthPrefix);
}

}  // namespace

QByteArray encodeBmp(const Raster& raster) {
  if (raster.bitsPerPixel != 16) return bmpOf(raster);
  // Goes through Qt's RGB555 image, which has no alpha and so comes back at 24 bits. The 0 for
  // indexBits plays no part, as the image is not indexed. A null image gives an empty raster,
  // hence the test below.
  const Raster trueColour = fromQImage(toQImage(raster), 0);
  return trueColour.empty() ? QByteArray() : bmpOf(trueColour);
}

QByteArray encodeIndexedPng(const Raster& raster) {
  if (!isIndexedDepth(raster.bitsPerPixel)) return QByteArray();
  const QByteArray imageData = pngImageData(raster);
  if (imageData.isEmpty()) return QByteArray();
  // The length is given so that exactly the eight signature bytes are taken. The chunks must keep
  // this order: header first, palette before image data, end last.
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  appendChunk(out, "IHDR", pngHeader(raster));
  appendChunk(out, "PLTE", pngPalette(raster));
  appendChunk(out, "IDAT", imageData);
  appendChunk(out, "IEND", QByteArray());
  return out;
}

}  // namespace pictureio
