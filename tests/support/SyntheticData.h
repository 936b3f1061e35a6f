#ifndef VISTAMORRA_TESTS_SYNTHETIC_DATA_H
#define VISTAMORRA_TESTS_SYNTHETIC_DATA_H

// Deterministic pictures and cascades of realistic shape, for benchmarks and
// for tests that compare two ways of scanning.

#include <cstdint>
#include <string>
#include <vector>

namespace synthetic {

// A grey raster of (width + 1) x (height + 1) bytes with a zero border, made
// of smooth gradients, blobs and noise so that windows vary in contrast.
std::vector<unsigned char> photoLikeRaster(int width, int height, uint32_t seed);

struct CascadeShape {
  int windowWidth = 20;
  int windowHeight = 20;
  int stages = 20;
  int weakClassifiers = 2000;  // spread over the stages, fewer in the first ones
  double passRate = 0.5;       // share of windows each stage lets through
  int maxRectangles = 2;       // features get 2 to this many rectangles
  // Each weak threshold is set to the exact feature value of one calibration
  // window, or to the double just below or above it, so that a value off by
  // its last bit changes that window's vote; each stage threshold likewise
  // to a stage sum that occurs.
  bool tiedThresholds = false;
  uint32_t seed = 1;
};

// A whole cascade file. Stage thresholds are calibrated on windows of
// calibration (a raster as photoLikeRaster makes) so that each stage passes
// about passRate of the windows that reach it, as trained cascades do.
std::string cascadeText(const CascadeShape& shape, const std::vector<unsigned char>& calibration,
                        int calibrationWidth, int calibrationHeight);

}  // namespace synthetic

#endif
