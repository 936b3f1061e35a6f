#ifndef MOLBRIC_COMPILEDCASCADE_H
#define MOLBRIC_COMPILEDCASCADE_H

// The scan's own form of a cascade at one scale: every weak classifier's
// corner offsets, area ratio and decision values in one flat array, so that a
// window is judged in a tight loop without virtual calls or pointer chasing.
// It performs the same floating-point operations in the same order as
// HaarCascadier::classify, so it accepts exactly the same windows. Where the
// processor has AVX2 (with FMA), a single-precision filter decides first and
// only the windows it cannot decide for certain are judged in double
// precision.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // offsets in the scale's filter table (ScaleScan::layout) so that a load
  // adds them without widening them first.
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

// How the filter's table lays out one row: the integral table's entries
// modulo 2^32, the columns dealt out by their remainder modulo `step`, so
// that windows `step` columns apart in a row (a scale of that step) lie side
// by side and eight of them load as one register. Step 1 is the integral
// table's own order. Scales of other steps than those laid out read the
// table of step 1, entry by entry.
struct FilterLayout {
  int step = 1;
  int part = 0;       // entries of each remainder's part of a row
  int rowStride = 0;  // entries of a row: step x part

  FilterLayout() = default;
  FilterLayout(int step, int stride) : step(step), part((stride + step - 1) / step), rowStride(step * part) {}
  // Where the integral table's entry (x, y), as an offset y x stride + x
  // from a window's top-left corner at a column that is a multiple of step,
  // lies from that window's place in this table.
  std::ptrdiff_t placeOf(int offset, int stride) const {
    const int x = offset % stride, y = offset / stride;
    return static_cast<std::ptrdiff_t>(y) * rowStride + static_cast<std::ptrdiff_t>(x % step) * part + x / step;
  }
  // A window's place, its top-left corner at 0-based (x, y), x a multiple of step.
  std::ptrdiff_t windowAt(int x, int y) const { return static_cast<std::ptrdiff_t>(y) * rowStride + x / step; }
};

// The steps whose scales get a table of their own: there are enough of
// their windows to repay the table.
constexpr int kLaidOutSteps = 6;
inline int filterTableStep(int scaleStep) { return scaleStep <= kLaidOutSteps ? scaleStep : 1; }

struct ScaleScan {
  ScanScale at;
  std::vector<CompiledWeak> weaks;
  std::vector<CompiledStage> stages;
  // The filter's form of the same stages. Not made where a rectangle sum
  // could reach 2^31, which the filter's 32-bit sums cannot hold.
  bool filterReady = false;
  FilterLayout layout;
  std::vector<FilterWeak> filterWeaks;
  std::vector<FilterStage> filterStages;
};

// Whether scans run the single-precision filter: with wide lanes on a
// processor that has AVX2 and fused multiply-adds.
bool filterRuns(bool wideLanes);

// The filter's table for one step, as FilterLayout says; a rectangle sum
// below 2^31 comes out exact from it. Null where the filter does not run.
// Made on up to `threads` threads.
std::unique_ptr<uint32_t[]> filterSums(const GreyImagerie& image, const FilterLayout& layout, bool wideLanes,
                                       int threads);

// The stages at one scale: each rectangle scaled on a copy exactly as the
// classifier tree scales its own, and each stage threshold moved by
// stageOffset. The stages are only read.
void compileScale(const std::vector<ModelStage>& stages, const ScanScale& at, double stageOffset, ScaleScan& out);

// The per-window evaluation of both scans: scans columns [firstColumn,
// lastColumn) and rows [firstRow, lastRow) (clipped to the scale's rows) of
// the scale's window grid, appending accepted windows in x-then-y order. wideLanes lets it use the processor's
// 256-bit vector instructions when it has them; lowSums (filterSums of the
// same image in the scale's layout, or null) lets it run the single-precision
// filter over rows of neighbouring windows. The answers are the same either
// way.
void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted,
                 const uint32_t* lowSums = nullptr, int firstRow = 0, int lastRow = INT_MAX);

}  // namespace MOLBRIC

#endif
