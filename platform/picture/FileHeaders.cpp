#include "FileHeaders.h"

#include "PictureData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pictureio {
namespace {

uint32_t littleEndian16(const uint8_t* p) { return p[0] | (p[1] << 8); }

uint32_t littleEndian32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int64_t bigEndian32(const uint8_t* p) {
  return (static_cast<int64_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool startsWith(const uint8_t* data, int64_t size, const char* magic, int64_t length) {
  return size >= length && std::memcmp(data, magic, static_cast<size_t>(length)) == 0;
}

bool isPng(const uint8_t* data, int64_t size) {
  return startsWith(data, size, "\x89PNG\r\n\x1a\n", 8) && size >= 26 &&
         std::memcmp(data + 12, "IHDR", 4) == 0;
}

constexpr int64_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpCoreHeaderSize = 12;

bool isBmp(const uint8_t* data, int64_t size) {
  return startsWith(data, size, "BM", 2) && size >= kBmpFileHeaderSize + kBmpCoreHeaderSize;
}

struct BmpLayout {
  uint32_t pixelOffset = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t compression = 0;
};

bool readBmpLayout(const uint8_t* data, int64_t size, BmpLayout& layout) {
  if (!isBmp(data, size)) return false;
  layout.pixelOffset = littleEndian32(data + 10);
  const uint32_t infoSize = littleEndian32(data + 14);
  if (infoSize == kBmpCoreHeaderSize) {
    layout.width = littleEndian16(data + 18);
    layout.height = littleEndian16(data + 20);
    layout.bitsPerPixel = littleEndian16(data + 24);
    return true;
  }
  if (size < 34) return false;
  layout.width = std::llabs(static_cast<int32_t>(littleEndian32(data + 18)));
  layout.height = std::llabs(static_cast<int32_t>(littleEndian32(data + 22)));
  layout.bitsPerPixel = littleEndian16(data + 28);
  layout.compression = littleEndian32(data + 30);
  return true;
}

bool isUncompressedBmp(uint32_t compression) {
  constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
  return compression == kRgb || compression == kBitFields || compression == kAlphaBitFields;
}

bool isStandaloneJpegMarker(uint8_t marker) {
  // 0x00 is a stuffed 0xFF byte inside entropy-coded data, D0-D7 restarts.
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

int declaredIndexBits(const uint8_t* data, int64_t size) {
  if (isPng(data, size)) {
    constexpr uint8_t kGrey = 0, kPalette = 3;
    const uint8_t bitDepth = data[24];
    const uint8_t colourType = data[25];
    return (colourType == kPalette || colourType == kGrey) && bitDepth <= 8 ? bitDepth : 0;
  }
  BmpLayout layout;
  if (readBmpLayout(data, size, layout) && layout.bitsPerPixel <= 8)
    return static_cast<int>(layout.bitsPerPixel);
  return 0;
}

bool declaredSize(const uint8_t* data, int64_t size, int64_t& width, int64_t& height) {
  if (isPng(data, size)) {
    width = bigEndian32(data + 16);
    height = bigEndian32(data + 20);
    return true;
  }
  BmpLayout layout;
  if (!readBmpLayout(data, size, layout)) return false;
  width = layout.width;
  height = layout.height;
  return true;
}

bool isGifFile(const uint8_t* data, int64_t size) {
  return startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6);
}

bool isTruncatedBmp(const uint8_t* data, int64_t size) {
  BmpLayout layout;
  if (!readBmpLayout(data, size, layout)) return true;
  // The decoder judges compressed data and sizes it cannot hold anyway;
  // leaving those out also keeps the products below far from overflow.
  if (!isUncompressedBmp(layout.compression) || layout.bitsPerPixel > 64 ||
      !fitsPixelLimit(layout.width, layout.height))
    return false;
  // Rows are padded to four bytes.
  const int64_t stride = ((layout.width * layout.bitsPerPixel + 31) / 32) * 4;
  return size < static_cast<int64_t>(layout.pixelOffset) + stride * layout.height;
}

bool isTruncatedJpeg(const uint8_t* data, int64_t size) {
  if (!startsWith(data, size, "\xFF\xD8", 2)) return true;
  int64_t pos = 2;
  // Walk the segments to the end-of-image marker. Segment bodies are skipped
  // by their length; entropy-coded data is scanned, where every 0xFF that
  // is not a marker is followed by 0x00.
  for (;;) {
    while (pos < size && data[pos] != 0xFF) ++pos;
    while (pos < size && data[pos] == 0xFF) ++pos;
    if (pos >= size) return true;
    const uint8_t marker = data[pos++];
    if (marker == 0xD9) return false;
    if (isStandaloneJpegMarker(marker)) continue;
    if (pos + 2 > size) return true;
    pos += (data[pos] << 8) | data[pos + 1];
  }
}

bool isTruncatedPng(const uint8_t* data, int64_t size) {
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  if (!startsWith(data, size, signature, 8)) return true;
  // Walk the chunks to IEND. A chunk that claims more bytes than the file
  // has left is cut short; the decoder would first try to allocate all it
  // claims, up to 2 GiB for a file of a few hundred bytes.
  int64_t pos = 8;
  while (pos + 12 <= size) {
    const int64_t length = (int64_t{data[pos]} << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3];
    if (pos + 12 + length > size) return true;
    if (startsWith(data + pos + 4, 4, "IEND", 4)) return false;
    pos += 12 + length;
  }
  return true;
}

namespace {

// A TIFF file's numbers in the byte order its first two bytes name.
struct TiffReader {
  const uint8_t* data;
  int64_t size;
  bool bigEndian;

  uint32_t number(int64_t at, int bytes) const {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = data[at + (bigEndian ? i : bytes - 1 - i)];
      value = (value << 8) | byte;
    }
    return value;
  }
  bool holds(int64_t at, int64_t length) const { return at >= 0 && length >= 0 && at <= size && length <= size - at; }
};

int tiffTypeSize(uint32_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;        // bytes, text, undefined
    case 3: case 8: return 2;                         // shorts
    case 4: case 9: case 11: case 13: return 4;       // longs, float, IFD
    case 5: case 10: case 12: return 8;               // rationals, double
    default: return 0;
  }
}

struct TiffEntry {
  uint32_t tag = 0;
  uint32_t type = 0;
  uint32_t count = 0;
  int64_t valuesAt = 0;  // where the values are: inside the entry when they fit in four bytes
};

// Offsets and byte counts of the strips (or tiles) of the image, each pair
// judged against the file's end.
bool partsRunPastEnd(const TiffReader& tiff, const TiffEntry& offsets, const TiffEntry& counts) {
  const int offsetSize = tiffTypeSize(offsets.type), countSize = tiffTypeSize(counts.type);
  if ((offsetSize != 2 && offsetSize != 4) || (countSize != 2 && countSize != 4)) return false;
  const uint32_t parts = std::min(offsets.count, counts.count);
  for (uint32_t i = 0; i < parts; ++i) {
    const int64_t at = tiff.number(offsets.valuesAt + int64_t{i} * offsetSize, offsetSize);
    const int64_t length = tiff.number(counts.valuesAt + int64_t{i} * countSize, countSize);
    if (!tiff.holds(at, length)) return true;
  }
  return false;
}

}  // namespace

bool isTruncatedTiff(const uint8_t* data, int64_t size) {
  const bool little = startsWith(data, size, "II*\0", 4), big = startsWith(data, size, "MM\0*", 4);
  if (!little && !big) return false;  // BigTIFF and the rest: the decoder judges
  const TiffReader tiff{data, size, big};
  if (size < 8) return true;
  const int64_t directory = tiff.number(4, 4);
  if (!tiff.holds(directory, 2)) return true;
  const int64_t entries = tiff.number(directory, 2);
  if (!tiff.holds(directory + 2, entries * 12 + 4)) return true;

  constexpr uint32_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;
  TiffEntry found[4];  // strip offsets, strip byte counts, tile offsets, tile byte counts
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t at = directory + 2 + i * 12;
    TiffEntry entry{tiff.number(at, 2), tiff.number(at + 2, 2), tiff.number(at + 4, 4), at + 8};
    const int64_t length = int64_t{entry.count} * tiffTypeSize(entry.type);
    if (length > 4) entry.valuesAt = tiff.number(at + 8, 4);
    if (!tiff.holds(entry.valuesAt, length)) return true;
    switch (entry.tag) {
      case kStripOffsets: found[0] = entry; break;
      case kStripByteCounts: found[1] = entry; break;
      case kTileOffsets: found[2] = entry; break;
      case kTileByteCounts: found[3] = entry; break;
      default: break;
    }
  }
  return partsRunPastEnd(tiff, found[0], found[1]) || partsRunPastEnd(tiff, found[2], found[3]);
}

}  // namespace pictureio
