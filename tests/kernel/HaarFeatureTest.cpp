/*
 * Checks how a rectangle becomes offsets into a picture's tables and how a feature is valued from
 * them. Feature tests share one path: parse the text, rescale the rectangles with the picture's
 * stride, set the window's top-left offset by hand, then call compute. The stride must be the
 * picture width plus one, for the border column. Expected values use equalised grey levels, not
 * the raw ones passed to greyImage.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Classifiable.h"
#include "HaarFeature.h"
#include "KernelFixtures.h"

using MOLBRIC::Rectangle;
using MOLBRIC::UprightHaarFeature;

namespace {

// Positions count from 1, so x 3 scales as 2 x 1.2 = 2.4 -> 2 and y 5 as 4 x 1.2 = 4.8 -> 4:
// offset 4 x 101 + 2 = 406. Height 7.2 -> 7 is cut before it is added, giving bottom row 11;
// scaling the far edge whole would give 10 x 1.2 = 12.
TEST(Rectangle, RescaleTruncatesEachValueOnItsOwn) {
  Rectangle r(3, 5, 4, 6);
  double s = 1.2;
  int stride = 101;
  r.rescale(s, stride);
  EXPECT_EQ(r.offsetTopLeft, 406);
  EXPECT_EQ(r.offsetTopRight, 410);
  EXPECT_EQ(r.offsetBottomLeft, 1113);
  EXPECT_EQ(r.offsetBottomRight, 1117);
  EXPECT_EQ(r.area, 28.0);
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, 5);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 6);
}

TEST(Rectangle, ScaleOneKeepsTheSize) {
  Rectangle r(2, 3, 5, 7);
  double s = 1.0;
  int stride = 50;
  r.rescale(s, stride);
  EXPECT_EQ(r.offsetTopLeft, 2 * 50 + 1);
  EXPECT_EQ(r.offsetBottomRight, (2 + 7) * 50 + 1 + 5);
  EXPECT_EQ(r.area, 35.0);
}

TEST(Rectangle, CopiesLinkToThemselves) {
  Rectangle a(1, 2, 3, 4);
  Rectangle other(9, 9, 9, 9);
  // Gives the source a foreign link first, so that a copy taking it over would be caught.
  a.link = &other;
  Rectangle copy(a);
  EXPECT_EQ(copy.link, &copy);
  EXPECT_EQ(copy.width, 3);
  Rectangle assigned;
  assigned = a;
  EXPECT_EQ(assigned.link, &assigned);
  EXPECT_EQ(assigned.height, 4);
}

// A feature read from text, as the cascade reader builds it.
std::unique_ptr<UprightHaarFeature> feature(const std::string& rectangles) {
  auto f = std::make_unique<UprightHaarFeature>();
  std::istringstream in(rectangles + " </feature>");
  EXPECT_NE(f->load(in), nullptr);
  return f;
}

void rescaleAll(UprightHaarFeature& f, double s, int stride) {
  for (int i = 0; i < f.count; ++i) f.rectangles[i]->rescale(s, stride);
}

class FeatureValue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four distinct levels equalise to 64, 128, 191, 255 (N = 4).
    image = fixtures::greyImage(2, 2, {10, 20, 30, 40});
    window = Rectangle(1, 1, 2, 2);
    window.offsetTopLeft = 0;
  }
  std::unique_ptr<MOLBRIC::GreyImagerie> image;
  Rectangle window;
};

TEST_F(FeatureValue, WeighsTheSecondSumByTheAreaRatio) {
  auto f = feature("<rectangle> 1 1 2 2 -1 </rectangle> <rectangle> 1 1 1 2 2 </rectangle>");
  rescaleAll(*f, 1.0, 3);
  // Sum(r0) = 64+128+191+255 = 638, Sum(r1) = 64+191 = 255, q = 2.
  const double expected = 255.0 * 2 + 638.0 * -1;
  // The value is divided by the scale squared and by the deviation: -128 becomes -64 for sd 2 and
  // -32 for ratio 2.
  struct { double ratio, sd, value; } cases[] = {
      {1, 1, expected}, {1, 2, expected / 2}, {2, 1, expected / 4}};
  for (auto c : cases) EXPECT_EQ(f->compute(*image, window, c.ratio, c.sd), c.value);
}

// The areas 4 and 2 give q = 2 whether the text says 2 or 7.5. The third rectangle is loaded, as
// count shows, yet adds nothing.
TEST_F(FeatureValue, IgnoresTheSecondWeightAndAnyThirdRectangle) {
  auto plain = feature("<rectangle> 1 1 2 2 -1 </rectangle> <rectangle> 1 1 1 2 2 </rectangle>");
  auto other = feature(
      "<rectangle> 1 1 2 2 -1 </rectangle> <rectangle> 1 1 1 2 7.5 </rectangle> "
      "<rectangle> 2 2 1 1 3 </rectangle>");
  rescaleAll(*plain, 1.0, 3);
  rescaleAll(*other, 1.0, 3);
  double ratio = 1, sd = 3;
  EXPECT_EQ(other->compute(*image, window, ratio, sd), plain->compute(*image, window, ratio, sd));
  EXPECT_EQ(other->count, 3);
}

TEST(FeatureValueOnConstantWindow, IsExactlyZeroForWholeNumberAreaRatios) {
  // The 16 equal pixels equalise to 255, so the value is 4 x 255 x 2 - 8 x 255 = 0.
  auto image = fixtures::greyImage(4, 4, std::vector<int>(16, 9));
  auto f = feature("<rectangle> 1 1 4 2 -1 </rectangle> <rectangle> 1 1 2 2 2 </rectangle>");
  rescaleAll(*f, 1.0, 5);
  Rectangle window(1, 1, 4, 4);
  window.offsetTopLeft = 0;
  double ratio = 1, sd = 1;
  EXPECT_EQ(f->compute(*image, window, ratio, sd), 0.0);
}

TEST(FeatureValueOnWindow, ReadsRelativeToTheWindowCorner) {
  // 3 x 3 picture of distinct values; the window starts at pixel (2, 2).
  auto image = fixtures::greyImage(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto f = feature("<rectangle> 1 1 1 1 1 </rectangle> <rectangle> 2 1 1 1 0 </rectangle>");
  rescaleAll(*f, 1.0, 4);
  Rectangle window(2, 2, 2, 2);
  // Row 1, column 1 at stride 4: the table corner just above and left of pixel (2, 2).
  window.offsetTopLeft = 1 * 4 + 1;
  double ratio = 1, sd = 1;
  // value = Sum(r1) * 1 + Sum(r0) * 1 = grey(3,2) + grey(2,2)
  const double expected = image->getPixel(3, 2) + image->getPixel(2, 2);
  EXPECT_EQ(f->compute(*image, window, ratio, sd), expected);
}

TEST(HaarFeature, AbstractOperationsReport) {
  fixtures::AssertRecorder recorder;
  MOLBRIC::HaarFeature base;
  auto image = fixtures::greyImage(1, 1, {0});
  Rectangle window;
  double one = 1;
  std::istringstream in("x");
  std::ostringstream out;
  EXPECT_EQ(base.evaluate(*image, window, one, one), 0.0);
  EXPECT_EQ(base.save(out, 0), 0);
  EXPECT_EQ(base.load(in), nullptr);
  ASSERT_EQ(recorder.reports().size(), 3u);
  EXPECT_EQ(recorder.reports()[0].source, "inc/HaarFeature.h");
}

}  // namespace
