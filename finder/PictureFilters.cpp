/*
 * Greys pictures, equalises their histogram and writes them as binary PGM, with one grey rule
 * throughout. An 8-bit picture changes only through its colour table, which is copied out, altered
 * and set back. Deeper pictures are greyed in a copy of their rows, which reaches the picture only
 * at writeBack. The PGM is built whole in memory before replaceFile gets it.
 */
#include "vistamorra/finder/PictureFilters.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vistamorra/picture/FileAccess.h"
#include "vistamorra/finder/GreyValue.h"
#include "vistamorra/picture/PictureTypes.h"

namespace {

void setGrey(PaletteEntry& entry, uint8_t grey) {
  entry.blue = entry.green = entry.red = grey;  // the reserved byte stays
}

QByteArray pgmBytes(const Picture& picture) {
  const int width = picture.width();
  const int height = picture.height();
  const QByteArray header = "P5\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n";
  // Left uninitialised because the header and the rows, width bytes each without padding, fill
  // every byte.
  QByteArray bytes(header.size() + static_cast<qsizetype>(width) * height, Qt::Uninitialized);
  std::copy(header.begin(), header.end(), bytes.begin());
  PictureGreys greys(picture);
  uint8_t* raster = reinterpret_cast<uint8_t*>(bytes.data()) + header.size();
  for (int y = 0; y < height; ++y) greys.row(y, raster + static_cast<size_t>(y) * width);
  return bytes;
}

}  // namespace

void graylizeAverage(Picture& picture) {
  // Integer division gives 0 for depths of 1 to 7 bits, which the next line turns away.
  const int bytesPerPixel = picture.bitsPerPixel() / 8;
  if (!picture.hasBitmap() || bytesPerPixel == 0) return;

  if (picture.bitsPerPixel() == 8) {
    std::vector<PaletteEntry> table = readColourTable(picture);
    for (PaletteEntry& entry : table) setGrey(entry, paletteGrey(entry));
    picture.setColorTable(0, static_cast<int>(table.size()), table.data());
    return;
  }

  PixelRows rows(picture);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uint8_t* pixel = rows.pixel(x, y);
      // Taken before the loop below overwrites the bytes it is computed from.
      const uint8_t mean = pixelGrey(pixel, bytesPerPixel);
      for (int k = 0; k < bytesPerPixel; ++k) pixel[k] = mean;
    }
  }
  rows.writeBack(picture);
}

bool histogramize(Picture& picture) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() / 8 == 0) return false;
  if (picture.bitsPerPixel() != 8) return true;

  // Only a colour-table picture is equalised, through its table: the pixel
  // bytes, and so the picture's indices, never change.
  const PixelRows rows(picture);
  std::vector<PaletteEntry> table = readColourTable(picture);

  uint32_t counters[256] = {};
  for (int y = 0; y < picture.height(); ++y) {
    const uint8_t* indices = rows.row(y);
    // Counts pixels by grey, not by index, so entries of equal grey share one counter.
    for (int x = 0; x < picture.width(); ++x) ++counters[paletteGrey(table[indices[x]])];
  }

  const int32_t pixelCount = picture.width() * picture.height();
  double runningCount = 0.0;
  for (uint32_t& counter : counters) {
    runningCount += counter;
    // Each counter becomes its level's new grey: with 4 pixels, two of grey 10 and two of grey
    // 200, level 10 gets 2/4 * 255 + 0.5, cut to 128, and level 200 gets 255.
    counter = static_cast<uint32_t>((runningCount / pixelCount) * 255.0 + 0.5);
  }
  for (PaletteEntry& entry : table) setGrey(entry, static_cast<uint8_t>(counters[paletteGrey(entry)] & 0xFF));
  picture.setColorTable(0, static_cast<int>(table.size()), table.data());
  return true;
}

int writePgm(const Picture& picture, const std::string& path, std::string* why) {
  // Stands as the reason when the branch below is skipped.
  std::string error = "cannot be written: there is no picture";
  if (picture.hasBitmap()) {
    const QByteArray bytes = pgmBytes(picture);
    if (replaceFile(path, bytes.constData(), static_cast<size_t>(bytes.size()), error)) return 0;
  }
  if (why) *why = error;
  return -1;
}
