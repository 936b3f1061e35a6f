#include "Imagerie.h"

#include <cmath>
#include <cstring>

#include "Assert.h"

namespace MOLBRIC {

GreyImagerie::GreyImagerie(int width, int height, const unsigned char* rdata)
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
  data = new uint32_t[size];
  try {
    integral = new uint64_t[size];
    squareIntegral = new uint64_t[size];
  } catch (...) {
    delete[] integral;
    delete[] data;
    throw;
  }
  if (rdata) {
    for (int i = 0; i < size; ++i) data[i] = rdata[i];
  } else {
    // Going on after the report: an all-black picture rather than a crash.
    std::memset(data, 0, sizeof(uint32_t) * size);
  }
  equaliseAndIntegrate();
  computeGlobalStatistics();
}

GreyImagerie::~GreyImagerie() {
  delete[] data;
  delete[] integral;
  delete[] squareIntegral;
}

void GreyImagerie::equaliseAndIntegrate() {
  const int stride = width + 1;
  const int n = width * height;

  // Histogram of the picture's pixels; the border never counts.
  uint32_t mapping[256] = {};
  for (int y = 1; y <= height; ++y) {
    const uint32_t* row = data + y * stride;
    for (int x = 1; x <= width; ++x) ++mapping[row[x]];
  }
  if (n > 0) equalisingMap(mapping, n);

  // Row 0 and column 0 stay 0. Each entry is the one above plus the running
  // sum of its own row: the same rectangle sum as the four-term recurrence,
  // in one pass that also maps every pixel to its equalised value.
  std::memset(integral, 0, sizeof(uint64_t) * stride);
  std::memset(squareIntegral, 0, sizeof(uint64_t) * stride);
  for (int y = 1; y <= height; ++y) {
    uint32_t* row = data + y * stride;
    uint64_t* sums = integral + y * stride;
    uint64_t* squares = squareIntegral + y * stride;
    const uint64_t* sumsAbove = sums - stride;
    const uint64_t* squaresAbove = squares - stride;
    sums[0] = 0;
    squares[0] = 0;
    uint64_t rowSum = 0, rowSquares = 0;
    for (int x = 1; x <= width; ++x) {
      const uint64_t p = mapping[row[x]];
      row[x] = static_cast<uint32_t>(p);
      rowSum += p;
      rowSquares += p * p;
      sums[x] = sumsAbove[x] + rowSum;
      squares[x] = squaresAbove[x] + rowSquares;
    }
  }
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

void equaliseRaster(unsigned char* raster, int width, int height) {
  const size_t stride = static_cast<size_t>(width) + 1;
  uint32_t mapping[256] = {};
  for (int y = 1; y <= height; ++y)
    for (const unsigned char* p = raster + y * stride + 1, *end = p + width; p < end; ++p) ++mapping[*p];
  if (width < 1 || height < 1) return;
  equalisingMap(mapping, static_cast<long long>(width) * height);
  for (int y = 1; y <= height; ++y)
    for (unsigned char* p = raster + y * stride + 1, *end = p + width; p < end; ++p)
      *p = static_cast<unsigned char>(mapping[*p]);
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
