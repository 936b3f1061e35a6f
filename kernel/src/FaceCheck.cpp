#include "FaceCheck.h"

#include <algorithm>
#include <cmath>

namespace MOLBRIC {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Each block's values are clipped here once scaled to unit length, so that
// one strong edge cannot speak for the whole block.
constexpr float kBlockClip = 0.2f;

int cellsAcross(int side, int cell) { return cell > 0 && side % cell == 0 ? side / cell : 0; }

// Each cell's histogram of gradient orientations (0 to 180 degrees), the
// magnitude split between the two nearest bins.
std::vector<float> cellHistograms(const unsigned char* window, int side, int cell, int bins) {
  const int cells = side / cell;
  std::vector<float> histograms(static_cast<size_t>(cells) * cells * bins, 0.0f);
  for (int y = 1; y < side - 1; ++y)
    for (int x = 1; x < side - 1; ++x) {
      const unsigned char* at = window + static_cast<size_t>(y) * side + x;
      const float gx = static_cast<float>(at[1]) - static_cast<float>(at[-1]);
      const float gy = static_cast<float>(at[side]) - static_cast<float>(at[-side]);
      const float magnitude = std::sqrt(gx * gx + gy * gy);
      if (magnitude == 0.0f) continue;
      float angle = std::atan2(gy, gx);
      if (angle < 0.0f) angle += static_cast<float>(kPi);
      const float position = angle / static_cast<float>(kPi) * static_cast<float>(bins) - 0.5f;
      const int below = static_cast<int>(std::floor(position));
      const float share = position - static_cast<float>(below);
      float* histogram = histograms.data() + (static_cast<size_t>(y / cell) * cells + x / cell) * bins;
      histogram[(below + bins) % bins] += magnitude * (1.0f - share);
      histogram[(below + 1) % bins] += magnitude * share;
    }
  return histograms;
}

void scaleToUnitLength(std::vector<float>& block, float clip) {
  double squares = 1e-6;
  for (float v : block) squares += static_cast<double>(v) * v;
  const float inverse = static_cast<float>(1.0 / std::sqrt(squares));
  for (float& v : block) v = std::min(v * inverse, clip);
}

}  // namespace

int FaceCheck::descriptorLength() const {
  const int cells = cellsAcross(side, cell);
  return cells >= 2 && bins > 0 ? (cells - 1) * (cells - 1) * 4 * bins : 0;
}

std::vector<float> gradientDescriptor(const unsigned char* window, int side, int cell, int bins) {
  const int cells = cellsAcross(side, cell);
  if (cells < 2 || bins < 1) return {};
  const std::vector<float> histograms = cellHistograms(window, side, cell, bins);
  std::vector<float> descriptor;
  descriptor.reserve(static_cast<size_t>(cells - 1) * (cells - 1) * 4 * bins);
  std::vector<float> block;
  for (int by = 0; by + 1 < cells; ++by)
    for (int bx = 0; bx + 1 < cells; ++bx) {
      block.clear();
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const float* histogram = histograms.data() + (static_cast<size_t>(by + dy) * cells + bx + dx) * bins;
          block.insert(block.end(), histogram, histogram + bins);
        }
      scaleToUnitLength(block, kBlockClip);
      scaleToUnitLength(block, 1.0f);
      descriptor.insert(descriptor.end(), block.begin(), block.end());
    }
  return descriptor;
}

SamplePlacement faceCheckPlacement(const FaceCheck& check, double centreX, double centreY, double width,
                                   double angleDegrees) {
  SamplePlacement at;
  at.centreX = centreX;
  at.centreY = centreY;
  at.side = width * check.margin;
  // A turned face is cut upright: the picture turned back by its angle.
  at.angle = -angleDegrees * kPi / 180.0;
  return at;
}

std::vector<unsigned char> faceCheckWindow(const GreyPlane<uint8_t>& grey, const SamplePlacement& at, int side) {
  std::vector<unsigned char> window(static_cast<size_t>(side) * side);
  sampleGrid(grey, at, side, side, window.data(), static_cast<size_t>(side));
  return window;
}

double FaceCheck::score(const GreyPlane<uint8_t>& grey, double centreX, double centreY, double width,
                        double angleDegrees) const {
  const std::vector<unsigned char> window =
      faceCheckWindow(grey, faceCheckPlacement(*this, centreX, centreY, width, angleDegrees), side);
  return descriptorScore(gradientDescriptor(window.data(), side, cell, bins));
}

double FaceCheck::descriptorScore(const std::vector<float>& descriptor) const {
  double sum = bias;
  const size_t n = std::min(descriptor.size(), weights.size());
  for (size_t k = 0; k < n; ++k) sum += weights[k] * descriptor[k];
  return sum;
}

}  // namespace MOLBRIC
