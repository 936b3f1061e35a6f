// The training tools cut their windows, and the teacher shrinks its
// pictures, through the kernel's one resampling rule and ladder. The shipped
// stumps were fitted on windows cut by the tools' earlier code, kept here
// point by point as the reference: every window must stay the same, byte for
// byte, and so must every level the vote's scan resamples.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Imagerie.h"
#include "vistamorra/training/Samples.h"
#include "ScanGeometry.h"

namespace {

// The tools' cut before it moved into the kernel, verbatim but for names.
double bilinearAt(const training::GreyPicture& p, double x, double y) {
  x = std::clamp(x, 0.0, p.width - 1.0);
  y = std::clamp(y, 0.0, p.height - 1.0);
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, p.width - 1);
  const int y1 = std::min(y0 + 1, p.height - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  const double top = p.at(x0, y0) * (1 - fx) + p.at(x1, y0) * fx;
  const double bottom = p.at(x0, y1) * (1 - fx) + p.at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

std::vector<uint8_t> cutPointByPoint(const training::GreyPicture& picture, const training::Placement& placement,
                                     int width, int height) {
  std::vector<uint8_t> window(static_cast<size_t>(width) * height);
  const double step = placement.side / width;
  const int grid = std::clamp(static_cast<int>(std::ceil(step)), 1, 6);
  const double c = std::cos(placement.angle);
  const double s = std::sin(placement.angle);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      double total = 0.0;
      for (int gy = 0; gy < grid; ++gy) {
        for (int gx = 0; gx < grid; ++gx) {
          double u = (i + (gx + 0.5) / grid - width / 2.0) * step;
          const double v = (j + (gy + 0.5) / grid - height / 2.0) * step;
          if (placement.mirror) u = -u;
          const double px = placement.centreX + c * u - s * v - 0.5;
          const double py = placement.centreY + s * u + c * v - 0.5;
          total += bilinearAt(picture, px, py);
        }
      }
      window[static_cast<size_t>(j) * width + i] =
          static_cast<uint8_t>(std::clamp(total / (grid * grid) + 0.5, 0.0, 255.0));
    }
  }
  return window;
}

// A photo-like grey picture: smooth shading, edges and noise, so that most
// samples fall between unequal pixels.
std::unique_ptr<MOLBRIC::GreyImagerie> texturedImage(int W, int H, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> raster(static_cast<size_t>(W + 1) * (H + 1), 0);
  for (int y = 1; y <= H; ++y)
    for (int x = 1; x <= W; ++x)
      raster[y * (W + 1) + x] = static_cast<unsigned char>(
          110 + 60 * std::sin(x / 4.0 + y / 7.0) + (x > W / 2 ? 40 : 0) + random() % 30);
  return std::make_unique<MOLBRIC::GreyImagerie>(W, H, raster.data());
}

training::Placement placed(double cx, double cy, double side, double degrees = 0.0, bool mirror = false) {
  training::Placement p;
  p.centreX = cx;
  p.centreY = cy;
  p.side = side;
  p.angle = degrees * M_PI / 180.0;
  p.mirror = mirror;
  return p;
}

}  // namespace

// One table: each placement cut by the tools (8-bit picture), by the kernel
// from the grey image's own values, and by the reference.
TEST(WindowCutting, ToolsAndKernelCutEveryWindowAsBefore) {
  const int W = 131, H = 97;
  auto image = texturedImage(W, H, 5);
  const training::GreyPicture picture = training::equalisedPixels(*image);
  struct Case {
    std::string name;
    training::Placement at;
    int width, height;
  };
  std::vector<Case> cases = {
      {"upright, one sample a pixel", placed(40, 30, 20), 20, 20},
      {"enlarged (half a pixel a sample)", placed(40.3, 30.7, 11), 22, 22},
      {"upright 1.3 (2 x 2 samples)", placed(60, 50, 26), 20, 20},
      {"upright 2.5 (3 x 3)", placed(60, 50, 50), 20, 20},
      {"upright 4.2 (5 x 5)", placed(66, 48, 84), 20, 20},
      {"upright 7.9 (6 x 6, the most)", placed(66, 48, 158), 20, 20},
      {"mirrored", placed(50.5, 41.25, 33), 24, 24},
      {"turned 10 degrees", placed(70, 45, 40, 10.0), 20, 20},
      {"turned -7 degrees, mirrored", placed(70, 45, 61, -7.0, true), 24, 24},
      {"turned 3 degrees at 5.5", placed(65, 48, 132, 3.0), 24, 24},
      {"over the corner (edge pixels repeat)", placed(3, 2, 30, 4.0), 20, 20},
      {"past the right edge, upright", placed(W - 2, H - 5, 45), 20, 20},
      {"not square", placed(60, 44, 72), 36, 17},
  };
  std::mt19937 random(9);
  const training::Placement face = training::squareAroundFace(30, 20, 60, 70, 1.25);
  for (int k = 0; k < 12; ++k)
    cases.push_back({"jittered " + std::to_string(k), training::jitterPlacement(face, random), 24, 24});

  for (const Case& c : cases) {
    const std::vector<uint8_t> reference = cutPointByPoint(picture, c.at, c.width, c.height);
    EXPECT_EQ(training::cutWindow(picture, c.at, c.width, c.height), reference) << c.name;
    std::vector<uint8_t> kernel(reference.size());
    MOLBRIC::sampleGrid(MOLBRIC::greyPlane(*image), c.at, c.width, c.height, kernel.data(), c.width);
    EXPECT_EQ(kernel, reference) << c.name;
  }

  // Each level of resampledRaster is the whole picture cut as the tools cut
  // it: the teacher's levels, and the windows the stumps were fitted on (the
  // vote's scan resamples its levels from the same samples in single
  // precision, within a grey level of these).
  const auto levels = MOLBRIC::pyramidLevels(W, H, 6, 6);
  ASSERT_GE(levels.size(), 12u);  // down to 8 x 6 samples a pixel
  for (const MOLBRIC::PyramidLevel& level : levels) {
    const MOLBRIC::ShrunkSize size{level.factor, level.width, level.height};
    const std::vector<uint8_t> reference =
        cutPointByPoint(picture, MOLBRIC::wholePicture(W, H, size), level.width, level.height);
    const std::vector<unsigned char> raster = MOLBRIC::resampledRaster(*image, level);
    std::vector<uint8_t> inside;
    for (int y = 1; y <= level.height; ++y)
      inside.insert(inside.end(), raster.begin() + y * (level.width + 1) + 1,
                    raster.begin() + (y + 1) * (level.width + 1));
    EXPECT_EQ(inside, reference) << "level " << level.factor;
  }
}

// The teacher's ladder as it was written: factors 1, 1.2, ... while the
// shrunk picture still holds a window, its last column included.
TEST(WindowCutting, TheTeachersLadderIsTheKernelsShrinkLadder) {
  for (const auto& [w, h, W, H] : {std::array{640, 480, 24, 24}, std::array{24, 24, 24, 24},
                                   std::array{23, 400, 24, 24}, std::array{1000, 37, 20, 20},
                                   std::array{577, 311, 19, 23}}) {
    std::vector<double> before;
    for (double factor = 1.0; w / factor >= W && h / factor >= H; factor *= 1.2) before.push_back(factor);
    std::vector<double> now;
    for (const MOLBRIC::ShrunkSize& size : MOLBRIC::shrinkLadder(w, h, W, H)) {
      now.push_back(size.factor);
      EXPECT_EQ(size.width, static_cast<int>(w / size.factor));
      EXPECT_EQ(size.height, static_cast<int>(h / size.factor));
    }
    EXPECT_EQ(now, before) << w << " x " << h;
  }
}
