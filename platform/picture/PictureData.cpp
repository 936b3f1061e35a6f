/*
 * Computes row sizes, enforces the pixel limit and allocates blank rasters. Allocation and row
 * access both rest on rowBytesFor, so they agree on where each row starts.
 */
#include "PictureData.h"

#include <algorithm>


namespace pictureio {

long Raster::rowBytes() const { return rowBytesFor(width, bitsPerPixel); }

bool isSupportedDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32:
      return true;
    default:
      return false;
  }
}

bool isIndexedDepth(int bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// Rounds up to whole 16-bit units: 3 pixels at 24 bits are 72 bits, (72 + 15) / 16 is 5 units, so
// 10 bytes, of which pixelBytesFor counts 9.
long rowBytesFor(int width, int bitsPerPixel) {
  return ((static_cast<long>(width) * bitsPerPixel + 15) / 16) * 2;
}

long pixelBytesFor(int width, int bitsPerPixel) {
  return (static_cast<long>(width) * bitsPerPixel + 7) / 8;
}

namespace {

long long effectiveLimit(long long maxPixels) { return std::min(maxPixels, kMaxPicturePixels); }

}  // namespace

// Divides instead of multiplying, so huge sizes cannot overflow; testing width > 0 first guards
// the division. With a limit of 100 and width 30, heights up to 3 pass.
bool fitsPixelLimit(long long width, long long height, long long maxPixels) {
  const long long limit = effectiveLimit(maxPixels);
  return width > 0 && height > 0 && width <= limit && height <= limit / width;
}

std::string pixelLimitError(long long width, long long height, long long maxPixels) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0) return "claims an empty size of " + size;
  return "claims " + size + "; at most " + std::to_string(effectiveLimit(maxPixels)) + " are accepted";
}

std::vector<PaletteEntry> greyRamp(int bitsPerPixel) {
  const int count = 1 << bitsPerPixel;
  std::vector<PaletteEntry> ramp(count);
  for (int i = 0; i < count; ++i) {
    // Dividing by count - 1 makes the last entry exactly 255; at 4 bits the greys are 17 apart.
    const auto grey = static_cast<uint8_t>(i * 255 / (count - 1));
    ramp[i] = PaletteEntry{grey, grey, grey, 0};
  }
  return ramp;
}

Raster blankRaster(int width, int height, int bitsPerPixel) {
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.bitsPerPixel = bitsPerPixel;
  raster.bits.assign(static_cast<size_t>(rowBytesFor(width, bitsPerPixel)) * height, 0);
  if (isIndexedDepth(bitsPerPixel)) raster.colors = greyRamp(bitsPerPixel);
  return raster;
}

}  // namespace pictureio
