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
  return Rectangle(static_cast<int>(std::lround(left * factor + originX)) + 1,
                   static_cast<int>(std::lround((window.y - 1) * factor + originY)) + 1,
                   static_cast<int>(std::lround(window.width * factor)),
                   static_cast<int>(std::lround(window.height * factor)));
}

std::vector<ShrunkSize> shrinkLadder(int imageWidth, int imageHeight, int minWidth, int minHeight) {
  std::vector<ShrunkSize> ladder;
  for (double factor = 1.0;; factor *= kScaleFactor) {
    const int width = static_cast<int>(imageWidth / factor), height = static_cast<int>(imageHeight / factor);
    if (width < minWidth || height < minHeight || width < 1 || height < 1) break;
    ladder.push_back({factor, width, height});
  }
  return ladder;
}

SamplePlacement wholePicture(int imageWidth, int imageHeight, const ShrunkSize& size) {
  SamplePlacement whole;
  whole.centreX = imageWidth / 2.0;
  whole.centreY = imageHeight / 2.0;
  whole.side = size.width * size.factor;
  return whole;
}

std::vector<PyramidLevel> pyramidLevels(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                        const WindowWidthLimits& limits) {
  std::vector<PyramidLevel> levels;
  if (baseWidth < 1 || baseHeight < 1) return levels;
  // One pixel wider and taller than the window: the last column and row are
  // never covered, as in the other scan.
  for (const ShrunkSize& size : shrinkLadder(imageWidth, imageHeight, baseWidth + 1, baseHeight + 1)) {
    if (!limits.admits(static_cast<int>(std::lround(baseWidth * size.factor)))) continue;
    PyramidLevel level{size.factor, size.width, size.height, rung(1.0, size.width + 1, baseWidth, baseHeight)};
    level.base.step = size.factor > 2.0 ? 1 : 2;
    levels.push_back(level);
  }
  return levels;
}

std::vector<PyramidLevel> enlargedLevels(int imageWidth, int imageHeight, int baseWidth, int baseHeight,
                                         int minWindow, const WindowWidthLimits& limits) {
  std::vector<PyramidLevel> levels;
  if (baseWidth < 1 || baseHeight < 1 || imageWidth <= baseWidth || imageHeight <= baseHeight) return levels;
  for (double enlarge = kScaleFactor;; enlarge *= kScaleFactor) {
    const double factor = 1.0 / enlarge;
    const int window = static_cast<int>(std::lround(baseWidth * factor));
    if (window < minWindow || window < 1) break;
    if (!limits.admits(window)) continue;
    const int width = static_cast<int>(imageWidth * enlarge), height = static_cast<int>(imageHeight * enlarge);
    PyramidLevel level{factor, width, height, rung(1.0, width + 1, baseWidth, baseHeight)};
    level.base.step = 2;
    levels.push_back(level);
  }
  return levels;
}

namespace {

// Where one sample coordinate falls along an axis of `size` pixels: clamped
// to the picture, the pixel before it, the one after (the same at the last
// pixel) and how far it lies between them.
struct AxisPoint {
  int before;
  int after;
  double fraction;
  double rest;  // 1 - fraction: the weight of the pixel before
};

AxisPoint axisPoint(double p, int size) {
  p = std::clamp(p, 0.0, size - 1.0);
  const int before = static_cast<int>(p);
  const double fraction = p - before;
  return {before, std::min(before + 1, size - 1), fraction, 1 - fraction};
}

template <class Pixel>
double between(const Pixel* row, const AxisPoint& x) {
  return row[x.before] * x.rest + row[x.after] * x.fraction;
}

double between(double before, double after, const AxisPoint& y) { return before * y.rest + after * y.fraction; }

template <class Pixel>
double bilinear(const GreyPlane<Pixel>& picture, double x, double y) {
  const AxisPoint across = axisPoint(x, picture.width), down = axisPoint(y, picture.height);
  const double top = between(picture.pixels + down.before * picture.stride, across);
  const double bottom = between(picture.pixels + down.after * picture.stride, across);
  return between(top, bottom, down);
}

// The samples of result pixel i along an axis of `count` result pixels lie
// at these offsets from the placement's centre, in picture pixels.
struct SampleGrid {
  int samples;  // per axis
  double step;  // picture pixels per result pixel

  double offset(int i, int sample, int count) const { return (i + (sample + 0.5) / samples - count / 2.0) * step; }
  unsigned char mean(double total) const {
    return static_cast<unsigned char>(std::clamp(total / (samples * samples) + 0.5, 0.0, 255.0));
  }
};

SampleGrid sampleGridFor(const SamplePlacement& at, int width) {
  const double step = at.side / width;
  return {std::clamp(static_cast<int>(std::ceil(step)), 1, 6), step};
}

// Any placement: each sample point turned about the centre on its own.
template <class Pixel>
void sampleTurned(const GreyPlane<Pixel>& picture, const SamplePlacement& at, int width, int height,
                  unsigned char* out, size_t outStride) {
  const SampleGrid grid = sampleGridFor(at, width);
  const double c = std::cos(at.angle), s = std::sin(at.angle);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      double total = 0.0;
      for (int gy = 0; gy < grid.samples; ++gy)
        for (int gx = 0; gx < grid.samples; ++gx) {
          double u = grid.offset(i, gx, width);
          const double v = grid.offset(j, gy, height);
          if (at.mirror) u = -u;
          total += bilinear(picture, at.centreX + c * u - s * v - 0.5, at.centreY + s * u + c * v - 0.5);
        }
      out[j * outStride + i] = grid.mean(total);
    }
}

// An upright placement gives the same sample points, in the same arithmetic
// (a turn by 0 adds and subtracts exact zeros), but each sample's column
// depends only on i and its row only on j: every picture row is interpolated
// across once, kept in a ring while result rows still read it.
template <class Pixel>
void sampleUpright(const GreyPlane<Pixel>& picture, const SamplePlacement& at, int width, int height,
                   unsigned char* out, size_t outStride) {
  const SampleGrid grid = sampleGridFor(at, width);
  const int n = grid.samples;
  // Sample gx of result pixel i is column gx * width + i, so that the sums
  // below run along whole rows.
  std::vector<AxisPoint> across, down;
  for (int gx = 0; gx < n; ++gx)
    for (int i = 0; i < width; ++i) {
      const double u = grid.offset(i, gx, width);
      across.push_back(axisPoint(at.centreX + (at.mirror ? -u : u) - 0.5, picture.width));
    }
  for (int j = 0; j < height; ++j)
    for (int gy = 0; gy < n; ++gy) down.push_back(axisPoint(at.centreY + grid.offset(j, gy, height) - 0.5, picture.height));

  // The rows one result row reads only move down from one result row to the next.
  int span = 1;
  for (int j = 0; j < height; ++j) span = std::max(span, down[j * n + n - 1].after - down[j * n].before + 1);
  const size_t rowLength = across.size();
  std::vector<double> ring(static_cast<size_t>(span) * rowLength);
  auto interpolated = [&](int y) { return &ring[static_cast<size_t>(y % span) * rowLength]; };
  int nextRow = 0;  // the first picture row not yet interpolated across

  std::vector<double> totals(width);
  for (int j = 0; j < height; ++j) {
    for (nextRow = std::max(nextRow, down[j * n].before); nextRow <= down[j * n + n - 1].after; ++nextRow) {
      const Pixel* row = picture.pixels + nextRow * picture.stride;
      double* values = interpolated(nextRow);
      for (size_t k = 0; k < rowLength; ++k) values[k] = between(row, across[k]);
    }
    std::fill(totals.begin(), totals.end(), 0.0);
    for (int gy = 0; gy < n; ++gy) {
      const AxisPoint& y = down[j * n + gy];
      // Each result pixel still adds its samples row by row, left to right.
      for (int gx = 0; gx < n; ++gx) {
        const double* top = interpolated(y.before) + static_cast<size_t>(gx) * width;
        const double* bottom = interpolated(y.after) + static_cast<size_t>(gx) * width;
        for (int i = 0; i < width; ++i) totals[i] += between(top[i], bottom[i], y);
      }
    }
    for (int i = 0; i < width; ++i) out[j * outStride + i] = grid.mean(totals[i]);
  }
}

template <class Pixel>
void sampleAny(const GreyPlane<Pixel>& picture, const SamplePlacement& at, int width, int height,
               unsigned char* out, size_t outStride) {
  if (width < 1 || height < 1 || picture.width < 1 || picture.height < 1) return;
  if (std::sin(at.angle) == 0.0 && std::cos(at.angle) == 1.0)
    sampleUpright(picture, at, width, height, out, outStride);
  else
    sampleTurned(picture, at, width, height, out, outStride);
}

}  // namespace

void sampleGrid(const GreyPlane<uint8_t>& picture, const SamplePlacement& at, int width, int height,
                unsigned char* out, size_t outStride) {
  sampleAny(picture, at, width, height, out, outStride);
}

void sampleGrid(const GreyPlane<uint32_t>& picture, const SamplePlacement& at, int width, int height,
                unsigned char* out, size_t outStride) {
  sampleAny(picture, at, width, height, out, outStride);
}

std::vector<unsigned char> resampledRaster(GreyImagerie& image, const PyramidLevel& level) {
  std::vector<unsigned char> raster;
  resampleRaster(image, level, raster);
  return raster;
}

void resampleRaster(GreyImagerie& image, const PyramidLevel& level, std::vector<unsigned char>& raster) {
  const size_t stride = static_cast<size_t>(level.width) + 1;
  raster.assign(stride * (level.height + 1), 0);
  const SamplePlacement whole = wholePicture(image.width, image.height, {level.factor, level.width, level.height});
  sampleGrid(greyPlane(image), whole, level.width, level.height, &raster[stride + 1], stride);
}

void mirrorRaster(std::vector<unsigned char>& raster, int width, int height) {
  for (int y = 1; y <= height; ++y) {
    auto row = raster.begin() + static_cast<long>(y) * (width + 1);
    std::reverse(row + 1, row + 1 + width);
  }
}

}  // namespace MOLBRIC
