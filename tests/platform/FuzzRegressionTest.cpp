#include <gtest/gtest.h>

#include <filesystem>

#include "vistamorra/picture/Picture.h"

namespace {

// Files the fuzzers once choked on: each now either loads into a picture
// whose rows hold together or is refused with a reason and no picture.
TEST(FuzzRegression, FilesThatOnceFailedNowLoadCleanlyOrAreRefused) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VISTAMORRA_REGRESSIONS)) {
    Picture picture;
    if (picture.load(entry.path().string()) < 0) {
      EXPECT_FALSE(picture.hasBitmap()) << entry.path();
      EXPECT_FALSE(picture.errorString().empty()) << entry.path();
    } else {
      EXPECT_EQ(picture.getBitmapBits(0, nullptr), picture.bytesPerRow() * picture.height()) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(FuzzRegression, PngChunkLongerThanTheFileIsTruncation) {
  Picture picture;
  EXPECT_LT(picture.load(VISTAMORRA_REGRESSIONS "/png-chunk-claims-2gib.png"), 0);
  EXPECT_NE(picture.errorString().find("is truncated"), std::string::npos) << picture.errorString();
}

}  // namespace
