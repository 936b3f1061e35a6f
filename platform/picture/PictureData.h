#ifndef VISTAMORRA_PICTUREDATA_H
#define VISTAMORRA_PICTUREDATA_H

// Private to the platform library: the in-memory form of a Picture, shared
// by the class and its codecs.

#include "vistamorra/picture/PictureTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pictureio {

// Pixel rows exactly as Picture hands them out, so reading and writing them
// is a plain copy.
struct Raster {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::vector<uint8_t> bits;
  std::vector<PaletteEntry> colors;  // 2^bitsPerPixel entries at <= 8 bits

  bool empty() const { return bits.empty(); }
  long rowBytes() const;
  uint8_t* row(int y) { return bits.data() + y * rowBytes(); }
  const uint8_t* row(int y) const { return bits.data() + y * rowBytes(); }
};

bool isSupportedDepth(int bitsPerPixel);
bool isIndexedDepth(int bitsPerPixel);
// Each row is padded to an even number of bytes.
long rowBytesFor(int width, int bitsPerPixel);
// Bytes that actually carry pixels at the start of a row (no padding).
long pixelBytesFor(int width, int bitsPerPixel);
// A positive size of at most maxPixels pixels (never more than
// kMaxPicturePixels, whatever maxPixels says).
bool fitsPixelLimit(long long width, long long height, long long maxPixels = kMaxPicturePixels);
std::string pixelLimitError(long long width, long long height, long long maxPixels = kMaxPicturePixels);

// Entry i of 2^bpp has grey i * 255 / (2^bpp - 1).
std::vector<PaletteEntry> greyRamp(int bitsPerPixel);
// Zeroed pixels, grey ramp at <= 8 bits. The caller has checked the size.
Raster blankRaster(int width, int height, int bitsPerPixel);

}  // namespace pictureio

#endif
