#include "ScanGeometry.h"

#include <algorithm>
#include <cmath>

namespace MOLBRIC {

Rectangle ScanScale::windowAt(int x, int y) const {
  Rectangle window(x, y, windowWidth, windowHeight);
  window.area = area;
  window.offsetTopLeft = topLeftAt(x, y);
  window.offsetTopRight = topRightOf(window.offsetTopLeft);
  window.offsetBottomLeft = bottomLeftOf(window.offsetTopLeft);
  window.offsetBottomRight = bottomRightOf(window.offsetTopLeft);
  return window;
}

namespace {

ScanScale rung(double scale, int stride, int baseWidth, int baseHeight) {
  ScanScale at;
  at.scale = scale;
  at.windowWidth = static_cast<int>(baseWidth * scale + 0.5);
  at.windowHeight = static_cast<int>(baseHeight * scale + 0.5);
  at.step = static_cast<int>(scale * kScaleFactor + 0.5);
  at.area = static_cast<double>(at.windowWidth * at.windowHeight);
  at.ratio = static_cast<double>(at.windowWidth) / baseWidth;
  at.stride = stride;
  return at;
}

}  // namespace

std::vector<ScanScale> scaleLadder(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                   const WindowWidthLimits& limits) {
  std::vector<ScanScale> ladder;
  if (baseWidth < 1 || baseHeight < 1) return ladder;
  const double maxScale = std::min(imageWidth / baseWidth, imageHeight / baseHeight);
  for (double s = 1.0; s <= maxScale; s = s * kScaleFactor) {
    const ScanScale at = rung(s, imageWidth + 1, baseWidth, baseHeight);
    if (limits.admits(at.windowWidth)) ladder.push_back(at);
  }
  return ladder;
}

Rectangle PyramidLevel::toPicture(const Rectangle& window, bool mirrored) const {
  const int left = mirrored ? width - (window.x - 1) - window.width : window.x - 1;
  return Rectangle(static_cast<int>(std::lround(left * factor)) + 1,
                   static_cast<int>(std::lround((window.y - 1) * factor)) + 1,
                   static_cast<int>(std::lround(window.width * factor)),
                   static_cast<int>(std::lround(window.height * factor)));
}

std::vector<PyramidLevel> pyramidLevels(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                        const WindowWidthLimits& limits) {
  std::vector<PyramidLevel> levels;
  if (baseWidth < 1 || baseHeight < 1) return levels;
  for (double factor = 1.0;; factor *= kScaleFactor) {
    const int width = static_cast<int>(imageWidth / factor), height = static_cast<int>(imageHeight / factor);
    // The last column and row are never covered, as in the other scan.
    if (width <= baseWidth || height <= baseHeight) break;
    if (!limits.admits(static_cast<int>(std::lround(baseWidth * factor)))) continue;
    PyramidLevel level{factor, width, height, rung(1.0, width + 1, baseWidth, baseHeight)};
    level.base.step = factor > 2.0 ? 1 : 2;
    levels.push_back(level);
  }
  return levels;
}

namespace {

// The source pixels that one output pixel's samples read along one axis, with
// their summed bilinear weights over the samples (each divided by the
// number of samples), for every output position: a separable form of the
// grid of bilinear samples, so each axis is resampled once.
struct AxisTaps {
  std::vector<size_t> start;  // output position -> first tap; start[n] = taps.size()
  std::vector<int> index;
  std::vector<double> weight;
};

AxisTaps axisTaps(int outSize, int sourceSize, double step, int grid) {
  AxisTaps taps;
  const double centre = sourceSize / 2.0;
  for (int i = 0; i < outSize; ++i) {
    taps.start.push_back(taps.index.size());
    auto add = [&](int at, double w) {
      for (size_t k = taps.start.back(); k < taps.index.size(); ++k)
        if (taps.index[k] == at) {
          taps.weight[k] += w;
          return;
        }
      taps.index.push_back(at);
      taps.weight.push_back(w);
    };
    for (int g = 0; g < grid; ++g) {
      const double p = std::clamp(centre + (i + (g + 0.5) / grid - outSize / 2.0) * step - 0.5, 0.0, sourceSize - 1.0);
      const int a = static_cast<int>(p), b = std::min(a + 1, sourceSize - 1);
      const double f = p - a;
      add(a, (1 - f) / grid);
      if (f > 0) add(b, f / grid);
    }
  }
  taps.start.push_back(taps.index.size());
  return taps;
}

}  // namespace

std::vector<unsigned char> resampledRaster(GreyImagerie& image, const PyramidLevel& level) {
  const int W = level.width, H = level.height, stride = W + 1, sourceStride = image.width + 1;
  const int grid = std::clamp(static_cast<int>(std::ceil(level.factor)), 1, 6);
  const AxisTaps across = axisTaps(W, image.width, level.factor, grid);
  const AxisTaps down = axisTaps(H, image.height, level.factor, grid);

  // Source rows resampled across, kept in a ring while output rows need them;
  // the rows an output row reads only move down from one output row to the next.
  int span = 1;
  for (int j = 0; j < H; ++j) {
    const auto first = down.index.begin() + down.start[j], last = down.index.begin() + down.start[j + 1];
    span = std::max(span, *std::max_element(first, last) - *std::min_element(first, last) + 1);
  }
  std::vector<double> ring(static_cast<size_t>(span) * W);
  int nextRow = 0;  // the first source row not yet resampled across
  auto acrossRow = [&](int y) { return &ring[static_cast<size_t>(y % span) * W]; };

  std::vector<unsigned char> raster(static_cast<size_t>(stride) * (H + 1), 0);
  for (int j = 0; j < H; ++j) {
    const size_t first = down.start[j], last = down.start[j + 1];
    const int lastRow = *std::max_element(down.index.begin() + first, down.index.begin() + last);
    nextRow = std::max(nextRow, *std::min_element(down.index.begin() + first, down.index.begin() + last));
    for (; nextRow <= lastRow; ++nextRow) {
      const uint32_t* source = image.data + static_cast<size_t>(nextRow + 1) * sourceStride + 1;
      double* out = acrossRow(nextRow);
      for (int i = 0; i < W; ++i) {
        double v = 0.0;
        for (size_t k = across.start[i]; k < across.start[i + 1]; ++k) v += across.weight[k] * source[across.index[k]];
        out[i] = v;
      }
    }
    unsigned char* row = &raster[static_cast<size_t>(j + 1) * stride + 1];
    for (int i = 0; i < W; ++i) {
      double v = 0.0;
      for (size_t k = first; k < last; ++k) v += down.weight[k] * acrossRow(down.index[k])[i];
      row[i] = static_cast<unsigned char>(std::clamp(v + 0.5, 0.0, 255.0));
    }
  }
  return raster;
}

void mirrorRaster(std::vector<unsigned char>& raster, int width, int height) {
  for (int y = 1; y <= height; ++y) {
    auto row = raster.begin() + static_cast<long>(y) * (width + 1);
    std::reverse(row + 1, row + 1 + width);
  }
}

}  // namespace MOLBRIC
