#include <gtest/gtest.h>

#include <filesystem>

#include "Finder.h"

namespace fs = std::filesystem;

namespace {

bool contains(const Face& face, int x, int y) {
  return face.x <= x && x < face.x + face.width && face.y <= y && y < face.y + face.height;
}

// A real photo from disk through the shipped first finder and back to disk.
TEST(EndToEnd, PhotoIsLoadedSearchedMarkedAndSaved) {
  HaarDABFinder finder(VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml");
  ASSERT_TRUE(finder.canRun()) << finder.loadError();

  Picture photo;
  ASSERT_EQ(photo.load(VISTAMORRA_FIXTURES "/face-160.jpg"), 0) << photo.errorString();
  ASSERT_EQ(photo.bitsPerPixel(), 24);
  std::vector<Face> faces;
  ASSERT_TRUE(finder.detect(photo, faces)) << finder.lastError();
  ASSERT_GE(faces.size(), 1u);
  const Face face = faces[0];
  ASSERT_EQ(finder.find(photo), static_cast<int>(faces.size()));
  EXPECT_TRUE(contains(face, 82, 64)) << face.x << "," << face.y << " " << face.width << "x" << face.height;

  const fs::path saved = fs::temp_directory_path() / ("vistamorra-e2e-" + std::to_string(getpid()) + ".png");
  ASSERT_EQ(photo.save(saved.string()), 0) << photo.errorString();
  Picture reloaded;
  ASSERT_EQ(reloaded.load(saved.string()), 0);
  fs::remove(saved);
  std::vector<unsigned char> rows(reloaded.getBitmapBits(0, nullptr));
  reloaded.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  const long corner = face.y * reloaded.bytesPerRow() + face.x * 3;
  EXPECT_EQ(rows[corner] + rows[corner + 1] + rows[corner + 2], 0) << "the frame's corner is black";
}

}  // namespace
