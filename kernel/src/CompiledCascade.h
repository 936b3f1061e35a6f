#ifndef MOLBRIC_COMPILEDCASCADE_H
#define MOLBRIC_COMPILEDCASCADE_H

// The scan's own form of a cascade at one scale: every weak classifier's
// corner offsets, area ratio and decision values in one flat array, so that a
// window is judged in a tight loop without virtual calls or pointer chasing.
// It performs the same floating-point operations in the same order as
// HaarCascadier::classify, so it accepts exactly the same windows.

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

struct ScaleScan {
  ScanScale at;
  std::vector<CompiledWeak> weaks;
  std::vector<CompiledStage> stages;
};

// The stages at one scale: each rectangle scaled on a copy exactly as the
// classifier tree scales its own, and each stage threshold moved by
// stageOffset. The stages are only read.
void compileScale(const std::vector<ModelStage>& stages, const ScanScale& at, double stageOffset, ScaleScan& out);

// The per-window evaluation of both scans: scans columns [firstColumn,
// lastColumn) of the scale's column list, appending
// accepted windows in x-then-y order. wideLanes lets it use the processor's
// 256-bit vector instructions when it has them; the answers are the same.
void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted);

}  // namespace MOLBRIC

#endif
