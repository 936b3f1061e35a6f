#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ScanGeometry.h"
#include "TurnedSearch.h"

using namespace MOLBRIC;

namespace {

// A dim picture with one bright 7 x 7 spot (large enough to stay brighter
// than the background once equalised) whose centre is (x, y) in
// picture coordinates (pixel edges at whole numbers).
std::vector<unsigned char> spotRaster(int width, int height, int spotX, int spotY) {
  std::vector<unsigned char> raster(static_cast<size_t>(width + 1) * (height + 1), 0);
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) {
      const bool spot = std::abs(x - 1 - spotX) <= 3 && std::abs(y - 1 - spotY) <= 3;
      raster[static_cast<size_t>(y) * (width + 1) + x] = spot ? 250 : 40;
    }
  return raster;
}

// The centre of the brightest pixels.
Point brightest(const GreyPlane<uint8_t>& image) {
  auto at = [&](int x, int y) { return image.pixels[y * image.stride + x]; };
  uint8_t best = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) best = std::max(best, at(x, y));
  double sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (at(x, y) == best) {
        sumX += x + 0.5;
        sumY += y + 0.5;
        ++count;
      }
  return {sumX / count, sumY / count};
}

}  // namespace

TEST(TurnedSearch, AnglesEndOnTheLargestTiltInEvenStepsNoWiderThanAsked) {
  struct Case {
    double maxTilt, maxStep;
    std::vector<double> angles;
  } cases[] = {
      {0, 15, {0}},
      {30, 15, {0, 15, -15, 30, -30}},
      {30, 20, {0, 15, -15, 30, -30}},
      {45, 15, {0, 15, -15, 30, -30, 45, -45}},
      {10, 15, {0, 10, -10}},
  };
  for (const Case& c : cases) {
    TiltRange range;
    range.maxTilt = c.maxTilt;
    range.maxStep = c.maxStep;
    EXPECT_EQ(range.angles(), c.angles) << c.maxTilt << " " << c.maxStep;
  }
}

// The turn's direction and the mapping agree with the pixels: a spot turns
// to where toTurned says, and a window there maps back onto the spot.
TEST(TurnedSearch, TurnedPictureMapsPointsBothWaysWithoutDrift) {
  const int width = 120, height = 80;
  for (double angle : {-45.0, -30.0, -15.0, 15.0, 30.0, 45.0, 90.0}) {
    // The spot lies 30 pixels from the centre along a face's eye line turned
    // counter-clockwise by the angle (up and right as seen for a positive
    // one), so in the picture turned for that angle it lies on the middle row.
    const double radians = angle * 3.14159265358979323846 / 180;
    const int spotX = static_cast<int>(std::lround(59.5 + 30 * std::cos(radians)));
    const int spotY = static_cast<int>(std::lround(39.5 - 30 * std::sin(radians)));
    std::vector<unsigned char> raster = spotRaster(width, height, spotX, spotY);
    GreyImagerie picture(width, height, raster.data());
    for (double shrink : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " shrink " << shrink);
      TurnedPicture turned(greyPlane(picture), angle, shrink);
      const Point expected = turned.toTurned({spotX + 0.5, spotY + 0.5});
      const Point seen = brightest(turned.equalised());
      EXPECT_NEAR(seen.x, expected.x, 1.0);
      EXPECT_NEAR(seen.y, expected.y, 1.0);
      EXPECT_NEAR(seen.y, turned.height() / 2.0, 1.0);
      EXPECT_NEAR(seen.x, turned.width() / 2.0 + 30 / shrink, 1.0);

      // Any window's centre comes back exactly where it was in the turned
      // picture, wherever it lies.
      for (const Rectangle& window : {Rectangle(1, 1, 10, 10), Rectangle(37, 12, 24, 24), Rectangle(5, 60, 7, 9)}) {
        const TurnedWindow inPicture = turned.toPicture(window);
        const Point back = turned.toTurned({inPicture.centreX, inPicture.centreY});
        EXPECT_NEAR(back.x, window.x - 1 + window.width / 2.0, 1e-9);
        EXPECT_NEAR(back.y, window.y - 1 + window.height / 2.0, 1e-9);
      }
      const Rectangle onSpot(static_cast<int>(std::lround(expected.x - 5)) + 1,
                             static_cast<int>(std::lround(expected.y - 5)) + 1, 10, 10);
      const TurnedWindow w = turned.toPicture(onSpot);
      EXPECT_NEAR(w.centreX, spotX + 0.5, shrink);
      EXPECT_NEAR(w.centreY, spotY + 0.5, shrink);
      EXPECT_DOUBLE_EQ(w.width, 10 * shrink);
      EXPECT_EQ(w.angle, angle);
    }
  }
}

namespace {

// A turned picture's canvas, row after row.
std::vector<unsigned char> canvasBytes(const TurnedPicture& turned) {
  const GreyPlane<uint8_t> samples = turned.samples();
  std::vector<unsigned char> out;
  for (int y = 0; y < samples.height; ++y)
    out.insert(out.end(), samples.pixels + y * samples.stride, samples.pixels + y * samples.stride + samples.width);
  return out;
}

// sampleGrid's canvas for the same turn.
template <class Pixel>
std::vector<unsigned char> sampledCanvas(const GreyPlane<Pixel>& picture, const TurnedPicture& turned, double angle,
                                         double shrink) {
  SamplePlacement placement;
  placement.centreX = picture.width / 2.0;
  placement.centreY = picture.height / 2.0;
  placement.side = turned.width() * shrink;
  placement.angle = -angle * 3.14159265358979323846 / 180;
  std::vector<unsigned char> out(static_cast<size_t>(turned.width()) * turned.height());
  sampleGrid(picture, placement, turned.width(), turned.height(), out.data(), turned.width());
  return out;
}

}  // namespace

// The turn's own loop and its bands give sampleGrid's bytes for the same
// placement, on any number of threads, from bytes and from a grey image's
// 32-bit values alike; a shrunk canvas is sampleGrid's own.
TEST(TurnedSearch, TurningInBandsGivesTheResamplingRulesBytes) {
  struct Case {
    int width, height;
    double angle, shrink;
  } cases[] = {{301, 170, 22.5, 1.0}, {170, 301, -45.0, 1.0}, {97, 211, 37.0, 1.0},
               {64, 64, -7.5, 1.0},   {5, 3, 90.0, 1.0},      {301, 170, 30.0, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.angle << " shrink " << c.shrink);
    std::vector<unsigned char> raster(static_cast<size_t>(c.width + 1) * (c.height + 1), 0);
    for (int y = 1; y <= c.height; ++y)
      for (int x = 1; x <= c.width; ++x)
        raster[static_cast<size_t>(y) * (c.width + 1) + x] =
            static_cast<unsigned char>((x * 37 + y * y * 11 + x * y) % 256);
    const GreyPlane<uint8_t> bytes{&raster[c.width + 2], c.width, c.height, static_cast<size_t>(c.width) + 1};
    GreyImagerie image(c.width, c.height, raster.data());
    const GreyPlane<uint32_t> values = greyPlane(image);

    const TurnedPicture fromBytes(bytes, c.angle, c.shrink, 1);
    const std::vector<unsigned char> expected = sampledCanvas(bytes, fromBytes, c.angle, c.shrink);
    EXPECT_EQ(canvasBytes(fromBytes), expected);
    EXPECT_EQ(canvasBytes(TurnedPicture(bytes, c.angle, c.shrink, 3)), expected);
    const TurnedPicture fromValues(values, c.angle, c.shrink, 2);
    EXPECT_EQ(canvasBytes(fromValues), sampledCanvas(values, fromValues, c.angle, c.shrink));
  }
}

// The windows a turned scan leaves out lie in the canvas's fill: every
// window of every level whose square, back in the picture, lies within it
// but for the margin is inside the range the limits give.
TEST(TurnedSearch, FillLimitsNeverCutAWindowInsideThePicture) {
  const int width = 160, height = 90, window = 20;
  const double margin = 0.1;
  std::vector<unsigned char> raster = spotRaster(width, height, 50, 40);
  GreyImagerie picture(width, height, raster.data());
  for (double angle : {-45.0, -15.0, 30.0}) {
    for (double shrink : {1.0, 1.5}) {
      TurnedPicture turned(greyPlane(picture), angle, shrink);
      const VoteWindowLimits limits = turned.insideThePicture(margin);
      int inside = 0, leftOut = 0;
      for (const PyramidLevel& level : pyramidLevels(turned.width(), turned.height(), window, window)) {
        const ScanScale& at = level.base;
        for (int top = 0; top < at.rows(level.height) * at.step; top += at.step) {
          const auto [first, last] = limits.leftColumns(level, top);
          for (int left = 0; left < at.columns(level.width) * at.step; left += at.step) {
            const TurnedWindow w = turned.toPicture(level.toPicture(Rectangle(left + 1, top + 1, window, window), false));
            const double reach = margin * w.width;
            bool within = true;
            for (const Point& p : turnedCorners(w.centreX, w.centreY, w.width, w.height, w.angle))
              within = within && p.x >= -reach && p.y >= -reach && p.x <= width + reach && p.y <= height + reach;
            const bool kept = first <= left && left <= last;
            if (within) {
              ++inside;
              EXPECT_TRUE(kept) << "angle " << angle << " shrink " << shrink << " factor " << level.factor << " at "
                                << left << ", " << top;
            }
            leftOut += !kept;
          }
        }
      }
      EXPECT_GT(inside, 0);
      // The fill's windows are what the limits are for.
      EXPECT_GT(leftOut, inside / 10) << "angle " << angle;
    }
  }
}

TEST(TurnedSearch, CornersAndUprightBoxHoldTheTurnedSquare) {
  TurnedDetection upright;
  upright.centreX = 30;
  upright.centreY = 20;
  upright.width = upright.height = 10;
  upright.score = 4;
  const std::array<Point, 4> corners = upright.corners();
  EXPECT_DOUBLE_EQ(corners[0].x, 25);
  EXPECT_DOUBLE_EQ(corners[0].y, 15);
  EXPECT_DOUBLE_EQ(corners[2].x, 35);
  EXPECT_DOUBLE_EQ(corners[2].y, 25);
  EXPECT_EQ(uprightBox(upright, 100, 100), (Detection{26, 16, 10, 10, 4}));

  TurnedDetection turned = upright;
  turned.angle = 45;
  const double half = 5 * std::sqrt(2.0);
  // Counter-clockwise: the top-left corner moves to the top as seen.
  EXPECT_NEAR(turned.corners()[0].x, 30 - half, 1e-9);
  EXPECT_NEAR(turned.corners()[0].y, 20, 1e-9);
  EXPECT_NEAR(turned.corners()[1].y, 20 - half, 1e-9);
  const Detection box = uprightBox(turned, 100, 100);
  EXPECT_EQ(box, (Detection{static_cast<int>(std::floor(30 - half)) + 1, static_cast<int>(std::floor(20 - half)) + 1,
                            static_cast<int>(std::ceil(30 + half) - std::floor(30 - half)),
                            static_cast<int>(std::ceil(20 + half) - std::floor(20 - half)), 4}));
  // Clipped to the picture.
  EXPECT_EQ(uprightBox(turned, 33, 100).x + uprightBox(turned, 33, 100).width - 1, 33);
}

TEST(TurnedSearch, WindowsVoteAcrossNeighbouringAnglesOnly) {
  auto windowsAt = [](double angle, int count, double x) {
    std::vector<TurnedWindow> windows;
    for (int k = 0; k < count; ++k) windows.push_back({x + k * 0.5, 50.0 + k * 0.5, 24.0, 24.0, angle});
    return windows;
  };
  auto joined = [](std::vector<TurnedWindow> a, const std::vector<TurnedWindow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<TurnedWindow> windows;
    size_t faces;
    double angle;  // of the first face
    int score;
  } cases[] = {
      {"two angles a step apart: one face", joined(windowsAt(0, 2, 50), windowsAt(15, 2, 50)), 1, 7.5, 4},
      {"two steps apart: no neighbours, too few each", joined(windowsAt(0, 2, 50), windowsAt(30, 2, 50)), 0, 0, 0},
      {"two steps apart stay apart: the three at -15 are too few",
       joined(windowsAt(-15, 3, 50), windowsAt(15, 5, 50)), 1, 15, 5},
      {"two steps apart, each enough: one face, the one with more votes",
       joined(windowsAt(-15, 4, 50), windowsAt(15, 5, 50)), 1, 15, 5},
      {"far apart at one angle: two faces", joined(windowsAt(15, 4, 20), windowsAt(15, 4, 120)), 2, 15, 4},
      {"two steps apart, 0.4 of a face off: one face, the one with more votes",
       joined(windowsAt(-15, 4, 50), windowsAt(15, 5, 59.6)), 1, 15, 5},
      {"two steps apart, a face off (crowd neighbours): two faces",
       joined(windowsAt(-15, 4, 50), windowsAt(15, 5, 74)), 2, -15, 4},
      {"one angle, half a face off: two faces, as the vote kept them apart",
       joined(windowsAt(15, 4, 50), windowsAt(15, 5, 62)), 2, 15, 4},
      {"a face at an angle alone", windowsAt(-30, 4, 50), 1, -30, 4},
  };
  NeighbourVote vote;
  vote.minNeighbours = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TurnedDetection> faces;
    ASSERT_TRUE(groupTurnedWindows(c.windows, vote, 15.0, faces));
    ASSERT_EQ(faces.size(), c.faces);
    if (c.faces == 0) continue;
    EXPECT_NEAR(faces[0].angle, c.angle, 1e-9);
    EXPECT_EQ(faces[0].score, c.score);
  }
  std::vector<TurnedDetection> none;
  vote.eps = 2.0;
  EXPECT_FALSE(groupTurnedWindows(windowsAt(0, 5, 50), vote, 15.0, none));
  EXPECT_TRUE(none.empty());
}

TEST(TurnedSearch, ASquareMostlyInsideAStrongerFacesSquareIsDropped) {
  auto face = [](double x, double y, double size, double angle, int score) {
    TurnedDetection f;
    f.centreX = x;
    f.centreY = y;
    f.width = f.height = size;
    f.angle = angle;
    f.score = score;
    return f;
  };
  struct Case {
    const char* name;
    TurnedDetection weaker, stronger;
    double overlap;  // of the smaller square
    bool weakerKept;
  } cases[] = {
      {"one face at two angles 45 degrees apart: an octagon", face(50, 50, 20, 22.5, 4), face(50, 50, 20, -22.5, 9),
       2 * (std::sqrt(2.0) - 1), false},
      {"over its eyes, smaller and at another angle", face(50, 46, 8, 30, 4), face(50, 50, 24, -15, 12), 1.0, false},
      {"larger and weaker, holding the face", face(52, 56, 60, 45, 5), face(50, 50, 24, 0, 20), 1.0, false},
      {"crowd neighbours side by side, a fifth overlapping", face(66, 50, 20, 0, 4), face(50, 50, 20, 0, 9), 0.2, true},
      {"apart", face(150, 50, 20, 10, 4), face(50, 50, 20, -10, 9), 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(overlapOfSmaller(c.weaker, c.stronger), c.overlap, 1e-9);
    EXPECT_NEAR(overlapOfSmaller(c.stronger, c.weaker), c.overlap, 1e-9);
    const std::vector<TurnedDetection> kept = withoutOverlappedSquares({c.weaker, c.stronger}, 0.3);
    ASSERT_EQ(kept.size(), c.weakerKept ? 2u : 1u);
    EXPECT_EQ(kept.back().score, c.stronger.score);
  }
  // Of two alike, the first stays.
  const TurnedDetection alike = face(50, 50, 20, 0, 5);
  TurnedDetection second = alike;
  second.angle = 20;
  const std::vector<TurnedDetection> kept = withoutOverlappedSquares({alike, second}, 0.3);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].angle, 0);
}
