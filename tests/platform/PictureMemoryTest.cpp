// A picture in memory: creation, the row layout, pixel rows and colour
// table as blocks, drawing, and value semantics.

#include "PictureTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Width 5 makes the padding to an even row length visible: 15 bytes at 24 bits become 16, 5 at 8
// bits become 6, and the single byte at 1 bit becomes 2. The depths above 8 bits have no table at
// all.
TEST(PictureCreate, EveryDepthGivesZeroedRowsAndAGreyRamp) {
  struct Case {
    int bitsPerPixel;
    long rowBytes;  // for width 5
    int tableSize;
    // Ramp entry i is i * 255 / (tableSize - 1), so entry 1 of 16 is 17 and entry 128 of 256 is
    // 128. The true-colour cases leave these at 0 and never read them.
    int rampIndex, rampGrey;  // one entry of the grey ramp
  };
  const Case cases[] = {
      {1, 2, 2, 1, 255},   {4, 4, 16, 1, 17}, {8, 6, 256, 128, 128},
      {16, 10, 0, 0, 0},   {24, 16, 0, 0, 0}, {32, 20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitsPerPixel);
    Picture picture;
    ASSERT_TRUE(picture.create(5, 3, c.bitsPerPixel)) << picture.errorString();
    EXPECT_TRUE(picture.hasBitmap());
    EXPECT_EQ(picture.width(), 5);
    EXPECT_EQ(picture.height(), 3);
    EXPECT_EQ(picture.bitsPerPixel(), c.bitsPerPixel);
    EXPECT_EQ(picture.bytesPerRow(), c.rowBytes);
    EXPECT_EQ(picture.bitmapBitsSize(), 3 * c.rowBytes);
    EXPECT_EQ(bitsOf(picture), std::vector<uint8_t>(size_t(3 * c.rowBytes), 0));
    const std::vector<PaletteEntry> table = tableOf(picture);
    ASSERT_EQ(int(table.size()), c.tableSize);
    // Must come before front() and back(), which are undefined on an empty vector.
    if (c.tableSize == 0) continue;
    const uint8_t grey = uint8_t(c.rampGrey);
    EXPECT_EQ(table.front(), (PaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(table.back(), (PaletteEntry{255, 255, 255, 0}));
    EXPECT_EQ(table[size_t(c.rampIndex)], (PaletteEntry{grey, grey, grey, 0}));
  }
}

TEST(PictureCreate, RefusesOtherDepthsAndSizesAndEmptiesThePicture) {
  struct Case {
    int width, height, bitsPerPixel;
  };
  // The last case is 32768 x 8193 pixels; 32768 x 8192 is 2^28, so the excess is a single row.
  const Case cases[] = {
      {4, 4, 0}, {4, 4, 2}, {4, 4, 64}, {0, 4, 8}, {4, 0, 8}, {-4, 4, 8},
      {1 << 15, (1 << 13) + 1, 8},  // one row more than the pixel limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bitsPerPixel);
    Picture picture;
    // Each case starts from a live picture, so a refused create() has to drop the old content as
    // well as return false.
    ASSERT_TRUE(picture.create(2, 2, 24));
    EXPECT_FALSE(picture.create(c.width, c.height, c.bitsPerPixel));
    EXPECT_FALSE(picture.hasBitmap());
    EXPECT_EQ(picture.bitmapBitsSize(), 0);
    EXPECT_EQ(picture.width(), 0);
    EXPECT_FALSE(picture.errorString().empty());
  }
}

// Rows written by hand in the documented layout must show the intended
// colours: this pins the packing order, the byte order of each depth, the
// even-length row padding and the drawing position together.
TEST(PictureLayout, HandWrittenRowsDrawAsTheirColours) {
  struct Case {
    int bitsPerPixel;
    int width;
    long rowBytes;
    std::vector<uint8_t> secondRow;
    std::vector<QRgb> expected;
    // Leaving the first row zero shows that the first row in memory is drawn at the top. At 1 bit,
    // zero selects entry 0, which the test sets to red, so that case overrides the black default.
    QRgb zeroBytes = qRgb(0, 0, 0);  // the first row is left all zero
  };
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);
  const auto grey = [](int g) { return qRgb(g, g, g); };
  // The leftmost pixel sits in the highest bits: 0xA0 is 1010 0000, giving indices 1, 0, 1, and
  // 0x12 gives 1 then 2, greys 17 and 34. At 16 bits the bytes 00 7C read as 0x7C00, all five red
  // bits set.
  const Case cases[] = {
      // 1 bit: table entry 0 red, 1 blue (set below); indices 1, 0, 1.
      {1, 3, 2, {0xA0, 0x00}, {blue, red, blue}, red},
      // 4 bits, width 5: 2.5 pixel bytes padded to 4; grey ramp of 16.
      {4, 5, 4, {0x12, 0x34, 0x50, 0x00}, {grey(17), grey(34), grey(51), grey(68), grey(85)}},
      // 8 bits, width 3: padded to 4 bytes; grey ramp of 256.
      {8, 3, 4, {7, 0, 255, 0}, {grey(7), grey(0), grey(255)}},
      // 16 bits little-endian: red in bits 10-14, green 5-9, blue 0-4.
      {16, 3, 6, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}, {red, green, blue}},
      // 24 bits: blue, green, red; 9 bytes padded to 10.
      {24, 3, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {qRgb(3, 2, 1), qRgb(6, 5, 4), qRgb(9, 8, 7)}},
      // 32 bits: the fourth byte does not make the picture see-through.
      {32, 2, 8, {10, 20, 30, 0, 40, 50, 60, 128}, {qRgb(30, 20, 10), qRgb(60, 50, 40)}},
  };
  const QRgb background = qRgb(0x12, 0x34, 0x56);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitsPerPixel);
    Picture picture;
    ASSERT_TRUE(picture.create(c.width, 2, c.bitsPerPixel));
    ASSERT_EQ(picture.bytesPerRow(), c.rowBytes);
    std::vector<uint8_t> bits(size_t(2 * c.rowBytes), 0);
    std::copy(c.secondRow.begin(), c.secondRow.end(), bits.begin() + c.rowBytes);
    writeBits(picture, bits);
    if (c.bitsPerPixel == 1) {
      // The members run blue, green, red, reserved, so {0, 0, 255, 0} is red.
      const PaletteEntry redThenBlue[] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
      ASSERT_EQ(picture.setColorTable(0, 2, redThenBlue), 2);
    }

    // Drawn at (1, 1), the picture leaves one free column on the left, two on the right and one
    // free row above and below, where stray drawing would show.
    QImage target(c.width + 3, 4, QImage::Format_RGB32);
    target.fill(background);
    {
      // The painter lives in its own scope so that it has finished with the image before the
      // pixels are read.
      QPainter painter(&target);
      picture.draw(painter, 1, 1);
    }
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(target.pixel(1 + x, 1), c.zeroBytes) << "first row, pixel " << x;
      EXPECT_EQ(target.pixel(1 + x, 2), c.expected[size_t(x)]) << "second row, pixel " << x;
    }
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(target.pixel(0, y), background) << "left of the picture, row " << y;
      EXPECT_EQ(target.pixel(c.width + 1, y), background) << "right of the picture, row " << y;
    }
    EXPECT_EQ(target.pixel(1, 0), background);
    EXPECT_EQ(target.pixel(1, 3), background);
  }
}

TEST(PictureBits, CopiesAsManyBytesAsAskedUpToTheTotal) {
  Picture picture;
  ASSERT_TRUE(picture.create(3, 2, 8));  // rows of 4 bytes, 8 in all
  // A count of 0 asks for the total size and needs no buffer; bitsOf() sizes its vector this way.
  ASSERT_EQ(picture.getBitmapBits(0, nullptr), 8);

  const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Blocks count raw bytes, padding included: byte 3 belongs to the first row but to no pixel. The
  // five bytes after the three copied keep the zeros from create().
  EXPECT_EQ(picture.setBitmapBits(3, source.data()), 3);
  EXPECT_EQ(bitsOf(picture), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(picture.setBitmapBits(long(source.size()), source.data()), 8);
  // A negative count copies nothing; the next read still finds the eight bytes written before.
  EXPECT_EQ(picture.setBitmapBits(-1, source.data()), 0);

  // The 0xEE filler survives wherever the call does not write, so a copy past the requested or
  // available bytes shows.
  std::vector<uint8_t> out(10, 0xEE);
  EXPECT_EQ(picture.getBitmapBits(5, out.data()), 5);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(picture.getBitmapBits(long(out.size()), out.data()), 8);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}));
}

TEST(PictureBits, CopiesRowsThePictureHasFromARowItHas) {
  Picture picture;
  ASSERT_TRUE(picture.create(3, 3, 8));  // rows of 4 bytes
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(picture.setBitmapBits(long(source.size()), source.data()), 12);

  // Only rows 1 and 2 follow a start at row 1, so asking for 5 copies 2. The count 2147483647 from
  // row 2 must give 1, which adding start and count in an int would overflow. A start outside the
  // picture or a negative count copies 0 and leaves the buffer alone.
  struct Case {
    int first, count, copied;
    std::vector<uint8_t> out;
  };
  const uint8_t E = 0xEE;
  for (const Case& c : {Case{1, 1, 1, {5, 6, 7, 8, E, E, E, E}}, Case{1, 5, 2, {5, 6, 7, 8, 9, 10, 11, 12}},
                        Case{2, 2147483647, 1, {9, 10, 11, 12, E, E, E, E}}, Case{3, 1, 0, {E, E, E, E, E, E, E, E}},
                        Case{-1, 2, 0, {E, E, E, E, E, E, E, E}}, Case{0, -1, 0, {E, E, E, E, E, E, E, E}}}) {
    std::vector<uint8_t> out(8, E);
    EXPECT_EQ(picture.getBitmapRows(c.first, c.count, out.data()), c.copied) << c.first << " " << c.count;
    EXPECT_EQ(out, c.out) << c.first << " " << c.count;
  }
}

TEST(PictureColourTable, CopiesOnlyEntriesInsideTheTable) {
  Picture picture;
  ASSERT_TRUE(picture.create(2, 2, 4));
  const PaletteEntry colours[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  // A 4-bit table ends at entry 15, so of four colours from entry 14 only two fit. A start of -1
  // is refused outright; it is not clipped to begin at entry 0.
  EXPECT_EQ(picture.setColorTable(14, 4, colours), 2);
  EXPECT_EQ(picture.setColorTable(16, 1, colours), 0);
  EXPECT_EQ(picture.setColorTable(-1, 2, colours), 0);

  const std::vector<PaletteEntry> table = tableOf(picture);
  EXPECT_EQ(table[13], (PaletteEntry{221, 221, 221, 0}));  // untouched ramp
  EXPECT_EQ(table[14], colours[0]);
  EXPECT_EQ(table[15], colours[1]);

  PaletteEntry out[3] = {};
  EXPECT_EQ(picture.getColorTable(15, 3, out), 1);
  EXPECT_EQ(out[0], colours[1]);
  EXPECT_EQ(out[1], PaletteEntry{});

  // Creating again at 24 bits drops the 16 entries, so reads and writes both report 0.
  ASSERT_TRUE(picture.create(2, 2, 24));
  EXPECT_EQ(picture.colorTableSize(), 0);
  EXPECT_EQ(picture.getColorTable(0, 1, out), 0);
  EXPECT_EQ(picture.setColorTable(0, 1, colours), 0);
}

TEST(PictureEmpty, HasNothingToGiveDrawOrSave) {
  Picture picture;
  EXPECT_FALSE(picture.hasBitmap());
  EXPECT_EQ(picture.bitsPerPixel(), 0);
  EXPECT_EQ(picture.bytesPerRow(), 0);
  EXPECT_EQ(picture.getBitmapBits(0, nullptr), 0);
  uint8_t byte = 0x5A;
  EXPECT_EQ(picture.setBitmapBits(1, &byte), 0);
  EXPECT_EQ(picture.colorTableSize(), 0);

  QImage target(2, 2, QImage::Format_RGB32);
  target.fill(qRgb(9, 9, 9));
  {
    QPainter painter(&target);
    picture.draw(painter, 0, 0);
  }
  EXPECT_EQ(target.pixel(0, 0), qRgb(9, 9, 9));

  TempFolder folder;
  // Saving an empty picture reports failure with a negative result and must leave no file behind,
  // not even an empty one.
  EXPECT_LT(picture.save(folder.path("empty.png")), 0);
  EXPECT_TRUE(folder.entries().empty());

  // destroy() has to bring a filled picture back to the same state as a newly constructed one,
  // colour table included.
  ASSERT_TRUE(picture.create(2, 2, 8));
  picture.destroy();
  EXPECT_FALSE(picture.hasBitmap());
  EXPECT_EQ(picture.colorTableSize(), 0);
}

TEST(PictureValue, CopiesAreDeepAndMovesCarryTheContent) {
  // Eight bits is used because such a picture owns both pixel rows and a table, so sharing of
  // either would show.
  const Picture original = patternPicture(8, Pattern::Busy);
  const std::vector<uint8_t> originalBits = bitsOf(original);
  const std::vector<PaletteEntry> originalTable = tableOf(original);

  Picture copy(original);
  std::vector<uint8_t> changed = originalBits;
  // The XOR guarantees a different byte whatever value the pattern put there.
  changed[0] ^= 0xFF;
  writeBits(copy, changed);
  // Entry 5 of the colourful table is blue 5, green 250, red 66, so black is a real change.
  const PaletteEntry black{};
  copy.setColorTable(5, 1, &black);
  EXPECT_EQ(bitsOf(original), originalBits);
  EXPECT_EQ(tableOf(original), originalTable);
  EXPECT_EQ(bitsOf(copy), changed);

  Picture assigned;
  // The target already holds a picture of another size and depth, which the assignment must
  // replace completely.
  ASSERT_TRUE(assigned.create(1, 1, 24));
  assigned = original;
  writeBits(assigned, changed);
  EXPECT_EQ(bitsOf(original), originalBits);
  EXPECT_EQ(assigned.bitsPerPixel(), 8);

  Picture moved(std::move(copy));
  EXPECT_EQ(bitsOf(moved), changed);
  Picture moveAssigned;
  moveAssigned = std::move(moved);
  EXPECT_EQ(bitsOf(moveAssigned), changed);
  // The black entry was set on the copy, so finding it here shows that the table went through both
  // moves along with the bits.
  EXPECT_EQ(tableOf(moveAssigned)[5], black);

  // A moved-from picture is empty and can take a new value.
  EXPECT_FALSE(moved.hasBitmap());
  EXPECT_TRUE(moved.create(2, 2, 4));
  EXPECT_EQ(moved.colorTableSize(), 16);
}

}  // namespace
