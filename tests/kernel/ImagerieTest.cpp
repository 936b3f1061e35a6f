/*
 * Checks the tables a grey image builds from a raster: equalised pixels, their running sums and
 * squares, and the deviation. Rasters carry one border row and column before the picture, so
 * pixels count from 1 and index 0 is the border. Small pictures have results worked out by hand, a
 * random one is summed again pixel by pixel, and builds on several threads are compared with the
 * one-thread build. The last tests swap in a recording assertion handler to see what is reported.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KernelFixtures.h"

using fixtures::greyImage;

namespace {

// Both vectors run row by row without the border, so pixel (x + 1, y + 1) of the image is entry y
// * width + x.
struct EqualisationCase {
  const char* name;
  int width, height;
  std::vector<int> pixels;
  std::vector<int> expected;
};

// gtest finds this overload through the argument's namespace and prints the name, not the struct's
// bytes, when a case fails.
void PrintTo(const EqualisationCase& c, std::ostream* os) { *os << c.name; }

class Equalisation : public ::testing::TestWithParam<EqualisationCase> {};

TEST_P(Equalisation, MapsGreyLevelsThroughTheCumulativeHistogram) {
  const EqualisationCase& c = GetParam();
  auto image = greyImage(c.width, c.height, c.pixels);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      EXPECT_EQ(image->getPixel(x + 1, y + 1), static_cast<uint32_t>(c.expected[y * c.width + x]))
          << "pixel " << x << "," << y;
}

// The lambda turns the name field into the test's name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Equalisation,
    ::testing::Values(
        EqualisationCase{"constant", 3, 2, {7, 7, 7, 7, 7, 7}, {255, 255, 255, 255, 255, 255}},
        EqualisationCase{"single", 1, 1, {0}, {255}},
        EqualisationCase{"two_levels_one_each", 2, 1, {10, 200}, {128, 255}},
        // a on 3 of 4 pixels: 3/4 * 255 + 0.5 = 191.75, truncated.
        EqualisationCase{"two_levels_three_to_one", 2, 2, {5, 5, 5, 9}, {191, 191, 191, 255}}),
    [](const auto& info) { return info.param.name; });

// Equal pixels have zero variance; the deviation is then held at 1, so that its inverse stays
// finite.
TEST(GreyImagerie, ConstantPictureHasUnitDeviation) {
  auto image = greyImage(4, 3, std::vector<int>(12, 100));
  EXPECT_EQ(image->stdDev, 1.0);
  EXPECT_EQ(image->invStdDev, 1.0);
}

TEST(GreyImagerie, OnePixelTables) {
  auto image = greyImage(1, 1, {42});
  // The size counts the border: (1 + 1) x (1 + 1) = 4 entries. The lone pixel equalises to 255
  // whatever its value, and 255 x 255 = 65025.
  EXPECT_EQ(image->getSize(), 4);
  EXPECT_EQ(image->getIntegral(1, 1), 255u);
  EXPECT_EQ(image->getSquareIntegral(1, 1), 65025u);
  EXPECT_EQ(image->stdDev, 1.0);
  EXPECT_FALSE(image->getFlag());
}

TEST(GreyImagerie, BorderBytesAreKeptButNeverCounted) {
  const int width = 3, height = 2;
  std::vector<unsigned char> raster((width + 1) * (height + 1), 0);
  for (int x = 0; x <= width; ++x) raster[x] = 200;          // row 0
  for (int y = 0; y <= height; ++y) raster[y * (width + 1)] = 99;  // column 0
  raster[1 * 4 + 1] = 10; raster[1 * 4 + 2] = 20; raster[1 * 4 + 3] = 30;
  raster[2 * 4 + 1] = 40; raster[2 * 4 + 2] = 50; raster[2 * 4 + 3] = 60;
  MOLBRIC::GreyImagerie image(width, height, raster.data());

  // Border values come back raw, not equalised, while the sums along row 0 and column 0 stay zero.
  EXPECT_EQ(image.getPixel(0, 1), 99u);
  EXPECT_EQ(image.getPixel(2, 0), 200u);
  for (int i = 0; i <= width; ++i) EXPECT_EQ(image.getIntegral(i, 0), 0u);
  for (int j = 0; j <= height; ++j) EXPECT_EQ(image.getSquareIntegral(0, j), 0u);
  // Six distinct levels map to 43, 85, 128, 170, 213, 255.
  EXPECT_EQ(image.getIntegral(width, height), 43u + 85 + 128 + 170 + 213 + 255);
}

TEST(GreyImagerie, TablesHoldRectangleSumsOfEqualisedValues) {
  const int width = 37, height = 23;
  std::mt19937 random(7);
  std::vector<int> pixels(width * height);
  for (int& p : pixels) p = static_cast<int>(random() % 256);
  auto image = greyImage(width, height, pixels);

  double sum = 0, squares = 0;
  for (int y = 1; y <= height; ++y) {
    uint64_t rowSum = 0, rowSquares = 0;
    for (int x = 1; x <= width; ++x) {
      const uint64_t p = image->getPixel(x, y);
      ASSERT_LE(p, 255u);
      rowSum += p;
      rowSquares += p * p;
      const uint64_t above = image->getIntegral(x, y - 1);
      // Each difference between rows is row y's sum up to that column, so neither goes below zero
      // in unsigned arithmetic; subtracting the two leaves the single pixel.
      ASSERT_EQ(image->getIntegral(x, y) - above - (image->getIntegral(x - 1, y) - image->getIntegral(x - 1, y - 1)), p);
    }
    sum += static_cast<double>(rowSum);
    squares += static_cast<double>(rowSquares);
  }
  // Exact comparison is sound: 851 pixels of at most 65025 stay far below 2^53, where a double
  // still holds whole numbers exactly.
  EXPECT_EQ(static_cast<double>(image->getIntegral(width, height)), sum);
  EXPECT_EQ(static_cast<double>(image->getSquareIntegral(width, height)), squares);
  const double n = width * height;
  // Root of the mean square less the squared mean. A few rounding steps may differ here, hence the
  // tolerant comparison.
  EXPECT_DOUBLE_EQ(image->stdDev, std::sqrt(squares / n - (sum / n) * (sum / n)));
  EXPECT_DOUBLE_EQ(image->invStdDev, 1 / image->stdDev);
}
// The tables built in bands of rows on several threads: every entry, border
// included, is the one-thread build's, whether the picture has more rows
// than bands or fewer.
TEST(GreyImagerie, BandsOnSeveralThreadsBuildTheSameTables) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {5, 1}, {1, 7}, {3, 5}, {37, 23}, {64, 3}, {130, 97}};
  std::mt19937 random(11);
  for (const auto& size : sizes) {
    std::vector<unsigned char> raster((size.width + 1) * (size.height + 1));
    for (unsigned char& p : raster) p = static_cast<unsigned char>(random() % 256);  // border too
    const MOLBRIC::GreyImagerie one(size.width, size.height, raster.data());
    // With 8 threads several of these pictures have fewer rows than threads, and the one-row
    // pictures do so at each count.
    for (const int threads : {2, 3, 8}) {
      const MOLBRIC::GreyImagerie many(size.width, size.height, raster.data(), threads);
      const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) + " on " +
                               std::to_string(threads) + " threads";
      ASSERT_EQ(std::vector<uint32_t>(many.data, many.data + many.size),
                std::vector<uint32_t>(one.data, one.data + one.size)) << what;
      ASSERT_EQ(std::vector<uint64_t>(many.integral, many.integral + many.size),
                std::vector<uint64_t>(one.integral, one.integral + one.size)) << what;
      ASSERT_EQ(std::vector<uint64_t>(many.squareIntegral, many.squareIntegral + many.size),
                std::vector<uint64_t>(one.squareIntegral, one.squareIntegral + one.size)) << what;
      // Compared exactly, unlike the deviation above: the thread count must not change even the
      // last bit.
      EXPECT_EQ(many.stdDev, one.stdDev) << what;
    }
  }
}

TEST(Imagerie, AbstractOperationsReportAndReturnZero) {
  // Must be in place before the calls, since it replaces the handler that receives the reports;
  // its destructor restores the previous one.
  fixtures::AssertRecorder recorder;
  MOLBRIC::Imagerie base;
  EXPECT_EQ(base.getWidth(), 0);
  EXPECT_EQ(base.getData(), nullptr);
  EXPECT_EQ(base.getIntegral(0, 0), 0u);
  ASSERT_EQ(recorder.reports().size(), 3u);
  EXPECT_EQ(recorder.reports()[0].expression, "false");
  EXPECT_EQ(recorder.reports()[0].source, "inc/Imagerie.h");
}

TEST(GreyImagerie, NullRasterIsReportedAndGivesABlackImage) {
  fixtures::AssertRecorder recorder;
  MOLBRIC::GreyImagerie image(2, 2, nullptr);
  ASSERT_EQ(recorder.reports().size(), 1u);
  EXPECT_EQ(recorder.reports()[0].expression, "rdata != 0");
  // The missing raster counts as zeros, and a picture of one level equalises to 255, so the sum is
  // 4 x 255 = 1020 and not 0.
  EXPECT_EQ(image.getIntegral(2, 2), 4u * 255);
}

}  // namespace
