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

double bilinear(GreyImagerie& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width - 1.0);
  y = std::clamp(y, 0.0, image.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const double fx = x - x0, fy = y - y0;
  // The pixels sit at 1-based places in the table geometry.
  const int stride = image.width + 1;
  auto at = [&](int px, int py) { return static_cast<double>(image.data[(py + 1) * stride + px + 1]); };
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
  const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace

std::vector<unsigned char> resampledRaster(GreyImagerie& image, const PyramidLevel& level, bool mirrored) {
  const int W = level.width, H = level.height, stride = W + 1;
  std::vector<unsigned char> raster(static_cast<size_t>(stride) * (H + 1), 0);
  const double step = level.factor;  // picture pixels per resampled pixel
  const int grid = std::clamp(static_cast<int>(std::ceil(step)), 1, 6);
  const double centreX = image.width / 2.0, centreY = image.height / 2.0;
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      double total = 0.0;
      for (int gy = 0; gy < grid; ++gy)
        for (int gx = 0; gx < grid; ++gx) {
          double u = (i + (gx + 0.5) / grid - W / 2.0) * step;
          const double v = (j + (gy + 0.5) / grid - H / 2.0) * step;
          if (mirrored) u = -u;
          total += bilinear(image, centreX + u - 0.5, centreY + v - 0.5);
        }
      raster[static_cast<size_t>(j + 1) * stride + i + 1] =
          static_cast<unsigned char>(std::clamp(total / (grid * grid) + 0.5, 0.0, 255.0));
    }
  return raster;
}

}  // namespace MOLBRIC
