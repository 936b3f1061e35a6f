// Small pictures of every depth with arbitrary pixels and colour tables
// through the filters, the grey conversion and the PGM writer.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"
#include "vistamorra/finder/PictureFilters.h"

// The first three bytes choose width, height and depth, the rest fills the pixels and then the
// colour table. Bytes 39, 40, 5 give a picture 40 wide, 1 high, at 32 bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int depths[] = {1, 4, 8, 16, 24, 32};
  static const std::string output = "/tmp/vistamorra-fuzz-filters-" + std::to_string(getpid()) + ".pgm";
  if (size < 3) return 0;
  const int width = 1 + data[0] % 40;
  const int height = 1 + data[1] % 40;
  const int bpp = depths[data[2] % 6];
  data += 3;
  size -= 3;

  Picture picture;
  if (!picture.create(width, height, bpp)) __builtin_trap();
  std::vector<unsigned char> rows(picture.getBitmapBits(0, nullptr));
  // A short input leaves the remaining bytes at zero.
  for (size_t i = 0; i < rows.size() && i < size; ++i) rows[i] = data[i];
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  if (picture.colorTableSize() > 0) {
    std::vector<PaletteEntry> table(picture.colorTableSize());
    const size_t offset = rows.size();
    // Table entries start after the full pixel buffer and are taken only when all four bytes are
    // present.
    for (size_t i = 0; i < table.size() && offset + 4 * i + 3 < size; ++i)
      table[i] = {data[offset + 4 * i], data[offset + 4 * i + 1], data[offset + 4 * i + 2], data[offset + 4 * i + 3]};
    picture.setColorTable(0, static_cast<int>(table.size()), table.data());
  }

  if (writePgm(picture, output) != 0) __builtin_trap();
  graylizeAverage(picture);
  histogramize(picture);
  std::vector<unsigned char> raster;
  // Conversion must succeed from 8 bits up and be refused at 1 and 4; the trap reports either
  // mismatch as a crash.
  if (makeGreyRaster(picture, raster) != (bpp >= 8)) __builtin_trap();
  return 0;
}
