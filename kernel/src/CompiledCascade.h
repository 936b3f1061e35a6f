#ifndef MOLBRIC_COMPILEDCASCADE_H
#define MOLBRIC_COMPILEDCASCADE_H

// The scan's own form of a cascade at one scale: every weak classifier's
// corner offsets, area ratio and decision values in one flat array, so that a
// window is judged in a tight loop without virtual calls or pointer chasing.
// It performs the same floating-point operations in the same order as
// HaarCascadier::classify, so it accepts exactly the same windows. Where the
// processor has AVX2, a single-precision filter decides first and only the
// windows it cannot decide for certain are judged in double precision.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HaarFeature.h"
#include "ModelStages.h"
#include "ScanGeometry.h"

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

// A weak classifier in single precision, for the filter. Where the float
// value's gap to the threshold (both times the window's divisor) is larger
// than `margin`, its sign gives the vote the double value gives; otherwise
// the window's stage is summed again in doubles. A margin that is not a
// number leaves every window to the doubles.
struct FilterWeak {
  // The first rectangle's four corners, then the second's, as pointer
  // offsets so that a load adds them without widening them first.
  std::ptrdiff_t corners[8];
  float q;
  float weight0;
  float threshold;
  float margin;
  float vote[2];
};

// A stage sum in floats at or above passFrom certainly passes in double
// precision, and one below failBelow certainly fails; in between (or when
// both are not a number) the stage is summed again in doubles.
struct FilterStage {
  float passFrom;
  float failBelow;
};

struct ScaleScan {
  ScanScale at;
  std::vector<CompiledWeak> weaks;
  std::vector<CompiledStage> stages;
  // The filter's form of the same stages. Not made where a rectangle sum
  // could reach 2^31, which the filter's 32-bit sums cannot hold.
  bool filterReady = false;
  std::vector<FilterWeak> filterWeaks;
  std::vector<FilterStage> filterStages;
};

// The integral table modulo 2^32, the form the filter reads: a rectangle sum
// below 2^31 comes out exact from it. Empty when the processor lacks AVX2 or
// the table has more entries than 32-bit indices reach.
std::vector<uint32_t> filterSums(const GreyImagerie& image, bool wideLanes);

// The stages at one scale: each rectangle scaled on a copy exactly as the
// classifier tree scales its own, and each stage threshold moved by
// stageOffset. The stages are only read.
void compileScale(const std::vector<ModelStage>& stages, const ScanScale& at, double stageOffset, ScaleScan& out);

// The per-window evaluation of both scans: scans columns [firstColumn,
// lastColumn) of the scale's column list, appending
// accepted windows in x-then-y order. wideLanes lets it use the processor's
// 256-bit vector instructions when it has them; lowSums (filterSums of the
// same image, or null) lets it run the single-precision filter over rows of
// neighbouring windows. The answers are the same either way.
void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted,
                 const uint32_t* lowSums = nullptr);

}  // namespace MOLBRIC

#endif
