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
  equalise();
  buildIntegrals();
  computeGlobalStatistics();
}

GreyImagerie::~GreyImagerie() {
  delete[] data;
  delete[] integral;
  delete[] squareIntegral;
}

void GreyImagerie::equalise() {
  uint32_t counters[256] = {};
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) ++counters[getPixel(x, y)];

  const int n = width * height;
  if (n <= 0) return;  // no pixels, nothing to map
  double c = 0;
  for (int i = 0; i < 256; ++i) {
    c += counters[i];
    counters[i] = static_cast<uint32_t>(c / n * 255.0 + 0.5);
  }

  const int stride = width + 1;
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) {
      uint32_t& p = data[x + y * stride];
      p = counters[p];
    }
}

void GreyImagerie::buildIntegrals() {
  std::memset(integral, 0, sizeof(uint64_t) * size);
  std::memset(squareIntegral, 0, sizeof(uint64_t) * size);
  const int stride = width + 1;
  for (int y = 1; y <= height; ++y) {
    for (int x = 1; x <= width; ++x) {
      const int i = x + y * stride;
      const uint64_t p = data[i];
      integral[i] = p + integral[i - 1] + integral[i - stride] - integral[i - stride - 1];
      squareIntegral[i] = p * p + squareIntegral[i - 1] + squareIntegral[i - stride] -
                          squareIntegral[i - stride - 1];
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
