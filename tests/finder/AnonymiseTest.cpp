#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "vistamorra/finder/Anonymise.h"
#include "vistamorra/finder/Finder.h"

namespace {

std::vector<unsigned char> rowsOf(const Picture& picture) {
  std::vector<unsigned char> bytes(static_cast<size_t>(picture.getBitmapBits(0, nullptr)));
  picture.getBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  return bytes;
}

// A picture of random bytes; at 8 bits with a random colour table, so that
// the nearest entry is really searched for.
Picture noisePicture(int width, int height, int bpp, unsigned seed) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, bpp));
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes = rowsOf(picture);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  picture.setBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  if (bpp == 8) {
    std::vector<PaletteEntry> table(256);
    for (PaletteEntry& e : table) e = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                       static_cast<uint8_t>(random()), 0};
    picture.setColorTable(0, 256, table.data());
  }
  return picture;
}

bool inside(const Face& box, int column, int row) {
  return column >= box.x && column < box.x + box.width && row >= box.y && row < box.y + box.height;
}

// The pixels are left as they were outside the boxes.
void expectUntouchedOutside(const Picture& before, const Picture& after, const std::vector<Face>& boxes) {
  const std::vector<unsigned char> a = rowsOf(before), b = rowsOf(after);
  const int bytes = before.bitsPerPixel() / 8;
  long changedOutside = 0;
  for (int r = 0; r < before.height(); ++r)
    for (int c = 0; c < before.width(); ++c) {
      if (std::any_of(boxes.begin(), boxes.end(), [&](const Face& box) { return inside(box, c, r); })) continue;
      const size_t at = static_cast<size_t>(r) * before.bytesPerRow() + static_cast<size_t>(c) * bytes;
      changedOutside += !std::equal(&a[at], &a[at] + bytes, &b[at]);
    }
  EXPECT_EQ(changedOutside, 0);
}

const int kDepths[] = {8, 16, 24, 32};

TEST(GrownFaceBox, GrowsByAFifthOnEachSideAndStaysInThePicture) {
  struct Case {
    Face face;
    Face grown;
  } cases[] = {
      {{30, 20, 40, 40}, {22, 12, 56, 56}},
      {{0, 0, 20, 20}, {0, 0, 24, 24}},       // clipped at the top-left
      {{90, 80, 20, 20}, {86, 76, 14, 14}},   // clipped at the bottom-right
      {{200, 200, 10, 10}, {0, 0, 0, 0}},     // wholly outside
      {{10, 10, 0, 5}, {0, 0, 0, 0}},         // empty
  };
  for (const Case& c : cases) {
    const Face g = grownFaceBox(c.face, 100, 90);
    EXPECT_EQ(std::vector<int>({g.x, g.y, g.width, g.height}),
              std::vector<int>({c.grown.x, c.grown.y, c.grown.width, c.grown.height}))
        << c.face.x << "," << c.face.y;
  }
}

// Every block of the grown box holds one colour; nothing outside changes.
TEST(PixelateFaces, LeavesOneColourPerBlockAtEveryDepth) {
  const std::vector<Face> faces = {{30, 20, 40, 40}, {0, 0, 12, 12}};
  for (int bpp : kDepths) {
    SCOPED_TRACE(bpp);
    const Picture original = noisePicture(100, 90, bpp, 7);
    Picture picture = original;
    ASSERT_TRUE(pixelateFaces(picture, faces));
    const std::vector<unsigned char> bytes = rowsOf(picture);
    const int B = bpp / 8;
    std::vector<Face> boxes;
    for (const Face& face : faces) {
      const Face box = grownFaceBox(face, 100, 90);
      boxes.push_back(box);
      const int block = anonymiseBlockSize(box.width);
      long differing = 0;
      for (int r = 0; r < box.height; ++r)
        for (int c = 0; c < box.width; ++c) {
          const auto pixel = [&](int column, int row) {
            return &bytes[static_cast<size_t>(box.y + row) * picture.bytesPerRow() + static_cast<size_t>(box.x + column) * B];
          };
          const unsigned char* corner = pixel(c / block * block, r / block * block);
          differing += !std::equal(corner, corner + B, pixel(c, r));
        }
      EXPECT_EQ(differing, 0) << "pixels unlike their block";
    }
    expectUntouchedOutside(original, picture, boxes);
  }
}

// Blurring pixelates first: two pictures whose blocks have the same mean
// colours blur to the very same pixels, so no detail within a block survives.
TEST(BlurFaces, KeepsNothingButTheBlockMeansAndTouchesNothingOutside) {
  const std::vector<Face> faces = {{30, 20, 40, 40}};
  const Face box = grownFaceBox(faces[0], 100, 90);
  const int block = anonymiseBlockSize(box.width);
  for (int bpp : kDepths) {
    SCOPED_TRACE(bpp);
    const Picture original = noisePicture(100, 90, bpp, 11);
    // The same pixels mirrored within each block.
    Picture mirrored = original;
    {
      std::vector<unsigned char> a = rowsOf(original), m = a;
      const int B = bpp / 8;
      const long rowSize = original.bytesPerRow();
      for (int r = 0; r < box.height; ++r)
        for (int c = 0; c < box.width; ++c) {
          const int top = r / block * block, left = c / block * block;
          const int bottom = std::min(box.height, top + block), right = std::min(box.width, left + block);
          const int mr = top + bottom - 1 - r, mc = left + right - 1 - c;
          std::copy_n(&a[(box.y + mr) * rowSize + (box.x + mc) * B], B, &m[(box.y + r) * rowSize + (box.x + c) * B]);
        }
      mirrored.setBitmapBits(static_cast<long>(m.size()), m.data());
    }
    ASSERT_NE(rowsOf(original), rowsOf(mirrored));

    Picture blurred = original, blurredMirror = mirrored, pixelated = original;
    ASSERT_TRUE(blurFaces(blurred, faces));
    ASSERT_TRUE(blurFaces(blurredMirror, faces));
    ASSERT_TRUE(pixelateFaces(pixelated, faces));
    EXPECT_EQ(rowsOf(blurred), rowsOf(blurredMirror));
    EXPECT_NE(rowsOf(blurred), rowsOf(pixelated)) << "the blocks are smoothed";
    expectUntouchedOutside(original, blurred, {box});
  }
}

// A face at a tilt: the pixels that change all lie inside its turned square
// grown by the margin, at every depth and both ways of anonymising, and the
// middle of the face does change.
TEST(Anonymise, AFaceAtATiltChangesNothingOutsideItsGrownTurnedSquare) {
  Face face;
  face.centreX = 52.5;
  face.centreY = 45;
  face.turnedWidth = face.turnedHeight = 36;
  face.angle = 25;
  face.x = 27;
  face.y = 20;
  face.width = face.height = 51;
  const Face box = grownFaceBox(face, 100, 90);
  for (int bpp : kDepths)
    for (bool blur : {false, true}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, " << (blur ? "blur" : "pixelate"));
      const Picture original = noisePicture(100, 90, bpp, 5);
      Picture changed = original;
      ASSERT_TRUE(blur ? blurFaces(changed, {face}) : pixelateFaces(changed, {face}));
      const std::vector<unsigned char> a = rowsOf(original), b = rowsOf(changed);
      const int bytes = bpp / 8;
      long outside = 0, outsideButInBox = 0, changedInside = 0;
      for (int r = 0; r < 90; ++r)
        for (int c = 0; c < 100; ++c) {
          const size_t at = static_cast<size_t>(r) * original.bytesPerRow() + static_cast<size_t>(c) * bytes;
          const bool same = std::equal(&a[at], &a[at] + bytes, &b[at]);
          if (insideGrownFace(face, c + 0.5, r + 0.5)) {
            changedInside += !same;
            continue;
          }
          outsideButInBox += inside(box, c, r);
          outside += !same;
        }
      EXPECT_EQ(outside, 0);
      EXPECT_GT(outsideButInBox, 500) << "the upright box holds pixels beside the turned square";
      EXPECT_GT(changedInside, 1000);
    }
}

TEST(Anonymise, RefusesPicturesBelowEightBits) {
  for (int bpp : {1, 4}) {
    const Picture original = [&] {
      Picture p;
      EXPECT_TRUE(p.create(40, 40, bpp));
      return p;
    }();
    Picture picture = original;
    EXPECT_FALSE(pixelateFaces(picture, {{5, 5, 20, 20}}));
    EXPECT_FALSE(blurFaces(picture, {{5, 5, 20, 20}}));
    EXPECT_EQ(rowsOf(picture), rowsOf(original));
  }
  Picture empty;
  EXPECT_FALSE(pixelateFaces(empty, {{5, 5, 20, 20}}));
}

// An upright face (angle 0, with or without a turned square) is cropped as
// its box clipped to the picture, byte for byte, with the colour table.
TEST(CropFace, AnUprightFaceIsItsClippedBoxByteForByte) {
  Face uprightWithSquare{30, 20, 40, 40};
  uprightWithSquare.centreX = 50;
  uprightWithSquare.centreY = 40;
  uprightWithSquare.turnedWidth = uprightWithSquare.turnedHeight = 40;
  const Face faces[] = {{30, 20, 40, 40}, {-5, 70, 20, 30}, uprightWithSquare};
  for (int bpp : kDepths)
    for (const Face& face : faces) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, face at " << face.x << "," << face.y);
      const Picture picture = noisePicture(100, 90, bpp, 3);
      const Picture crop = cropFace(picture, face);
      const int left = std::max(0, face.x), top = std::max(0, face.y);
      const int width = std::min(100, face.x + face.width) - left, height = std::min(90, face.y + face.height) - top;
      ASSERT_EQ(crop.width(), width);
      ASSERT_EQ(crop.height(), height);
      ASSERT_EQ(crop.bitsPerPixel(), bpp);
      const std::vector<unsigned char> a = rowsOf(picture), b = rowsOf(crop);
      const int B = bpp / 8;
      for (int r = 0; r < height; ++r) {
        const unsigned char* from = &a[static_cast<size_t>(top + r) * picture.bytesPerRow() + static_cast<size_t>(left) * B];
        EXPECT_TRUE(std::equal(from, from + width * B, &b[static_cast<size_t>(r) * crop.bytesPerRow()])) << "row " << r;
      }
      if (bpp == 8) {
        std::vector<PaletteEntry> tableA(256), tableB(256);
        picture.getColorTable(0, 256, tableA.data());
        crop.getColorTable(0, 256, tableB.data());
        EXPECT_TRUE(std::equal(tableA.begin(), tableA.end(), tableB.begin(), [](const PaletteEntry& x, const PaletteEntry& y) {
          return x.blue == y.blue && x.green == y.green && x.red == y.red;
        }));
      }
    }
}

// A grey picture of `bpp` bits (8: a grey colour table, byte = grey) whose
// grey at each pixel centre the pattern gives.
template <typename Pattern>
Picture greyPicture(int width, int height, int bpp, Pattern greyAt) {
  Picture picture;
  EXPECT_TRUE(picture.create(width, height, bpp));
  std::vector<unsigned char> bytes = rowsOf(picture);
  const int B = bpp / 8;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      std::fill_n(&bytes[static_cast<size_t>(r) * picture.bytesPerRow() + static_cast<size_t>(c) * B], B,
                  greyAt(c + 0.5, r + 0.5));
  picture.setBitmapBits(static_cast<long>(bytes.size()), bytes.data());
  if (bpp == 8) {
    std::vector<PaletteEntry> table(256);
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    picture.setColorTable(0, 256, table.data());
  }
  return picture;
}

// The grey of crop pixel (c, r): its first byte, which at 8 bits indexes the
// grey table.
int greyOf(const std::vector<unsigned char>& bytes, const Picture& crop, int c, int r) {
  return bytes[static_cast<size_t>(r) * crop.bytesPerRow() + static_cast<size_t>(c) * (crop.bitsPerPixel() / 8)];
}

// A 40-pixel square turned counter-clockwise (as seen) by the angle holds a
// bright bar along its top and a bright block in its bottom-left corner, dark
// elsewhere, on a mid-grey picture. Its crop shows the pattern standing
// upright: bar on top, block bottom left, dark bottom right, so neither a
// turn the wrong way, upside down, nor a mirror image passes.
TEST(CropFace, AFaceAtATiltStandsUprightInItsCrop) {
  struct Case {
    double angle;
    int bpp;
  } cases[] = {{30, 24}, {-30, 24}, {30, 8}, {-30, 32}};
  const double cx = 60.5, cy = 55.5, side = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.angle << " degrees, " << k.bpp << " bits");
    const double a = k.angle * 3.14159265358979323846 / 180;
    // The face's right and down as the picture is seen (y grows downwards).
    const double rightX = std::cos(a), rightY = -std::sin(a), downX = std::sin(a), downY = std::cos(a);
    const auto patternAt = [&](double x, double y) -> unsigned char {
      const double along = (x - cx) * rightX + (y - cy) * rightY, down = (x - cx) * downX + (y - cy) * downY;
      if (std::fabs(along) > side / 2 || std::fabs(down) > side / 2) return 128;
      const bool bar = down <= -10, block = along <= -10 && down >= 10;
      return bar || block ? 255 : 0;
    };
    const Picture picture = greyPicture(120, 110, k.bpp, patternAt);
    Face face{27, 22, 67, 67};
    face.angle = k.angle;
    face.centreX = cx;
    face.centreY = cy;
    face.turnedWidth = face.turnedHeight = side;

    const Picture crop = cropFace(picture, face);
    ASSERT_EQ(crop.width(), 40);
    ASSERT_EQ(crop.height(), 40);
    ASSERT_EQ(crop.bitsPerPixel(), k.bpp);
    const std::vector<unsigned char> bytes = rowsOf(crop);
    // Rows and columns a pixel and a half clear of every edge of the pattern.
    const auto expectGrey = [&](int top, int bottom, int left, int right, bool bright, const char* what) {
      long wrong = 0;
      for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
          const int grey = greyOf(bytes, crop, c, r);
          wrong += bright ? grey < 250 : grey > 5;
        }
      EXPECT_EQ(wrong, 0) << what;
    };
    expectGrey(1, 7, 2, 37, true, "the bar on top");
    expectGrey(12, 28, 2, 37, false, "the dark middle");
    expectGrey(31, 37, 1, 7, true, "the block bottom left");
    expectGrey(31, 37, 12, 37, false, "the dark bottom right");
    if (k.bpp == 8) {
      EXPECT_EQ(crop.colorTableSize(), picture.colorTableSize());
    }
  }
}

// A turned square reaching past the picture's edge is cropped whole, at
// its rounded size; the points beyond the picture take the edge pixels.
TEST(CropFace, PointsBeyondThePictureTakeTheNearestEdgePixel) {
  const Picture picture = greyPicture(30, 30, 24, [](double x, double) -> unsigned char { return x < 1 ? 250 : 0; });
  Face face{0, 2, 14, 26};
  face.angle = 30;
  face.centreX = 0;
  face.centreY = 15;
  face.turnedWidth = 20.4;
  face.turnedHeight = 19.6;
  const Picture crop = cropFace(picture, face);
  ASSERT_EQ(crop.width(), 20);
  ASSERT_EQ(crop.height(), 20);
  const std::vector<unsigned char> bytes = rowsOf(crop);
  for (int r = 0; r < 20; ++r) {
    EXPECT_EQ(greyOf(bytes, crop, 0, r), 250) << "left of the picture, row " << r;
    EXPECT_EQ(greyOf(bytes, crop, 19, r), 0) << "inside the picture, row " << r;
  }
}

std::vector<Face> facesIn(HaarDABFinder& finder, const Picture& picture) {
  std::vector<Face> faces;
  EXPECT_TRUE(finder.detect(picture, faces)) << finder.lastError();
  return faces;
}

// On a real portrait the shipped finder no longer finds the face it found,
// and a row across the face holds at most eight colours.
TEST(Anonymise, TheShippedFinderNoLongerFindsTheFace) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  ASSERT_TRUE(finder.canRun()) << finder.loadError();
  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0) << photo.errorString();
  const std::vector<Face> faces = facesIn(finder, photo);
  ASSERT_GE(faces.size(), 1u);

  Picture pixelated = photo, blurred = photo;
  ASSERT_TRUE(pixelateFaces(pixelated, faces));
  ASSERT_TRUE(blurFaces(blurred, faces));
  EXPECT_EQ(facesIn(finder, pixelated).size(), 0u);
  EXPECT_EQ(facesIn(finder, blurred).size(), 0u);

  const Face box = grownFaceBox(faces[0], photo.width(), photo.height());
  const std::vector<unsigned char> bytes = rowsOf(pixelated);
  const unsigned char* row = &bytes[static_cast<size_t>(box.y + box.height / 2) * pixelated.bytesPerRow()];
  int runs = 0;
  for (int c = box.x; c < box.x + box.width; ++c)
    runs += c == box.x || !std::equal(row + 3 * c, row + 3 * c + 3, row + 3 * (c - 1));
  EXPECT_LE(runs, kAnonymiseBlocksAcross);
  EXPECT_GE(runs, 2) << "the face is pixelated, not painted over";
}

}  // namespace
