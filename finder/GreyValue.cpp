#include "vistamorra/finder/GreyValue.h"

#include <algorithm>

#include "vistamorra/picture/PackedIndices.h"

uint8_t paletteGrey(const PaletteEntry& entry) {
  return static_cast<uint8_t>((entry.blue + entry.green + entry.red) / 3);
}

// Every byte of the pixel counts, including a fourth one: 30, 60, 90, 0 gives 180 / 4 = 45.
// Division rounds down.
uint8_t pixelGrey(const uint8_t* pixel, int bytesPerPixel) {
  int sum = 0;
  for (int k = 0; k < bytesPerPixel; ++k) sum += pixel[k];
  return static_cast<uint8_t>(sum / bytesPerPixel);
}

// The first call, without a buffer, supplies the size for the second, which fills it. Edits stay
// in this copy until writeBack().
PixelRows::PixelRows(const Picture& picture)
    : bytes(static_cast<size_t>(picture.getBitmapBits(0, nullptr))),
      rowSize(picture.bytesPerRow()),
      bytesPerPixel(picture.bitsPerPixel() / 8) {
  picture.getBitmapBits(static_cast<long>(bytes.size()), bytes.data());
}

void PixelRows::writeBack(Picture& picture) const {
  picture.setBitmapBits(static_cast<long>(bytes.size()), bytes.data());
}

std::vector<PaletteEntry> readColourTable(const Picture& picture) {
  std::vector<PaletteEntry> table(static_cast<size_t>(picture.colorTableSize()));
  picture.getColorTable(0, static_cast<int>(table.size()), table.data());
  return table;
}

namespace {

// Rows per band: about a megabyte, at least one row.
int bandRowsFor(long rowSize) { return static_cast<int>(std::max(1L, (1L << 20) / std::max(1L, rowSize))); }

// pixelGrey along a row, with the pixel's size known to the compiler: the
// division becomes a multiplication and the loop runs in vector registers.
template <int BytesPerPixel>
void rowGreys(const uint8_t* pixels, int width, uint8_t* greys) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* pixel = pixels + static_cast<size_t>(x) * BytesPerPixel;
    int sum = 0;
    for (int k = 0; k < BytesPerPixel; ++k) sum += pixel[k];
    greys[x] = static_cast<uint8_t>(sum / BytesPerPixel);
  }
}

}  // namespace

PictureGreys::PictureGreys(const Picture& picture)
    : picture(picture),
      band(static_cast<size_t>(picture.bytesPerRow()) * std::min(picture.height(), bandRowsFor(picture.bytesPerRow()))),
      rowSize(picture.bytesPerRow()),
      width(picture.width()),
      bitsPerPixel(picture.bitsPerPixel()) {
  if (bitsPerPixel > 8) return;
  for (const PaletteEntry& entry : readColourTable(picture)) entryGreys.push_back(paletteGrey(entry));
  if (bitsPerPixel < 8) indices.resize(static_cast<size_t>(width));
}

// A row outside the band refills it from y onwards, so ascending reads load each band once. The
// returned pointer holds until the next refill, and this shared state is why parallel tasks need
// an instance each.
const uint8_t* PictureGreys::pixelRow(int y) {
  if (y < bandFirst || y >= bandFirst + bandRows) {
    bandFirst = y;
    bandRows = picture.getBitmapRows(y, static_cast<int>(band.size() / static_cast<size_t>(std::max(1L, rowSize))), band.data());
  }
  return band.data() + static_cast<size_t>(y - bandFirst) * rowSize;
}

void PictureGreys::row(int y, uint8_t* greys) {
  const uint8_t* pixels = pixelRow(y);
  if (bitsPerPixel > 8) {
    const int bytesPerPixel = bitsPerPixel / 8;
    if (bytesPerPixel == 3) return rowGreys<3>(pixels, width, greys);
    if (bytesPerPixel == 4) return rowGreys<4>(pixels, width, greys);
    for (int x = 0; x < width; ++x) greys[x] = pixelGrey(pixels + static_cast<size_t>(x) * bytesPerPixel, bytesPerPixel);
    return;
  }
  const uint8_t* index = pixels;  // at 8 bits the row is its own indices
  if (bitsPerPixel < 8) {
    pictureio::unpackIndices(pixels, width, bitsPerPixel, indices.data());
    index = indices.data();
  }
  for (int x = 0; x < width; ++x) greys[x] = entryGreys[index[x]];
}
