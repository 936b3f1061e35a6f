#include "PictureFilters.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> readPixelRows(const Picture& picture) {
  std::vector<uint8_t> rows(picture.getBitmapBits(0, nullptr));
  picture.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  return rows;
}

std::vector<PaletteEntry> readColourTable(const Picture& picture) {
  std::vector<PaletteEntry> table(picture.colorTableSize());
  picture.getColorTable(0, static_cast<int>(table.size()), table.data());
  return table;
}

uint8_t greyOf(const PaletteEntry& entry) {
  return static_cast<uint8_t>((entry.blue + entry.green + entry.red) / 3);
}

void setGrey(PaletteEntry& entry, uint8_t grey) {
  entry.blue = entry.green = entry.red = grey;  // the reserved byte stays
}

// Colour-table index of a pixel in a row packed at 1 or 4 bits a pixel,
// leftmost pixel in the most significant bits.
int packedIndex(const uint8_t* row, int column, int bitsPerPixel) {
  const int pixelsPerByte = 8 / bitsPerPixel;
  const int shift = 8 - bitsPerPixel * (column % pixelsPerByte + 1);
  return (row[column / pixelsPerByte] >> shift) & ((1 << bitsPerPixel) - 1);
}

QByteArray pgmBytes(const Picture& picture) {
  const int width = picture.width();
  const int height = picture.height();
  QByteArray bytes = "P5\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n";
  bytes.reserve(bytes.size() + static_cast<qsizetype>(width) * height);

  const std::vector<uint8_t> rows = readPixelRows(picture);
  const long rowSize = picture.bytesPerRow();
  const int bitsPerPixel = picture.bitsPerPixel();
  const int bytesPerPixel = bitsPerPixel / 8;

  if (bitsPerPixel > 8) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* pixel = rows.data() + y * rowSize + x * bytesPerPixel;
        int sum = 0;
        for (int k = 0; k < bytesPerPixel; ++k) sum += pixel[k];
        bytes.append(static_cast<char>(sum / bytesPerPixel));
      }
    }
    return bytes;
  }

  // Colour-table pictures: each pixel's entry, greyed. Below 8 bits the
  // index is unpacked from the row first.
  std::vector<uint8_t> greys;
  for (const PaletteEntry& entry : readColourTable(picture)) greys.push_back(greyOf(entry));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + y * rowSize;
    for (int x = 0; x < width; ++x) {
      const int index = bitsPerPixel == 8 ? row[x] : packedIndex(row, x, bitsPerPixel);
      bytes.append(static_cast<char>(greys[index]));
    }
  }
  return bytes;
}

}  // namespace

void graylizeAverage(Picture& picture) {
  const int bytesPerPixel = picture.bitsPerPixel() / 8;
  if (!picture.hasBitmap() || bytesPerPixel == 0) return;

  if (picture.bitsPerPixel() == 8) {
    std::vector<PaletteEntry> table = readColourTable(picture);
    for (PaletteEntry& entry : table) setGrey(entry, greyOf(entry));
    picture.setColorTable(0, static_cast<int>(table.size()), table.data());
    return;
  }

  std::vector<uint8_t> rows = readPixelRows(picture);
  const long rowSize = picture.bytesPerRow();
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uint8_t* pixel = rows.data() + y * rowSize + x * bytesPerPixel;
      int sum = 0;
      for (int k = 0; k < bytesPerPixel; ++k) sum += pixel[k];
      const auto mean = static_cast<uint8_t>(sum / bytesPerPixel);
      for (int k = 0; k < bytesPerPixel; ++k) pixel[k] = mean;
    }
  }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
}

bool histogramize(Picture& picture) {
  if (!picture.hasBitmap() || picture.bitsPerPixel() / 8 == 0) return false;
  if (picture.bitsPerPixel() != 8) return true;

  // Only a colour-table picture is equalised, through its table: the pixel
  // bytes, and so the picture's indices, never change.
  const std::vector<uint8_t> rows = readPixelRows(picture);
  std::vector<PaletteEntry> table = readColourTable(picture);
  const long rowSize = picture.bytesPerRow();

  uint32_t counters[256] = {};
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) ++counters[greyOf(table[rows[y * rowSize + x]])];

  const int32_t pixelCount = picture.width() * picture.height();
  double runningCount = 0.0;
  for (uint32_t& counter : counters) {
    runningCount += counter;
    counter = static_cast<uint32_t>((runningCount / pixelCount) * 255.0 + 0.5);
  }
  for (PaletteEntry& entry : table) setGrey(entry, static_cast<uint8_t>(counters[greyOf(entry)] & 0xFF));
  picture.setColorTable(0, static_cast<int>(table.size()), table.data());
  return true;
}

int writePgm(const Picture& picture, const std::string& path) {
  if (!picture.hasBitmap()) return -1;
  // Written beside the target and renamed over it only when complete.
  QSaveFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::WriteOnly)) return -1;
  const QByteArray bytes = pgmBytes(picture);
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return -1;
  }
  return file.commit() ? 0 : -1;
}
