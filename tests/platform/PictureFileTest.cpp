// Picture files: what survives a save and a load in every format, how depth
// follows the file, GIF through giflib, and the failures of both directions.

#include "PictureTestSupport.h"
#include "vistamorra/picture/FileAccess.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- round trips ----

enum class Fidelity {
  SameRows,        // pixel rows and colour table byte for byte
  SameColours,     // every pixel's colour, though the depth may change
  NearColours,     // every channel within the tolerance
  CloseOnAverage,  // mean channel difference within the tolerance (JPEG)
};

// One row of the table below: a picture of bitsPerPixel is saved under the extension and has to
// load at loadedBitsPerPixel. {16, "bmp", 24, SameColours} means a 16-bit picture comes back at 24
// bits with its colours intact. The tolerance is read only for NearColours and CloseOnAverage, so
// exact rows leave it at 0.
struct RoundTrip {
  int bitsPerPixel;
  std::string extension;
  int loadedBitsPerPixel;
  Fidelity fidelity;
  int tolerance = 0;
  Palette palette = Palette::Colourful;
};

// GoogleTest prints a failing parameter through this operator, giving "16 bits as bmp" in place of
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const RoundTrip& c) {
  return out << c.bitsPerPixel << " bits as " << c.extension;
}

class PictureRoundTrip : public testing::TestWithParam<RoundTrip> {
 protected:
  // Checks one decoder's colours against the original; reader names that decoder in the failure
  // message. The last argument to compareColours is true only for rows that load at 32 bits, the
  // one loaded depth here with an alpha channel.
  void expectColours(const std::vector<Rgba>& expected, const std::vector<Rgba>& actual,
                     const char* reader) const {
    const RoundTrip& c = GetParam();
    const ColourDifference difference = compareColours(expected, actual, c.loadedBitsPerPixel == 32);
    switch (c.fidelity) {
      // Both exact kinds share this check because Qt's image has its own row layout. The byte
      // comparison that SameRows also asks for is made in the test body, on the loaded picture
      // alone.
      case Fidelity::SameRows:
      case Fidelity::SameColours: EXPECT_EQ(difference.largest, 0) << reader; break;
      case Fidelity::NearColours: EXPECT_LE(difference.largest, c.tolerance) << reader; break;
      case Fidelity::CloseOnAverage: EXPECT_LE(difference.mean, c.tolerance) << reader; break;
    }
  }
};

// Saves a generated picture, reads the file with Qt and then with Picture, and compares both
// results with colours taken from the original before it was saved.
TEST_P(PictureRoundTrip, SavedPictureComesBackAsExpected) {
  const RoundTrip& c = GetParam();
  // JPEG gets a larger, smooth picture, where its error is no longer
  // dominated by block edges; the rest a small busy one with odd width.
  const bool lossy = c.fidelity == Fidelity::CloseOnAverage;
  const Picture original = lossy ? patternPicture(c.bitsPerPixel, Pattern::Smooth, c.palette, 64, 48)
                                 : patternPicture(c.bitsPerPixel, Pattern::Busy, c.palette);
  const std::vector<Rgba> originalColours = coloursOf(original);
  TempFolder folder;
  const std::string path = folder.path("round-trip." + c.extension);
  // A failed save ends the test here; otherwise both readers would report a missing file instead
  // of the encoder's own error.
  ASSERT_EQ(original.save(path), 0) << original.errorString();

  // Another decoder sees the same picture, so our encoder and decoder do
  // not merely agree with each other.
  QImage seenByQt;
  ASSERT_TRUE(seenByQt.load(QString::fromStdString(path)));
  expectColours(originalColours, coloursOf(seenByQt), "as Qt reads it");

  Picture loaded;
  ASSERT_EQ(loaded.load(path), 0) << loaded.errorString();
  EXPECT_EQ(loaded.width(), original.width());
  EXPECT_EQ(loaded.height(), original.height());
  // A wrong depth stops the test, since expectColours picks its comparison from the expected depth
  // and the row bytes below could not match.
  ASSERT_EQ(loaded.bitsPerPixel(), c.loadedBitsPerPixel);
  expectColours(originalColours, coloursOf(loaded), "as loaded");
  // Equal colours do not prove equal rows: the same picture with a reordered colour table would
  // pass the colour check, but its indices and its table would both differ here.
  if (c.fidelity == Fidelity::SameRows) {
    EXPECT_EQ(bitsOf(loaded), bitsOf(original));
    EXPECT_EQ(tableOf(loaded), tableOf(original));
  }
}

// Upper bound, itself allowed, on the mean channel difference of a JPEG row. It is a mean, so
// single pixels may be further off.
constexpr int kJpegMeanError = 6;

const RoundTrip kRoundTrips[] = {
    {1, "bmp", 1, Fidelity::SameRows},
    {4, "bmp", 4, Fidelity::SameRows},
    {8, "bmp", 8, Fidelity::SameRows},
    {16, "bmp", 24, Fidelity::SameColours},
    {24, "bmp", 24, Fidelity::SameRows},
    {32, "bmp", 32, Fidelity::SameRows},
    {1, "png", 1, Fidelity::SameRows},
    {4, "png", 4, Fidelity::SameRows},
    {8, "png", 8, Fidelity::SameRows},
    {8, "png", 8, Fidelity::SameRows, 0, Palette::KeepGreyRamp},
    {16, "png", 24, Fidelity::SameColours},
    {24, "png", 24, Fidelity::SameRows},
    {32, "png", 32, Fidelity::SameRows},
    // TIFF as Qt writes it: 1 bit only in black and white, other indexed
    // pictures at 8 bits, alpha read back premultiplied.
    {1, "tif", 1, Fidelity::SameRows, 0, Palette::KeepGreyRamp},
    {1, "tif", 8, Fidelity::SameColours},
    {4, "tif", 8, Fidelity::SameColours},
    {8, "tif", 8, Fidelity::SameRows},
    {16, "tif", 24, Fidelity::SameColours},
    {24, "tif", 24, Fidelity::SameRows},
    {32, "tiff", 32, Fidelity::NearColours, 2},
    // GIF is read at 8 bits; true colour of at most 256 colours keeps
    // them (quantising beyond that is tested on its own below).
    {1, "gif", 8, Fidelity::SameColours},
    {4, "gif", 8, Fidelity::SameColours},
    {8, "gif", 8, Fidelity::SameRows},
    {16, "gif", 8, Fidelity::SameColours},
    {24, "gif", 8, Fidelity::SameColours},
    {32, "gif", 8, Fidelity::SameColours},
    {1, "jpg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
    {4, "jpg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
    {8, "jpg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
    {16, "jpg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
    {24, "jpg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
    {32, "jpeg", 24, Fidelity::CloseOnAverage, kJpegMeanError},
};

// GoogleTest needs unique names made of letters, digits and underscores. Depth and extension alone
// would give "png_8bits" and "tif_1bits" twice, so the grey ramp rows add "_grey".
INSTANTIATE_TEST_SUITE_P(EveryDepthAndFormat, PictureRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                           const RoundTrip& c = info.param;
                           return c.extension + "_" + std::to_string(c.bitsPerPixel) + "bits" +
                                  (c.palette == Palette::KeepGreyRamp ? "_grey" : "");
                         });

// ---- depth on load ----

QImage busyIndexed(QImage::Format format, const QList<QRgb>& table) {
  QImage image(7, 5, format);
  // The table has to be in place before the pixels: on an 8-bit indexed image setPixel takes an
  // index and refuses one outside the table.
  image.setColorTable(table);
  // The remainder keeps the index inside the table. With 16 colours, the pixel at x = 3, y = 2
  // gets (9 + 10 + 6) % 16 = 9.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, uint((x * 3 + y * 5 + x * y) % table.size()));
  return image;
}

// Channels stay within 0 to 255 for entries 0 to 19, where the last is (67, 247, 249). From entry
// 20 on, green and blue would pass 255 and wrap, so a larger count needs other factors.
QList<QRgb> colourfulQtTable(int count) {
  QList<QRgb> table;
  for (int i = 0; i < count; ++i) table.append(qRgb(200 - i * 7, i * 13, 40 + i * 11));
  return table;
}

// Alpha runs from 100 at the left to 220 at the right, so in a format with alpha no pixel is fully
// opaque or fully clear, and a lost or ignored alpha channel shows. A format without alpha drops
// it.
QImage busyImage(QImage::Format format) {
  QImage image(7, 5, format);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgba(x * 30, y * 50, (x * y * 9) & 255, 100 + x * 20));
  return image;
}

QImage busyGrey() {
  QImage image(7, 5, QImage::Format_Grayscale8);
  // Bytes go straight into the rows, so no colour conversion alters a shade. The cast wraps the
  // last pixel: 6 * 37 + 4 * 11 = 266 is stored as 10.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.scanLine(y)[x] = uchar(x * 37 + y * 11);
  return image;
}

// Encodes in memory. The buffer has no file name to take a format from, so the format is passed by
// name. A failure is only recorded, because the ASSERT_ macros cannot be used in a function that
// returns a value.
QByteArray encodedByQt(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, format).write(image));
  return bytes;
}

// Files come from Qt's encoder and not from Picture::save, so the expected depths describe what
// the loader makes of a file and not what our own writer happens to choose.
TEST(PictureLoad, DepthAndColoursFollowTheFileAsAnotherEncoderWroteIt) {
  struct Case {
    const char* name;
    QImage image;
    const char* format;
    int expectedBitsPerPixel;
  };
  // The first two rows hold the same 16-colour image. The BMP stores it at 4 bits and the PNG at
  // 8, and the loaded depth has to follow the file, not the number of colours.
  const Case cases[] = {
      {"16-colour BMP (stored at 4 bits)", busyIndexed(QImage::Format_Indexed8, colourfulQtTable(16)), "bmp", 4},
      {"16-colour PNG stored at 8 bits", busyIndexed(QImage::Format_Indexed8, colourfulQtTable(16)), "png", 8},
      {"two-colour PNG", busyIndexed(QImage::Format_Mono, colourfulQtTable(2)), "png", 1},
      {"grey PNG", busyGrey(), "png", 8},
      {"PNG with alpha", busyImage(QImage::Format_ARGB32), "png", 32},
      {"RGB TIFF", busyImage(QImage::Format_RGB888), "tiff", 24},
  };
  TempFolder folder;
  // The name says nothing: the content decides.
  const std::string path = folder.path("picture.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, encodedByQt(c.image, c.format));
    Picture picture;
    ASSERT_EQ(picture.load(path), 0) << picture.errorString();
    EXPECT_EQ(picture.bitsPerPixel(), c.expectedBitsPerPixel);
    // The expected colours are read back from the QImage, not recomputed, so whatever its format
    // dropped, such as alpha in RGB888, is not held against the loader.
    const ColourDifference difference =
        compareColours(coloursOf(c.image), coloursOf(picture), c.expectedBitsPerPixel == 32);
    EXPECT_EQ(difference.largest, 0);
    const std::vector<PaletteEntry> table = tableOf(picture);
    if (c.expectedBitsPerPixel <= 8) {
      // An indexed picture has a full table: 2 entries at 1 bit, 16 at 4 bits, 256 at 8 bits. The
      // 16-colour PNG therefore loads with 256 entries, not 16.
      ASSERT_EQ(table.size(), size_t(1) << c.expectedBitsPerPixel);
    }
    for (const PaletteEntry& entry : table) {
      EXPECT_EQ(entry.reserved, 0);
    }
    // A grey file has no palette of its own, so the loader has to supply one in which index i is
    // shade i. Equal colours alone would also accept a shuffled ramp.
    if (c.image.format() == QImage::Format_Grayscale8) {
      for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i], (PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
      }
    }
  }
}

// ---- GIF ----

// Written with giflib directly: an interlaced first frame with its own
// palette, placed one column in from the left of a larger screen, then a
// second frame that must be ignored.
QByteArray interlacedTwoFrameGif() {
  QByteArray bytes;
  int error = 0;
  // giflib hands each piece of output to this callback, which finds the byte array through
  // UserData. It returns the full length because giflib takes a smaller number for a failed write.
  // The lambda captures nothing, as a plain function pointer is needed.
  GifFileType* gif = EGifOpen(&bytes, [](GifFileType* g, const GifByteType* data, int length) {
    static_cast<QByteArray*>(g->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
  }, &error);
  EXPECT_NE(gif, nullptr);
  // The two palettes share no colour, so decoding the first frame with the wrong one cannot pass
  // unseen.
  GifColorType globalColours[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {9, 9, 9}};
  GifColorType localColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  // giflib accepts only a power of two as the number of colours. The maps made here stay ours and
  // are freed at the end, after the file is closed.
  ColorMapObject* global = GifMakeMapObject(4, globalColours);
  ColorMapObject* local = GifMakeMapObject(4, localColours);
  const int screenWidth = 6, height = 10, frameWidth = 5;
  // The 3 is the background colour index. It is what the loaded picture must show in the screen
  // column that the frame does not cover.
  EXPECT_EQ(EGifPutScreenDesc(gif, screenWidth, height, 8, 3, global), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 1, 0, frameWidth, height, true, local), GIF_OK);
  // The four interlace passes of GIF. For 10 rows they give 0, 8, then 4, then 2, 6, then 1, 3, 5,
  // 7, 9. giflib writes lines in the order it is given them, so the loop has to produce this order
  // itself.
  const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass]) {
      GifPixelType line[frameWidth];
      // The index depends on the real row y, not on the order of writing, so a decoder that fails
      // to undo the interlacing puts rows with other indices in place.
      for (int x = 0; x < frameWidth; ++x) line[x] = GifPixelType((x + y) % 4);
      EXPECT_EQ(EGifPutLine(gif, line, frameWidth), GIF_OK);
    }
  // A palette of its own here too: giflib frees the previous frame's copy
  // only when it replaces it.
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, screenWidth, height, false, global), GIF_OK);
  // The second frame covers the whole screen with index 0. Painted over the first, it would turn
  // the background column from 3 to 0 and erase the pattern.
  GifPixelType zeros[screenWidth] = {};
  for (int y = 0; y < height; ++y) EXPECT_EQ(EGifPutLine(gif, zeros, screenWidth), GIF_OK);
  // Closing writes the end of the file through the callback and frees the handle, so it has to
  // come before the bytes are returned.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return bytes;
}

TEST(PictureGif, ReadsTheFirstFrameInterlacedWithItsOwnPaletteOnTheScreen) {
  TempFolder folder;
  const std::string path = folder.path("interlaced.gif");
  writeFileBytes(path, interlacedTwoFrameGif());
  Picture picture;
  ASSERT_EQ(picture.load(path), 0) << picture.errorString();
  ASSERT_EQ(picture.bitsPerPixel(), 8);
  ASSERT_EQ(picture.width(), 6);
  ASSERT_EQ(picture.height(), 10);

  const std::vector<PaletteEntry> table = tableOf(picture);
  ASSERT_EQ(table.size(), 256u);
  // Table entries hold blue, green, red and a reserved byte. The frame's first colour, red (255,
  // 0, 0), is therefore {0, 0, 255, 0}, and (10, 20, 30) becomes {30, 20, 10, 0}.
  EXPECT_EQ(table[0], (PaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(table[1], (PaletteEntry{0, 255, 0, 0}));
  EXPECT_EQ(table[2], (PaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(table[3], (PaletteEntry{30, 20, 10, 0}));
  // The frame has four colours, and the remaining 252 entries have to be zero, not leftovers or
  // colours of the global palette.
  for (size_t i = 4; i < table.size(); ++i) EXPECT_EQ(table[i], PaletteEntry{}) << i;

  const std::vector<uint8_t> bits = bitsOf(picture);
  const long rowBytes = picture.bytesPerRow();
  for (int y = 0; y < 10; ++y) {
    // Column 0 lies outside the frame and takes the background index. Rows are stepped by
    // bytesPerRow, not by the width, as they may end in padding.
    EXPECT_EQ(bits[size_t(y * rowBytes)], 3) << "background left of the frame, row " << y;
    // x - 1 turns a screen column into a frame column. At x = 1, y = 2 the index is (0 + 2) % 4 =
    // 2, the value written for column 0 of frame row 2.
    for (int x = 1; x < 6; ++x) EXPECT_EQ(bits[size_t(y * rowBytes + x)], (x - 1 + y) % 4) << x << "," << y;
  }
}

// One row of pixels with no colour twice, for counts up to 512. Blue and red repeat after 256
// pixels, and green then tells them apart: pixel 0 is blue 0, green 0, red 255, and pixel 256
// differs from it only in green 200.
Picture pictureOfDistinctColours(int count) {
  Picture picture;
  EXPECT_TRUE(picture.create(count, 1, 24));
  std::vector<uint8_t> bits = bitsOf(picture);
  for (int i = 0; i < count; ++i) {
    bits[size_t(3 * i)] = uint8_t(i);
    bits[size_t(3 * i + 1)] = uint8_t(i < 256 ? 0 : 200);
    bits[size_t(3 * i + 2)] = uint8_t(255 - i % 256);
  }
  writeBits(picture, bits);
  return picture;
}

// A photo's worth of shades in a narrow range, as skin or sky has: far
// more than 256 colours, none of them far apart.
Picture smoothPhotoLike(int width, int height) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, 24));
  std::vector<uint8_t> bits = bitsOf(picture);
  // The row length comes from the buffer size, so padding at the end of each row is counted. Using
  // width * 3 would shift the later rows wherever there is padding.
  const size_t stride = bits.size() / size_t(height);
  // At 160 x 120, blue runs from 60 to 94, green from 80 to 139 and red from 120 to 199. Red takes
  // 80 values and green 60, independently of each other, so at least 4800 colours occur.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &bits[size_t(y) * stride + size_t(x) * 3];
      pixel[0] = uint8_t(60 + (x + y) / 8);         // blue
      pixel[1] = uint8_t(80 + y * 60 / height);     // green
      pixel[2] = uint8_t(120 + x * 80 / width);     // red
    }
  }
  writeBits(picture, bits);
  return picture;
}

// The mean of each channel over square blocks, which is what the eye sees
// of a dithered area.
std::vector<double> blockMeans(const std::vector<Rgba>& colours, int width, int height, int block) {
  // Gives three values per block, red, green and blue, block by block along each row of blocks.
  // Pixels at the right or bottom that do not fill a block are left out. 160 x 120 in blocks of 4
  // gives 1200 blocks and 3600 values.
  std::vector<double> means;
  for (int top = 0; top + block <= height; top += block) {
    for (int left = 0; left + block <= width; left += block) {
      double sum[3] = {0, 0, 0};
      for (int y = top; y < top + block; ++y) {
        for (int x = left; x < left + block; ++x) {
          const Rgba& c = colours[size_t(y) * size_t(width) + size_t(x)];
          sum[0] += c.red;
          sum[1] += c.green;
          sum[2] += c.blue;
        }
      }
      for (double s : sum) means.push_back(s / (block * block));
    }
  }
  return means;
}

TEST(PictureGif, TrueColourKeepsItsOwnColoursUpTo256AndIsDitheredToAPaletteOfItsOwnBeyond) {
  TempFolder folder;
  const std::string path = folder.path("colours.gif");
  const Picture exact = pictureOfDistinctColours(256);
  ASSERT_EQ(exact.save(path), 0) << exact.errorString();
  Picture loaded;
  ASSERT_EQ(loaded.load(path), 0) << loaded.errorString();
  EXPECT_EQ(compareColours(coloursOf(exact), coloursOf(loaded), false).largest, 0);

  // One colour more than a GIF palette can hold, so at least one pixel has to change. The check
  // for a difference above 0 shows that the exact path ends at 256.
  const Picture tooMany = pictureOfDistinctColours(257);
  ASSERT_EQ(tooMany.save(path), 0) << tooMany.errorString();
  ASSERT_EQ(loaded.load(path), 0) << loaded.errorString();
  EXPECT_GT(compareColours(coloursOf(tooMany), coloursOf(loaded), false).largest, 0);

  // A fixed colour cube, its levels 51 apart, shows bands here; a palette
  // chosen for the picture keeps each pixel close, and the error spread
  // over the neighbours keeps each block's shade closer still.
  const int width = 160, height = 120, block = 4;
  // The bounds work as a pair: the first limits how far single pixels stray, the second how far
  // the average shade of an area does. Dithering makes the first a little worse and the second
  // much better, so the second shows whether it is on.
  const Picture photo = smoothPhotoLike(width, height);
  ASSERT_EQ(photo.save(path), 0) << photo.errorString();
  ASSERT_EQ(loaded.load(path), 0) << loaded.errorString();
  const std::vector<Rgba> original = coloursOf(photo), saved = coloursOf(loaded);
  EXPECT_LE(compareColours(original, saved, false).mean, 3.0);
  const std::vector<double> before = blockMeans(original, width, height, block);
  const std::vector<double> after = blockMeans(saved, width, height, block);
  double blockError = 0;
  // Both lists were built with the same size and block, so equal positions hold the same channel
  // of the same block.
  for (size_t i = 0; i < before.size(); ++i) blockError += std::abs(before[i] - after[i]);
  blockError /= double(before.size());
  // Measured: 2.0 per pixel and 0.47 per block; the cube gave 14.3 and
  // 13.7, the same palette without dithering 1.7 and 1.6.
  EXPECT_LE(blockError, 0.8);
}

// ---- load failures ----

void putLittleEndian32(QByteArray& bytes, int at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// The same with the highest byte first, as PNG stores numbers: 100000 becomes 00 01 86 A0.
void putBigEndian32(QByteArray& bytes, int at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

QByteArray firstHalf(const QByteArray& bytes) { return bytes.left(bytes.size() / 2); }

QByteArray bmpClaiming(uint32_t width, uint32_t height) {
  QByteArray bytes = encodedAs(patternPicture(24, Pattern::Busy), "bmp");
  // In a BMP the width is at byte 18 and the height at byte 22. Only these claims change; the
  // pixel data stays that of the small picture.
  putLittleEndian32(bytes, 18, width);
  putLittleEndian32(bytes, 22, height);
  return bytes;
}

QByteArray pngClaiming(uint32_t width, uint32_t height) {
  QByteArray bytes = encodedAs(patternPicture(24, Pattern::Busy), "png");
  putBigEndian32(bytes, 16, width);
  putBigEndian32(bytes, 20, height);
  // The checksum covers the size fields, so it is computed after both are changed. Left as it was,
  // it would make the header count as damaged, and the refusal would not be about the claimed
  // size.
  putBigEndian32(bytes, 29, pngCrc(bytes.mid(12, 17)));  // "IHDR" and its 13 bytes
  return bytes;
}

// A TIFF (little-endian, as ours are written) with one SHORT tag of its
// first directory set to another value.
QByteArray tiffWithTag(QByteArray bytes, uint16_t tag, uint16_t value) {
  EXPECT_TRUE(bytes.startsWith("II"));
  // Reads a number of 2 or 4 bytes, starting from its last byte because the lowest comes first.
  // The cast to uint8_t keeps bytes of 0x80 and above from being extended with their sign.
  auto number = [&](int at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + i]);
    return v;
  };
  // The offset of the first directory is stored at byte 4. A directory is a 2-byte count followed
  // by entries of 12 bytes, each starting with its tag.
  const int directory = int(number(4, 4));
  for (uint32_t i = 0, n = number(directory, 2); i < n; ++i) {
    const int entry = directory + 2 + int(i) * 12;
    if (number(entry, 2) != tag) continue;
    // A single SHORT is held in the entry itself, at its bytes 8 and 9. 9999, or 0x270F, is
    // written as 0F 27. If the directory lacks the tag, the bytes come back unchanged.
    bytes[entry + 8] = char(value & 0xFF);
    bytes[entry + 9] = char(value >> 8);
  }
  return bytes;
}

QByteArray gifClaimingFullScreen() {
  QByteArray bytes = encodedAs(patternPicture(8, Pattern::Busy), "gif");
  // Width and height of the GIF screen follow the 6-byte signature, two bytes each, so four bytes
  // of FF claim 65535 x 65535. The frame inside keeps its own small size.
  bytes.replace(6, 4, QByteArray(4, '\xFF'));
  return bytes;
}

// Everything written to standard error (file descriptor 2) while it lives.
class CapturedStandardError {
 public:
  // The redirection is made on the descriptor, not on the stream, so output of the C libraries
  // that decode pictures is caught too. What stderr already holds is flushed first, so that it
  // goes to the real output and not into the capture.
  CapturedStandardError() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~CapturedStandardError() {
    restore();
    std::fclose(file_);
  }
  // Ends the capture and returns what was caught. The rewind is needed because the redirected
  // descriptor shares its position with file_, which stands after the last byte written.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += char(c);
    return out;
  }

 private:
  // Runs from text() and again from the destructor. Setting saved_ to -1 makes the second call do
  // nothing, where it would otherwise use a descriptor that is already closed.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Hostile or broken input: each is refused with one reason of ours that
// names the file, the picture held before is gone, nothing reaches standard
// error, and a size over the caller's limit is refused before decoding (the
// lying files would otherwise fail as truncated).
TEST(PictureLoad, BadFilesFailCleanlyAndEmptyThePicture) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // null: no file at all
    const char* reason;
    long long maxPixels = kMaxPicturePixels;
  };
  // 40 x 30 is 1200 pixels, so the limit of 1199 in the cases below is too small by exactly one.
  const Picture busy = patternPicture(24, Pattern::Busy, Palette::Colourful, 40, 30);
  // Wraps a function that makes bytes into one that writes them to a path. The bytes are made only
  // when the loop reaches the case, and busy is captured by reference, so it has to outlive the
  // table.
  auto file = [](std::function<QByteArray()> bytes) {
    return [bytes](const std::string& path) { writeFileBytes(path, bytes()); };
  };
  // Each reason is a piece of the expected message and tells the refusals apart: a lying header
  // must fail with its claimed size, not as truncated. The FIFO, folder and device cases must be
  // turned away by kind, since reading a FIFO without a writer could wait forever and /dev/zero
  // has no end.
  const Case cases[] = {
      {"missing.png", nullptr, "cannot be opened: No such file or directory"},
      {"empty.png", file([] { return QByteArray(); }), "empty"},
      {"text.png", file([] { return QByteArray("Just some words, not a picture.\n").repeated(20); }), "cannot be decoded"},
      {"truncated.png", file([&] { return firstHalf(encodedAs(busy, "png")); }), "truncated"},
      {"truncated.bmp", file([&] { return firstHalf(encodedAs(busy, "bmp")); }), "truncated"},
      {"truncated.jpg", file([&] { return firstHalf(encodedAs(busy, "jpg")); }), "truncated"},
      {"truncated.tif", file([&] { return firstHalf(encodedAs(busy, "tif")); }), "is truncated"},
      {"truncated.gif", file([&] { return firstHalf(encodedAs(busy, "gif")); }), "truncated"},
      {"lying.bmp", file([] { return bmpClaiming(100000, 100000); }), "100000 x 100000"},
      {"lying.png", file([] { return pngClaiming(100000, 100000); }), "100000 x 100000"},
      {"lying.gif", file(gifClaimingFullScreen), "65535 x 65535"},
      {"unknown-compression.tif", file([&] { return tiffWithTag(encodedAs(busy, "tif"), 259, 9999); }),
       "cannot be decoded"},
      {"fifo.png", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
      {"folder.png", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "is not a regular file"},
      {"device.png", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       "is not a regular file"},
      {"over-limit.png", file([&] { return encodedAs(busy, "png"); }), "claims 40 x 30 pixels; at most 1199", 1199},
      {"over-limit.jpg", file([&] { return encodedAs(busy, "jpg"); }), "claims 40 x 30 pixels; at most 1199", 1199},
      {"over-limit.gif", file([&] { return encodedAs(busy, "gif"); }), "claims 40 x 30 pixels; at most 1199", 1199},
      {"over-limit.tif", file([&] { return encodedAs(busy, "tif"); }), "claims 40 x 30 pixels; at most 1199", 1199},
      {"over-limit-lying.png", file([] { return pngClaiming(1000, 1000); }), "claims 1000 x 1000 pixels", 999999},
  };
  TempFolder folder;
  const std::string goodPath = folder.path("good.bmp");
  ASSERT_EQ(busy.save(goodPath), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.path(c.name);
    if (c.make) c.make(path);
    Picture picture;
    // A good picture is loaded first, so the checks for an empty picture below show that the
    // failed load cleared it and not that it had been empty all along.
    ASSERT_EQ(picture.load(goodPath), 0);
    // Starts after the good load, so only output of the failing one is caught, and ends with the
    // loop body.
    CapturedStandardError standardError;
    EXPECT_LT(picture.load(path, c.maxPixels), 0);
    EXPECT_EQ(standardError.text(), "");
    EXPECT_FALSE(picture.hasBitmap());
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.bitmapBitsSize(), 0);
    EXPECT_EQ(picture.colorTableSize(), 0);
    EXPECT_NE(picture.errorString().find(c.reason), std::string::npos) << picture.errorString();
    EXPECT_NE(picture.errorString().find(c.name), std::string::npos) << picture.errorString();
  }
}

TEST(PictureLoad, ACallersLimitTakesPicturesUpToItAndNeverRaisesTheLibrarysOwn) {
  const Picture busy = patternPicture(24, Pattern::Busy, Palette::Colourful, 40, 30);
  TempFolder folder;
  const std::string path = folder.path("busy.png");
  ASSERT_EQ(busy.save(path), 0);
  Picture picture;
  // The limit is inclusive: 1200 is exactly 40 x 30.
  EXPECT_EQ(picture.load(path, 1200), 0) << picture.errorString();
  EXPECT_EQ(picture.width(), 40);

  writeFileBytes(path, pngClaiming(100000, 100000));
  // 2^40 is about 1.1 * 10^12 and the claimed size is 10^10 pixels, so the caller's limit would
  // let this file through. The refusal therefore has to come from kMaxPicturePixels, which the
  // message must show.
  EXPECT_LT(picture.load(path, 1LL << 40), 0);
  EXPECT_NE(picture.errorString().find("at most " + std::to_string(kMaxPicturePixels)), std::string::npos)
      << picture.errorString();
}

// ---- orientation ----

// A picture of four coloured quadrants, 32 x 16, with blocks large enough
// for JPEG to keep each colour.
enum Quadrant { Red, Green, Blue, White };
// Indexed by Quadrant, so the order must match the enum: top left, top right, bottom left, bottom
// right of the picture drawn below.
const QRgb kQuadrantColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

QImage quadrants() {
  QImage image(32, 16, QImage::Format_RGB32);
  // The lower half adds 2 and the right half adds 1. The pixel at x = 20, y = 3 gets 0 + 1 = 1,
  // which is green.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) image.setPixel(x, y, kQuadrantColours[(y < 8 ? 0 : 2) + (x < 16 ? 0 : 1)]);
  return image;
}

// The colour at the centre of each quadrant of a loaded picture: top left,
// top right, bottom left, bottom right.
std::vector<Quadrant> quadrantsOf(const Picture& picture) {
  const std::vector<Rgba> colours = coloursOf(picture);
  const int w = picture.width(), h = picture.height();
  std::vector<Quadrant> seen;
  // For 32 x 16 the points are (8, 4), (24, 4), (8, 12) and (24, 12). They lie far from the
  // borders between quadrants, where JPEG blurs the colours.
  for (const auto& [x, y] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
    const Rgba& c = colours[size_t(y * w + x)];
    // Picks the colour with the smallest sum of channel differences, because JPEG does not return
    // exact values. That sum is at most 765, so the first colour tried replaces the starting value
    // of best.
    int nearest = 0, best = 1 << 30;
    for (int q = 0; q < 4; ++q) {
      const QRgb k = kQuadrantColours[q];
      const int d = std::abs(c.red - qRed(k)) + std::abs(c.green - qGreen(k)) + std::abs(c.blue - qBlue(k));
      if (d < best) best = d, nearest = q;
    }
    seen.push_back(Quadrant(nearest));
  }
  return seen;
}

QByteArray tiffWithTransformation(const QImage& image, QImageIOHandler::Transformations transformation) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  // Set before writing, the transformation is stored as the file's orientation while the pixels
  // stay as drawn. Turning them is left to the loader.
  writer.setTransformation(transformation);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

TEST(PictureLoad, PicturesAreTurnedUprightAsTheirOrientationTagSays) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int width, height;
    std::vector<Quadrant> upright;  // top left, top right, bottom left, bottom right
  };
  const QByteArray jpeg = encodedByQt(quadrants(), "jpeg");
  // Orientation 6 asks for a quarter turn clockwise: the bottom left, blue, moves to the top left
  // and red to the top right, and 32 x 16 becomes 16 x 32. Orientation 8 turns the other way, and
  // 3 is a half turn, which reverses the four and keeps the size.
  const Case cases[] = {
      {"none.jpg", jpeg, 32, 16, {Red, Green, Blue, White}},
      {"turned-clockwise.jpg", withExifOrientation(jpeg, 6), 16, 32, {Blue, Red, White, Green}},
      {"upside-down.jpg", withExifOrientation(jpeg, 3), 32, 16, {White, Blue, Green, Red}},
      {"turned-anticlockwise.jpg", withExifOrientation(jpeg, 8), 16, 32, {Green, White, Red, Blue}},
      {"turned-clockwise.tif", tiffWithTransformation(quadrants(), QImageIOHandler::TransformationRotate90), 16, 32,
       {Blue, Red, White, Green}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.path(c.name);
    writeFileBytes(path, c.bytes);
    Picture picture;
    ASSERT_EQ(picture.load(path), 0) << picture.errorString();
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
    EXPECT_EQ(quadrantsOf(picture), c.upright);
  }
}

// ---- saving ----

// From the bytes alone: given a file, Qt would take its name as a hint.
std::string formatDetectedFromContent(const std::string& path) {
  QByteArray bytes = readFileBytes(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer).format().toStdString();
}

// The expected names are those Qt reports, so .dib has to give "bmp", .jpe "jpeg" and .tif "tiff".
// Reading the format from the content shows that the encoder was chosen rightly, not just the file
// name.
TEST(PictureSave, FormatFollowsTheExtensionWithoutRegardToCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.BMP", "bmp"},   {"b.Dib", "bmp"},  {"c.jpg", "jpeg"}, {"d.JPEG", "jpeg"}, {"e.jPe", "jpeg"},
      {"f.GIF", "gif"},   {"g.Png", "png"},  {"h.TIF", "tiff"}, {"i.tiff", "tiff"},
  };
  const Picture picture = patternPicture(24, Pattern::Busy);
  TempFolder folder;
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    const std::string path = folder.path(name);
    ASSERT_EQ(picture.save(path), 0) << picture.errorString();
    EXPECT_EQ(formatDetectedFromContent(path), format);
  }
}

TEST(PictureSave, UnknownExtensionsWriteNothing) {
  const Picture picture = patternPicture(8, Pattern::Busy);
  TempFolder folder;
  // Only the last extension counts, so "picture.png.bak" is refused, as are a name with no dot and
  // one that ends in a dot.
  for (const char* name : {"picture.pgm", "picture.txt", "picture", "picture.png.bak", "picture."}) {
    SCOPED_TRACE(name);
    EXPECT_LT(picture.save(folder.path(name)), 0);
    EXPECT_NE(picture.errorString().find("extension"), std::string::npos) << picture.errorString();
  }
  // Checked once after all the attempts, in one folder, so a file left by an earlier one would
  // still be found.
  EXPECT_TRUE(folder.entries().empty());
}

// Makes writes past `bytes` fail for as long as it lives, as a full disk
// or quota would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // the "File too large" the test expects.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. A lowered hard limit could not be raised again by an
    // ordinary user, and the destructor has to put the old one back. Until then the limit binds
    // the whole process.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

// The folder becomes read-only and, since permissions do not bind the
// superuser, the save runs in a child process as an ordinary user.
int saveIntoReadOnlyFolder(const Picture& picture, const std::string& path, const TempFolder& folder) {
  constexpr uid_t kNobody = 65534;
  chmod(folder.folder().c_str(), 0555);
  const pid_t child = fork();
  // The child leaves through _exit, so it does not return into GoogleTest or flush output copied
  // from the parent. Its errorString() stays in its own memory, which is why this case has no
  // reason to check.
  if (child == 0) {
    if (geteuid() == 0 && setuid(kNobody) != 0) _exit(3);
    _exit(picture.save(path) < 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Write permission returns once the child is done, so that the folder can be emptied again
  // afterwards.
  chmod(folder.folder().c_str(), 0700);
  if (!WIFEXITED(status)) return 2;
  return WEXITSTATUS(status) == 1 ? -1 : WEXITSTATUS(status);
}

TEST(PictureSave, AFailedSaveLeavesTheGoodFileAsItWas) {
  using Attempt = std::function<int(const Picture&, const std::string&, const TempFolder&)>;
  struct Case {
    const char* name;
    std::string fileName;
    Picture picture;
    Attempt attempt;
    const char* reason;  // in errorString(); null where the save runs in a child process
  };
  Picture tooWideForGif;
  // GIF stores the width in 16 bits, so 65535 is the most it can hold and 65536 is one too many.
  ASSERT_TRUE(tooWideForGif.create(65536, 1, 8));
  const Attempt plainSave = [](const Picture& p, const std::string& path, const TempFolder&) { return p.save(path); };
  const Case cases[] = {
      {"encoder refuses", "good.gif", tooWideForGif, plainSave, "too large for GIF"},
      {"disk fills up", "good.bmp", patternPicture(24, Pattern::Busy, Palette::Colourful, 200, 200),
       [](const Picture& p, const std::string& path, const TempFolder&) {
         // The pixels alone take 200 * 200 * 3 = 120000 bytes, so writing passes 4096 after it has
         // begun. The limit ends with the lambda and does not affect the rest of the test.
         const FileSizeLimit limit(4096);
         return p.save(path);
       },
       "cannot be written: File too large"},
      {"folder is read-only", "good.png", patternPicture(24, Pattern::Busy), saveIntoReadOnlyFolder, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.path(c.fileName);
    // The old file is a different picture from the one attempted, so even a complete overwrite
    // would show in the byte comparison below.
    ASSERT_EQ(patternPicture(8, Pattern::Smooth).save(path), 0);
    const QByteArray good = readFileBytes(path);
    ASSERT_FALSE(good.isEmpty());

    EXPECT_LT(c.attempt(c.picture, path, folder), 0);
    if (c.reason) {
      EXPECT_NE(c.picture.errorString().find(c.reason), std::string::npos) << c.picture.errorString();
    }
    EXPECT_EQ(readFileBytes(path), good);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{c.fileName}) << "no temporary file is left";
  }
}

TEST(PictureSave, ALinkIsFollowedPermissionsStayAndWhatIsNotAFileIsRefused) {
  const Picture picture = patternPicture(24, Pattern::Busy);
  TempFolder folder;
  const std::string target = folder.path("target.png"), link = folder.path("link.png");
  ASSERT_EQ(patternPicture(8, Pattern::Smooth).save(target), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The link's target is relative and is resolved from the folder of the link, not from the
  // working directory of the test.
  ASSERT_EQ(symlink("target.png", link.c_str()), 0);

  ASSERT_EQ(picture.save(link), 0) << picture.errorString();
  struct stat status {};
  // lstat looks at the link itself. Had the save put a new file in its place, this would find a
  // regular file. The stat below follows the link to the target.
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // The mask drops the file type and leaves the permission bits. 0640 has to survive the save,
  // even if the target was replaced by a new file.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(readFileBytes(target), encodedAs(picture, "png"));

  const std::string fifo = folder.path("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_LT(picture.save(fifo), 0);
  EXPECT_NE(picture.errorString().find("not a regular file"), std::string::npos) << picture.errorString();
  // Still being a FIFO shows that the refused save did not put a regular file in its place.
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  std::vector<std::string> names;  // FIFOs included, which the folder's own listing leaves out
  for (const auto& entry : std::filesystem::directory_iterator(folder.folder()))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo.png", "link.png", "target.png"})) << "no temporary file is left";
}

// A signal that ends the process lands on whichever thread does not block
// it, so it may be handled while another thread is making a temporary file:
// that file must still go with the others.
void unlinkTemporariesAndLeave(int) {
  unlinkLiveTemporaryFiles();
  _exit(0);
}

TEST(PictureSave, ASignalOnAnyThreadTakesEveryTemporaryFileAlong) {
  TempFolder folder;
  // The parent waits 1 ms longer in each round, from 0 to 19 ms, so the signal lands at different
  // points of the threads' work.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      // The handler is installed before any thread exists, so no temporary file can be made while
      // SIGTERM would still simply kill the process.
      std::signal(SIGTERM, unlinkTemporariesAndLeave);
      ::close(ready[0]);
      std::vector<std::thread> makers;
      for (int t = 0; t < 4; ++t)
        makers.emplace_back([&folder, t] {
          for (unsigned n = 0;; ++n) {
            // The thread number and a running count keep names unique, so a failing create means a
            // real error and not a clash with another thread.
            const std::string name = folder.path("t" + std::to_string(t) + "." + std::to_string(n) + ".tmp");
            int error = 0;
            const int fd = createLiveTemporaryFile(name, error);
            if (fd < 0) _exit(2);
            ::close(fd);
            ::unlink(name.c_str());
            // Called only after the file is unlinked, so a signal between these two steps finds
            // nothing left on disk.
            removeLiveTemporaryFile(name);
          }
        });
      // Ready once the handler is in place and the threads are making files.
      ::usleep(2000);
      if (::write(ready[1], "r", 1) != 1) _exit(3);
      // The main thread stays here and the makers loop without end, so the handler is the only way
      // out with status 0. They are not joined, as _exit ends them with the process.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child is ready. The parent has closed its own writing end, so if the child
    // dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(1000 * round);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 2 means a temporary file could not be made and 3 that the ready byte could not be
    // written. Death by the signal itself is not a normal exit and fails too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Listed only after the child has ended, so no thread can still be adding files. The folder
    // serves all rounds, and a leftover stops being hidden in the round that caused it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.folder()))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
