#include "vistamorra/picture/PackedIndices.h"

#include <cstring>

namespace pictureio {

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
