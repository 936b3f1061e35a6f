#include <gtest/gtest.h>

#include <algorithm>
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
