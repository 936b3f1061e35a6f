#include "Imagerie.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "Assert.h"
#include "Threads.h"

namespace MOLBRIC {

GreyImagerie::GreyImagerie(int width, int height, const unsigned char* rdata)
    : GreyImagerie(width, height, rdata, 1) {}

GreyImagerie::GreyImagerie(int width, int height, const unsigned char* rdata, int threads)
    : integral(nullptr),
      squareIntegral(nullptr),
      flag(false),
      stdDev(1.0),
      invStdDev(1.0),
      width(width),
      height(height),
      size((width + 1) * (height + 1)),
      data(nullptr) {
  MOLBRIC_ASSERT(rdata != 0);
  // Going on after the report: an all-black picture rather than a crash.
  std::vector<unsigned char> black;
  if (!rdata) black.assign(size, 0);
  const unsigned char* raster = rdata ? rdata : black.data();
  data = new uint32_t[size];
  try {
    integral = new uint64_t[size];
    squareIntegral = new uint64_t[size];
  } catch (...) {
    delete[] integral;
    delete[] data;
    throw;
  }
  // The border keeps the raster's values; the tables' border is 0.
  for (int x = 0; x <= width; ++x) data[x] = raster[x];
  equaliseAndIntegrate(raster, threads);
  computeGlobalStatistics();
}

GreyImagerie::~GreyImagerie() {
  delete[] data;
  delete[] integral;
  delete[] squareIntegral;
}

namespace {

// Rows [first, last) of the picture, 1-based, one band of the work.
struct RowBand {
  int first;
  int last;
};

std::vector<RowBand> rowBands(int height, int threads) {
  // A few bands a thread, so that a thread slowed by other work is made up
  // for by the others. Each thread builds its own stretch of neighbouring
  // bands (runTasksInStretches), as the ladder scan's threads fill and read
  // the filter's tables, so that a thread writes again the rows it last
  // read itself, in its own processor's cache.
  const int count = std::max(1, std::min(height, threads > 1 ? 4 * threads : 1));
  std::vector<RowBand> bands;
  for (int b = 0; b < count; ++b)
    bands.push_back({1 + static_cast<int>(static_cast<long long>(height) * b / count),
                     1 + static_cast<int>(static_cast<long long>(height) * (b + 1) / count)});
  return bands;
}

// The sums of the grey values, and of their squares, of the band's columns,
// running along the row: what the band adds to the integral tables' entries
// below it.
void bandColumnTotals(const unsigned char* raster, int stride, const uint32_t (&mapping)[256], RowBand band,
                      uint64_t* sums, uint64_t* squares) {
  for (int y = band.first; y < band.last; ++y) {
    const unsigned char* row = raster + static_cast<size_t>(y) * stride;
    for (int x = 1; x < stride; ++x) {
      const uint64_t p = mapping[row[x]];
      sums[x] += p;
      squares[x] += p * p;
    }
  }
  for (int x = 1; x < stride; ++x) {
    sums[x] += sums[x - 1];
    squares[x] += squares[x - 1];
  }
}

}  // namespace

void GreyImagerie::equaliseAndIntegrate(const unsigned char* raster, int threads) {
  const int stride = width + 1;
  const int n = width * height;
  const std::vector<RowBand> bands = rowBands(height, threads);

  // Histogram of the picture's pixels; the border never counts.
  std::vector<std::array<uint32_t, 256>> bandCounts(bands.size());
  runTasksInStretches(bands.size(), threads, [&](size_t b) {
    uint32_t counts[256];
    countGreyValues(raster + static_cast<size_t>(bands[b].first) * stride + 1, width, bands[b].last - bands[b].first,
                    stride, counts);
    std::copy(counts, counts + 256, bandCounts[b].begin());
  });
  uint32_t mapping[256] = {};
  for (const std::array<uint32_t, 256>& counts : bandCounts)
    for (int v = 0; v < 256; ++v) mapping[v] += counts[v];
  if (n > 0) equalisingMap(mapping, n);

  // Each band starts from the integral tables' row above it: the bands
  // above it summed column by column, so that the bands are then built side
  // by side. Integer sums make the order of additions immaterial.
  std::vector<uint64_t> above(2 * bands.size() * stride, 0);
  const auto sumsAbove = [&](size_t b) { return above.data() + 2 * b * stride; };
  if (bands.size() > 1) {
    runTasksInStretches(bands.size() - 1, threads, [&](size_t b) {
      bandColumnTotals(raster, stride, mapping, bands[b], sumsAbove(b + 1), sumsAbove(b + 1) + stride);
    });
    for (size_t b = 2; b < bands.size(); ++b)
      for (int x = 0; x < 2 * stride; ++x) sumsAbove(b)[x] += sumsAbove(b - 1)[x];
  }

  // Row 0 and column 0 stay 0. Each entry is the one above plus the running
  // sum of its own row: the same rectangle sum as the four-term recurrence,
  // in one pass that also maps every pixel to its equalised value.
  std::memset(integral, 0, sizeof(uint64_t) * stride);
  std::memset(squareIntegral, 0, sizeof(uint64_t) * stride);
  runTasksInStretches(bands.size(), threads, [&](size_t b) {
    const uint64_t* sumsBefore = sumsAbove(b);
    const uint64_t* squaresBefore = sumsBefore + stride;
    for (int y = bands[b].first; y < bands[b].last; ++y) {
      const unsigned char* greys = raster + static_cast<size_t>(y) * stride;
      uint32_t* row = data + static_cast<size_t>(y) * stride;
      uint64_t* sums = integral + static_cast<size_t>(y) * stride;
      uint64_t* squares = squareIntegral + static_cast<size_t>(y) * stride;
      row[0] = greys[0];
      sums[0] = 0;
      squares[0] = 0;
      uint64_t rowSum = 0, rowSquares = 0;
      for (int x = 1; x <= width; ++x) {
        const uint64_t p = mapping[greys[x]];
        row[x] = static_cast<uint32_t>(p);
        rowSum += p;
        rowSquares += p * p;
        sums[x] = sumsBefore[x] + rowSum;
        squares[x] = squaresBefore[x] + rowSquares;
      }
      sumsBefore = sums;
      squaresBefore = squares;
    }
  });
}

void GreyImagerie::computeGlobalStatistics() {
  const int stride = width + 1;
  const int last = width + height * stride;
  const int lastRowStart = height * stride;
  const uint64_t s = integral[last] - integral[lastRowStart] - integral[width] + integral[0];
  const uint64_t q =
      squareIntegral[last] - squareIntegral[lastRowStart] - squareIntegral[width] + squareIntegral[0];
  const int n = width * height;
  const double mean = static_cast<double>(s) / n;
  const double meanSquare = static_cast<double>(q) / n;
  const double variance = meanSquare - mean * mean;
  stdDev = variance > 0 ? std::sqrt(variance) : 1;
  invStdDev = 1 / stdDev;
}

void equalisingMap(uint32_t (&counts)[256], long long pixels) {
  double c = 0;
  for (int i = 0; i < 256; ++i) {
    c += counts[i];
    counts[i] = static_cast<uint32_t>(c / static_cast<double>(pixels) * 255.0 + 0.5);
  }
}

void countGreyValues(const unsigned char* pixels, int width, int height, size_t stride, uint32_t (&counts)[256]) {
  // Four histograms side by side: a run of one grey value would otherwise
  // wait on its own count, one increment after another.
  uint32_t partial[4][256] = {};
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pixels + static_cast<size_t>(y) * stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      ++partial[0][row[x]];
      ++partial[1][row[x + 1]];
      ++partial[2][row[x + 2]];
      ++partial[3][row[x + 3]];
    }
    for (; x < width; ++x) ++partial[0][row[x]];
  }
  for (int v = 0; v < 256; ++v) counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
}

void equaliseRaster(unsigned char* raster, int width, int height) {
  if (width < 1 || height < 1) return;
  const size_t stride = static_cast<size_t>(width) + 1;
  uint32_t mapping[256];
  countGreyValues(raster + stride + 1, width, height, stride, mapping);
  equalisingMap(mapping, static_cast<long long>(width) * height);
  unsigned char greyOf[256];  // the map's values are grey values
  for (int v = 0; v < 256; ++v) greyOf[v] = static_cast<unsigned char>(mapping[v]);
  for (int y = 1; y <= height; ++y)
    for (unsigned char* p = raster + y * stride + 1, *end = p + width; p < end; ++p) *p = greyOf[*p];
}

int GreyImagerie::getWidth() { return width; }
int GreyImagerie::getHeight() { return height; }
int GreyImagerie::getSize() { return size; }
bool GreyImagerie::getFlag() { return flag; }
uint32_t* GreyImagerie::getData() { return data; }
uint32_t GreyImagerie::getPixel(int x, int y) { return data[x + y * (width + 1)]; }
uint64_t GreyImagerie::getIntegral(int x, int y) { return integral[x + y * (width + 1)]; }
uint64_t GreyImagerie::getSquareIntegral(int x, int y) {
  return squareIntegral[x + y * (width + 1)];
}

}  // namespace MOLBRIC
