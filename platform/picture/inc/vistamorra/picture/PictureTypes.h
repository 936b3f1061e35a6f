#ifndef VISTAMORRA_PICTURETYPES_H
#define VISTAMORRA_PICTURETYPES_H

// What the picture class and its codecs both speak of, kept below both so
// that neither has to include the other for it.

#include <cstdint>

// One colour-table entry, in the byte order of the pixel rows.
struct PaletteEntry {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};

// Largest picture that loading and creating accept, in pixels.
constexpr long long kMaxPicturePixels = 1LL << 28;

#endif
