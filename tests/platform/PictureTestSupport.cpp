/*
 * Builds pictures with predictable content and turns pictures and images back into plain channel
 * values that can be compared. Pattern pixels are packed into a zeroed block and stored in one
 * call; the colour readers unpack such blocks by the same row layout, and two colour lists are
 * then reduced to a largest and a mean difference. Other helpers keep files in temporary folders
 * and assemble PNG checksums and JPEG segments byte by byte. Most checks in these helpers record a
 * failure and carry on, so a test can continue with a faulty picture.
 */
#include "PictureTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

// The reserved byte counts too, so a stray value there makes entries unequal.
bool operator==(const PaletteEntry& a, const PaletteEntry& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red && a.reserved == b.reserved;
}

std::ostream& operator<<(std::ostream& out, const PaletteEntry& entry) {
  // Without the int casts the uint8_t members would print as characters.
  return out << "(b" << int(entry.blue) << " g" << int(entry.green) << " r" << int(entry.red) << " x"
             << int(entry.reserved) << ")";
}

namespace {

// Bits are only ORed in, so the row must start zeroed and each pixel be written once. The leftmost
// pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
void putIndex(uint8_t* row, int x, int bitsPerPixel, int index) {
  const int perByte = 8 / bitsPerPixel;
  const int shift = 8 - bitsPerPixel * (x % perByte + 1);
  row[x / perByte] |= static_cast<uint8_t>(index << shift);
}

// Reverses putIndex(): the same shift, then a mask of bitsPerPixel ones to drop the neighbouring
// pixels.
int takeIndex(const uint8_t* row, int x, int bitsPerPixel) {
  const int perByte = 8 / bitsPerPixel;
  const int shift = 8 - bitsPerPixel * (x % perByte + 1);
  return (row[x / perByte] >> shift) & ((1 << bitsPerPixel) - 1);
}

std::vector<PaletteEntry> colourfulTable(int count) {
  std::vector<PaletteEntry> table(count);
  for (int i = 0; i < count; ++i) {
    // Runs from 0 to 255 across the table; count must be at least 2 or this divides by zero. With
    // two entries, red is 64 and then 191, so neither is black or white.
    const int v = i * 255 / (count - 1);
    table[i] = PaletteEntry{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2 + 64), 0};
  }
  return table;
}

int patternIndex(Pattern pattern, int x, int y, int width, int height, int count) {
  if (pattern == Pattern::Busy) return (x * 5 + y * 11 + x * y) % count;
  // The far corner reaches exactly count - 1: at 13 x 7 with 16 colours, (12 + 6) * 15 / 18 is 15.
  // A 1 x 1 picture would divide by zero.
  return (x + y) * (count - 1) / (width + height - 2);
}

void putTrueColour(uint8_t* pixel, int bitsPerPixel, Pattern pattern, int x, int y, int width, int height) {
  int blue, green, red;
  if (pattern == Pattern::Busy) {
    // The offsets 53 and 106 keep the three channels apart, so swapped channels change the colour;
    // pixel (0, 0) is blue 0, green 53, red 106.
    blue = (x * 37 + y * 91 + x * y * 7) & 255;
    green = (x * 37 + y * 91 + 53 + x * y * 7) & 255;
    red = (x * 37 + y * 91 + 106 + x * y * 7) & 255;
  } else {
    // The smooth pattern needs a width and height of at least 2, as these divisors would otherwise
    // be zero.
    blue = x * 255 / (width - 1);
    green = y * 255 / (height - 1);
    red = (x + y) * 255 / (width + height - 2);
  }
  if (bitsPerPixel == 16) {
    // Keeps the top five bits of each channel. Pure red gives 31 << 10, or 0x7C00, stored low byte
    // first as 00 7C.
    const int packed = (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
    pixel[0] = uint8_t(packed & 255);
    pixel[1] = uint8_t(packed >> 8);
    return;
  }
  pixel[0] = uint8_t(blue);
  pixel[1] = uint8_t(green);
  pixel[2] = uint8_t(red);
  // Alpha stays at 128 or above: enough variety, and within what a format
  // that stores premultiplied colour can give back to a unit or two.
  if (bitsPerPixel == 32) pixel[3] = uint8_t(128 + ((x * 13 + y * 7) & 127));
}

// Repeats the top bits in the low ones so that the range stays full: 0 gives 0, 16 gives 132 and
// 31 gives 255.
int expand5(int v) { return (v << 3) | (v >> 2); }

}  // namespace

Picture patternPicture(int bitsPerPixel, Pattern pattern, Palette palette, int width, int height) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, bitsPerPixel));
  std::vector<uint8_t> bits(static_cast<size_t>(picture.bitmapBitsSize()), 0);
  // The stride comes from the picture, so padding bytes are skipped and stay zero.
  const long rowBytes = picture.bytesPerRow();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bits.data() + y * rowBytes;
    for (int x = 0; x < width; ++x) {
      if (bitsPerPixel <= 8)
        putIndex(row, x, bitsPerPixel, patternIndex(pattern, x, y, width, height, 1 << bitsPerPixel));
      else
        putTrueColour(row + x * (bitsPerPixel / 8), bitsPerPixel, pattern, x, y, width, height);
    }
  }
  writeBits(picture, bits);
  if (bitsPerPixel <= 8 && palette == Palette::Colourful) {
    const std::vector<PaletteEntry> table = colourfulTable(1 << bitsPerPixel);
    picture.setColorTable(0, int(table.size()), table.data());
  }
  return picture;
}

std::vector<uint8_t> bitsOf(const Picture& picture) {
  // The first call only asks for the size; the second fills the vector. An empty picture gives an
  // empty vector.
  std::vector<uint8_t> bits(static_cast<size_t>(picture.getBitmapBits(0, nullptr)));
  picture.getBitmapBits(long(bits.size()), bits.data());
  return bits;
}

std::vector<PaletteEntry> tableOf(const Picture& picture) {
  std::vector<PaletteEntry> table(static_cast<size_t>(picture.colorTableSize()));
  picture.getColorTable(0, int(table.size()), table.data());
  return table;
}

void writeBits(Picture& picture, const std::vector<uint8_t>& bits) {
  picture.setBitmapBits(long(bits.size()), bits.data());
}

std::vector<Rgba> coloursOf(const Picture& picture) {
  const std::vector<uint8_t> bits = bitsOf(picture);
  const std::vector<PaletteEntry> table = tableOf(picture);
  const int bpp = picture.bitsPerPixel();
  // Avoids a division by zero for an empty picture, for which the loops below do not run.
  const long rowBytes = picture.height() ? long(bits.size()) / picture.height() : 0;
  std::vector<Rgba> colours;
  for (int y = 0; y < picture.height(); ++y) {
    const uint8_t* row = bits.data() + y * rowBytes;
    for (int x = 0; x < picture.width(); ++x) {
      if (bpp <= 8) {
        // at() throws if a pixel's index lies beyond the table, where plain indexing would read
        // foreign memory.
        const PaletteEntry& e = table.at(size_t(bpp == 8 ? row[x] : takeIndex(row, x, bpp)));
        colours.push_back(Rgba{e.red, e.green, e.blue, 255});
      } else if (bpp == 16) {
        const int v = row[2 * x] | row[2 * x + 1] << 8;
        colours.push_back(Rgba{expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31), 255});
      } else {
        const uint8_t* p = row + x * (bpp / 8);
        colours.push_back(Rgba{p[2], p[1], p[0], bpp == 32 ? p[3] : 255});
      }
    }
  }
  return colours;
}

std::vector<Rgba> coloursOf(const QImage& image) {
  // Brings indexed, opaque and premultiplied images to one form with straight alpha, so the
  // channels compare directly.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<Rgba> colours;
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb c = argb.pixel(x, y);
      colours.push_back(Rgba{qRed(c), qGreen(c), qBlue(c), qAlpha(c)});
    }
  return colours;
}

ColourDifference compareColours(const std::vector<Rgba>& a, const std::vector<Rgba>& b, bool withAlpha) {
  EXPECT_EQ(a.size(), b.size());
  ColourDifference difference;
  // Lists of different length are reported above, then compared over their common part to stay
  // within both.
  const size_t count = std::min(a.size(), b.size());
  long total = 0;
  for (size_t i = 0; i < count; ++i) {
    const int channels[] = {std::abs(a[i].red - b[i].red), std::abs(a[i].green - b[i].green),
                            std::abs(a[i].blue - b[i].blue), withAlpha ? std::abs(a[i].alpha - b[i].alpha) : 0};
    for (int d : channels) {
      difference.largest = std::max(difference.largest, d);
      total += d;
    }
  }
  // The mean is per channel, so an ignored alpha is left out of the divisor: one pixel with a red
  // difference of 3 gives 1.0 without alpha and 0.75 with it.
  difference.mean = count ? double(total) / double(count * (withAlpha ? 4 : 3)) : 0;
  return difference;
}

TempFolder::TempFolder() { EXPECT_TRUE(dir_.isValid()); }

std::string TempFolder::path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

std::string TempFolder::folder() const { return dir_.path().toStdString(); }

std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  // Hidden entries are included so that leftover dot files show, and sorting by name keeps the
  // order predictable.
  const QStringList list = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : list) names.push_back(name.toStdString());
  return names;
}

QByteArray readFileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened gives the same empty array as an empty file.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void writeFileBytes(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray encodedAs(const Picture& picture, const std::string& extension) {
  TempFolder folder;
  const std::string path = folder.path("encoded." + extension);
  EXPECT_EQ(picture.save(path), 0) << picture.errorString();
  // The bytes are read before the folder goes out of scope and is deleted with its file.
  return readFileBytes(path);
}

// Covers a chunk's type and body but not its length field, as PNG requires. For the four bytes
// IEND alone the result is 0xAE426082.
uint32_t pngCrc(const QByteArray& typeAndBody) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : typeAndBody) {
    // The cast stops a negative char from being sign-extended into the upper 24 bits.
    crc ^= uint8_t(c);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation) {
  // Big-endian TIFF header, one IFD with one SHORT entry (tag 0x0112), no next IFD.
  const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,            // header, IFD at offset 8
                       0, 1,                                    // one entry
                       0x01, 0x12, 0, 3, 0, 0, 0, 1,            // orientation, SHORT, count 1
                       0, char(orientation), 0, 0,              // value, padded to four bytes
                       0, 0, 0, 0};                             // no next IFD
  // The explicit length keeps the two zero bytes, at which a plain string constructor would stop.
  const QByteArray payload = QByteArray("Exif\0\0", 6) + QByteArray(tiff, sizeof tiff);
  const int length = int(payload.size()) + 2;  // the length field counts itself
  QByteArray segment("\xFF\xE1", 2);
  // The length goes high byte first: 6 + 26 payload bytes plus 2 make 34, written as 00 22.
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);  // after the start-of-image marker
}
