#include "ScanGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
  std::vector<unsigned char> raster;
  resampleRaster(image, level, raster);
  return raster;
}

namespace {

// The taps of every output position padded to one count, the padding taps
// weighing 0 on the last real tap's pixel: adding 0 x a grey value changes
// no sum, so the results stay those of the taps as listed, in their order.
struct PaddedTaps {
  int count = 0;
  std::vector<int> index;      // position x count + tap
  std::vector<double> weight;
  // Whether every position's taps are the pixels first, first + 1, ...,
  // as the grid of samples gives them: then index[position x count] + tap.
  bool contiguous = true;
};

PaddedTaps padded(const AxisTaps& taps, int outSize) {
  PaddedTaps out;
  for (int i = 0; i < outSize; ++i) out.count = std::max(out.count, static_cast<int>(taps.start[i + 1] - taps.start[i]));
  out.index.resize(static_cast<size_t>(outSize) * out.count);
  out.weight.assign(out.index.size(), 0.0);
  for (int i = 0; i < outSize; ++i)
    for (int k = 0; k < out.count; ++k) {
      const size_t from = std::min(taps.start[i] + k, taps.start[i + 1] - 1);
      out.index[static_cast<size_t>(i) * out.count + k] = taps.index[from];
      if (taps.start[i] + k < taps.start[i + 1]) {
        out.weight[static_cast<size_t>(i) * out.count + k] = taps.weight[from];
        out.contiguous = out.contiguous && taps.index[from] == taps.index[taps.start[i]] + k;
      }
    }
  return out;
}

typedef double TwoDoubles __attribute__((vector_size(2 * sizeof(double))));

// acc[i] = acc[i] + weight x row[i], two positions at a time.
void addWeighted(double* acc, const double* row, double weight, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    TwoDoubles a, r;
    std::memcpy(&a, acc + i, sizeof a);
    std::memcpy(&r, row + i, sizeof r);
    a = a + weight * r;
    std::memcpy(acc + i, &a, sizeof a);
  }
  for (; i < count; ++i) acc[i] = acc[i] + weight * row[i];
}

typedef int32_t FourInts __attribute__((vector_size(4 * sizeof(int32_t))));
typedef double FourDoubles __attribute__((vector_size(4 * sizeof(double))));

// Grey values (0 to 255) as doubles, four at a time.
void toDoubles(const uint32_t* grey, int count, double* out) {
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    FourInts four;
    std::memcpy(&four, grey + x, sizeof four);
    const FourDoubles wide = __builtin_convertvector(four, FourDoubles);
    std::memcpy(out + x, &wide, sizeof wide);
  }
  for (; x < count; ++x) out[x] = static_cast<int32_t>(grey[x]);
}

}  // namespace

void resampleRaster(GreyImagerie& image, const PyramidLevel& level, std::vector<unsigned char>& raster) {
  const int W = level.width, H = level.height, stride = W + 1, sourceStride = image.width + 1;
  raster.resize(static_cast<size_t>(stride) * (H + 1));
  std::fill(raster.begin(), raster.begin() + stride, 0);
  for (int j = 1; j <= H; ++j) raster[static_cast<size_t>(j) * stride] = 0;
  if (level.factor == 1.0 && W == image.width && H == image.height) {
    // One sample per pixel, on the pixel itself: the picture as it is.
    for (size_t i = stride; i < raster.size(); ++i) raster[i] = static_cast<unsigned char>(image.data[i]);
    return;
  }
  const int grid = std::clamp(static_cast<int>(std::ceil(level.factor)), 1, 6);
  const AxisTaps acrossTaps = axisTaps(W, image.width, level.factor, grid);
  const AxisTaps downTaps = axisTaps(H, image.height, level.factor, grid);
  const PaddedTaps across = padded(acrossTaps, W);

  // Source rows resampled across, kept in a ring while output rows need them;
  // the rows an output row reads only move down from one output row to the next.
  int span = 1;
  for (int j = 0; j < H; ++j) {
    const auto first = downTaps.index.begin() + downTaps.start[j], last = downTaps.index.begin() + downTaps.start[j + 1];
    span = std::max(span, *std::max_element(first, last) - *std::min_element(first, last) + 1);
  }
  std::vector<double> ring(static_cast<size_t>(span) * W), sum(W), sourceRow(image.width + across.count, 0.0);
  int nextRow = 0;  // the first source row not yet resampled across
  auto acrossRow = [&](int y) { return &ring[static_cast<size_t>(y % span) * W]; };

  for (int j = 0; j < H; ++j) {
    const size_t first = downTaps.start[j], last = downTaps.start[j + 1];
    const int lastRow = *std::max_element(downTaps.index.begin() + first, downTaps.index.begin() + last);
    nextRow = std::max(nextRow, *std::min_element(downTaps.index.begin() + first, downTaps.index.begin() + last));
    for (; nextRow <= lastRow; ++nextRow) {
      const uint32_t* source = image.data + static_cast<size_t>(nextRow + 1) * sourceStride + 1;
      double* out = acrossRow(nextRow);
      const int* index = across.index.data();
      const double* weight = across.weight.data();
      if (across.contiguous) {
        // The row in doubles once; the padding taps read zeros past its end.
        toDoubles(source, image.width, sourceRow.data());
        for (int i = 0; i < W; ++i, index += across.count, weight += across.count) {
          const double* pixels = &sourceRow[*index];
          double v = 0.0;
          for (int k = 0; k < across.count; ++k) v += weight[k] * pixels[k];
          out[i] = v;
        }
        continue;
      }
      for (int i = 0; i < W; ++i, index += across.count, weight += across.count) {
        double v = 0.0;
        for (int k = 0; k < across.count; ++k) v += weight[k] * source[index[k]];
        out[i] = v;
      }
    }
    std::fill(sum.begin(), sum.end(), 0.0);
    for (size_t k = first; k < last; ++k) addWeighted(sum.data(), acrossRow(downTaps.index[k]), downTaps.weight[k], W);
    unsigned char* row = &raster[static_cast<size_t>(j + 1) * stride + 1];
    for (int i = 0; i < W; ++i) row[i] = static_cast<unsigned char>(std::clamp(sum[i] + 0.5, 0.0, 255.0));
  }
}

void mirrorRaster(std::vector<unsigned char>& raster, int width, int height) {
  for (int y = 1; y <= height; ++y) {
    auto row = raster.begin() + static_cast<long>(y) * (width + 1);
    std::reverse(row + 1, row + 1 + width);
  }
}

}  // namespace MOLBRIC
