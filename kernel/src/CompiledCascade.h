#ifndef MOLBRIC_COMPILEDCASCADE_H
#define MOLBRIC_COMPILEDCASCADE_H

// The scan's own form of a cascade at one scale: every weak classifier's
// corner offsets, area ratio and decision values in one flat array, so that a
// window is judged in a tight loop without virtual calls or pointer chasing.
// It performs the same floating-point operations in the same order as
// HaarCascadier::classify, so it accepts exactly the same windows.

#include <cmath>
#include <cstdint>
#include <vector>

#include "Classifiable.h"
#include "HaarFeature.h"

namespace MOLBRIC {

struct CompiledWeak {
  int r0[4];  // top-left, top-right, bottom-left, bottom-right, relative to the window
  int r1[4];
  double q;  // scaled area of the first rectangle over that of the second
  double weight0;
  double threshold;
  // vote[1] when the value is below the threshold, vote[0] otherwise (also
  // for a value that is not a number). Picking by index keeps the choice
  // free of branches, which the processor could not predict.
  double vote[2];
};

struct CompiledStage {
  int first;
  int count;
  double threshold;
};

struct ScaleScan {
  double scale;
  int windowWidth;
  int windowHeight;
  double area;
  double ratio;
  int step;
  std::vector<CompiledWeak> weaks;
  std::vector<CompiledStage> stages;
};

// The standard deviation of the grey values in a window whose corners sit at
// topLeft and bottomLeft (+ width) in the tables; 1.0 when the variance is
// not positive. Both scans judge windows with it.
inline double windowDeviation(const GreyImagerie& image, int topLeft, int bottomLeft, int width,
                              double area) {
  const uint64_t* I = image.integral;
  const uint64_t* Q = image.squareIntegral;
  const double s1 = static_cast<double>(I[bottomLeft + width] - I[topLeft + width] - I[bottomLeft] + I[topLeft]);
  const double s2 = static_cast<double>(Q[bottomLeft + width] - Q[topLeft + width] - Q[bottomLeft] + Q[topLeft]);
  const double mean = s1 / area;
  const double variance = s2 / area - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 1.0;
}

// Whether the tree is made only of the kernel's own classes, so that the flat
// form can stand in for classify().
bool isPlainCascade(HaarCascadier& cascade);

// Rescales every rectangle for the scale (the tree keeps the last scale's
// offsets afterwards, as after a plain scan) and copies out what the scan needs.
void compileScale(HaarCascadier& cascade, std::vector<Rectangle*>& rectangles, double scale,
                  int stride, int baseWidth, int baseHeight, ScaleScan& out);

// Scans columns [firstColumn, lastColumn) of the scale's column list, appending
// accepted windows in x-then-y order. wideLanes lets it use the processor's
// 256-bit vector instructions when it has them; the answers are the same.
void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted);

// The number of window columns at a scale.
int columnCount(const ScaleScan& scan, int imageWidth);

}  // namespace MOLBRIC

#endif
