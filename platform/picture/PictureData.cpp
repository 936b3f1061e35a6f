#include "PictureData.h"

#include <cstring>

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

long rowBytesFor(int width, int bitsPerPixel) {
  return ((static_cast<long>(width) * bitsPerPixel + 15) / 16) * 2;
}

long pixelBytesFor(int width, int bitsPerPixel) {
  return (static_cast<long>(width) * bitsPerPixel + 7) / 8;
}

bool fitsPixelLimit(long long width, long long height) {
  return width > 0 && height > 0 && width <= Picture::kMaxPixels &&
         height <= Picture::kMaxPixels / width;
}

std::string pixelLimitError(long long width, long long height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0) return "claims an empty size of " + size;
  return "claims " + size + "; at most " + std::to_string(Picture::kMaxPixels) + " are accepted";
}

std::vector<PaletteEntry> greyRamp(int bitsPerPixel) {
  const int count = 1 << bitsPerPixel;
  std::vector<PaletteEntry> ramp(count);
  for (int i = 0; i < count; ++i) {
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

void unpackIndices(const uint8_t* row, int width, int bitsPerPixel, uint8_t* indices) {
  if (bitsPerPixel == 8) {
    std::memcpy(indices, row, static_cast<size_t>(width));
    return;
  }
  const int perByte = 8 / bitsPerPixel;
  const unsigned mask = (1u << bitsPerPixel) - 1;
  for (int x = 0; x < width; ++x) {
    const int shift = 8 - bitsPerPixel * (x % perByte + 1);
    indices[x] = static_cast<uint8_t>((row[x / perByte] >> shift) & mask);
  }
}

// A whole byte is built at a time: this runs for every pixel of every palette
// picture loaded, and a pixel-at-a-time read-modify-write was most of a load.
void packIndices(const uint8_t* indices, int width, int bitsPerPixel, uint8_t* row) {
  if (bitsPerPixel == 8) {
    std::memcpy(row, indices, static_cast<size_t>(width));
    return;
  }
  const int perByte = 8 / bitsPerPixel;
  for (int x = 0; x < width; x += perByte) {
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k) byte = (byte << bitsPerPixel) | (x + k < width ? indices[x + k] : 0u);
    row[x / perByte] = static_cast<uint8_t>(byte);
  }
}

}  // namespace pictureio
