#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "FaceCheck.h"

using namespace MOLBRIC;

namespace {

constexpr int kSide = 32, kCell = 8, kBins = 9;

// Stripes of `period` pixels across a square picture, their edges turned
// `degrees` counter-clockwise from vertical (on the screen, y down).
std::vector<unsigned char> stripes(int size, double degrees, int period = 8) {
  std::vector<unsigned char> pixels(static_cast<size_t>(size) * size);
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double u = (x + 0.5 - size / 2.0) * c - (y + 0.5 - size / 2.0) * s;
      pixels[static_cast<size_t>(y) * size + x] = std::fmod(std::floor(u / period), 2.0) == 0 ? 40 : 200;
    }
  return pixels;
}

// The orientation bins' shares of a descriptor, summed over its blocks.
std::vector<double> binShares(const std::vector<float>& descriptor) {
  std::vector<double> bins(kBins, 0.0);
  for (size_t k = 0; k < descriptor.size(); ++k) bins[k % kBins] += descriptor[k];
  const double total = std::accumulate(bins.begin(), bins.end(), 0.0);
  for (double& b : bins) b /= total;
  return bins;
}

double distance(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0;
  for (size_t k = 0; k < a.size(); ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(d);
}

TEST(FaceCheck, DescriptorPutsEachEdgeDirectionInItsOwnBin) {
  FaceCheck check;
  EXPECT_EQ(check.descriptorLength(), 3 * 3 * 4 * kBins);
  const std::vector<unsigned char> flat(kSide * kSide, 128);
  for (float v : gradientDescriptor(flat.data(), kSide, kCell, kBins)) EXPECT_EQ(v, 0.0f) << "no edges, no votes";
  // Vertical edges: the gradient is horizontal (bin 0 and its neighbour
  // across 180 degrees); horizontal edges: a vertical gradient (bin 4).
  const std::vector<double> vertical = binShares(gradientDescriptor(stripes(kSide, 0).data(), kSide, kCell, kBins));
  const std::vector<double> horizontal = binShares(gradientDescriptor(stripes(kSide, 90).data(), kSide, kCell, kBins));
  EXPECT_GT(vertical[0] + vertical[8], 0.9);
  EXPECT_GT(horizontal[4], 0.9);
  FaceCheck odd;
  odd.side = 30;
  EXPECT_EQ(odd.descriptorLength(), 0) << "a side that is no multiple of the cell";
}

// A turned face is cut upright: the pattern turned by an angle and cut at
// that angle describes as the upright pattern cut at none, and the wrong
// turn does not.
TEST(FaceCheck, TurnedSquareIsCutUprightWhateverItsAngle) {
  const int size = 200;
  FaceCheck check;
  auto cut = [&](const std::vector<unsigned char>& pixels, double angle) {
    const GreyPlane<uint8_t> grey{pixels.data(), size, size, static_cast<size_t>(size)};
    const std::vector<unsigned char> window =
        faceCheckWindow(grey, faceCheckPlacement(check, size / 2.0, size / 2.0, 96, angle), kSide);
    return gradientDescriptor(window.data(), kSide, kCell, kBins);
  };
  const std::vector<float> upright = cut(stripes(size, 0, 24), 0.0);
  for (double angle : {-45.0, -30.0, 15.0, 30.0, 45.0}) {
    const std::vector<unsigned char> turned = stripes(size, angle, 24);
    EXPECT_LT(distance(cut(turned, angle), upright), 0.35 * distance(cut(turned, -angle), upright) + 1e-9)
        << angle;
  }
}

TEST(FaceCheck, ScoreIsTheWeightedDescriptorAndTheThresholdDecides) {
  FaceCheck check;
  EXPECT_FALSE(check.on());
  const int size = 64;
  const std::vector<unsigned char> pixels = stripes(size, 0);
  const GreyPlane<uint8_t> grey{pixels.data(), size, size, static_cast<size_t>(size)};
  EXPECT_TRUE(check.accepts(grey, 32, 32, 32, 0)) << "no check accepts every face";
  check.weights.assign(static_cast<size_t>(check.descriptorLength()), 1.0);
  check.bias = -2.0;
  const std::vector<unsigned char> window =
      faceCheckWindow(grey, faceCheckPlacement(check, 32, 32, 32, 0), check.side);
  const std::vector<float> d = gradientDescriptor(window.data(), check.side, check.cell, check.bins);
  const double expected = std::accumulate(d.begin(), d.end(), 0.0) - 2.0;
  EXPECT_NEAR(check.score(grey, 32, 32, 32, 0), expected, 1e-9);
  check.threshold = expected + 0.01;
  EXPECT_FALSE(check.accepts(grey, 32, 32, 32, 0));
  check.threshold = expected - 0.01;
  EXPECT_TRUE(check.accepts(grey, 32, 32, 32, 0));
}

}  // namespace
