#ifndef VISTAMORRA_GREYVALUE_H
#define VISTAMORRA_GREYVALUE_H

// The grey value of a picture pixel, one rule for the finders' grey image,
// the PGM writer and the Average filter: at 16, 24 and 32 bits the truncated
// mean of the pixel's bytes (the fourth byte of a 32-bit pixel included); at
// 8 bits and below the truncated mean of blue, green and red of the
// colour-table entry that the pixel indexes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vistamorra/picture/Picture.h"
#include "vistamorra/picture/PictureTypes.h"

uint8_t paletteGrey(const PaletteEntry& entry);
uint8_t pixelGrey(const uint8_t* pixel, int bytesPerPixel);

// A picture's pixel rows, copied out in one block to be read or changed in
// memory and written back in one block.
class PixelRows {
 public:
  explicit PixelRows(const Picture& picture);
  uint8_t* row(int y) { return bytes.data() + static_cast<size_t>(y) * rowSize; }
  const uint8_t* row(int y) const { return bytes.data() + static_cast<size_t>(y) * rowSize; }
  // Pixel (x, y) at 8 bits or more.
  uint8_t* pixel(int x, int y) { return row(y) + static_cast<size_t>(x) * bytesPerPixel; }
  void writeBack(Picture& picture) const;

 private:
  std::vector<uint8_t> bytes;
  long rowSize = 0;
  int bytesPerPixel = 0;
};

std::vector<PaletteEntry> readColourTable(const Picture& picture);

// The grey values of a picture of any depth, a row at a time. The pixel
// rows are copied out a band at a time, so a large picture is never held
// twice.
class PictureGreys {
 public:
  explicit PictureGreys(const Picture& picture);
  // The width grey values of row y (0 at the top) into greys.
  void row(int y, uint8_t* greys);

 private:
  const uint8_t* pixelRow(int y);

  const Picture& picture;
  std::vector<uint8_t> band;
  long rowSize;
  int bandFirst = 0;
  int bandRows = 0;
  int width;
  int bitsPerPixel;
  std::vector<uint8_t> entryGreys;  // one per colour-table entry at 8 bits and below
  std::vector<uint8_t> indices;
};

#endif
