#ifndef VISTAMORRA_TRAINING_FEATURES_H
#define VISTAMORRA_TRAINING_FEATURES_H

#include <vector>

#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Samples.h"

namespace training {

// The upright two-rectangle shapes that the kernel's value expresses exactly:
// r0 is the whole shape with weight -1, r1 the part inside it with weight
// area(r0) / area(r1), so the value is (area ratio) * sum(part) - sum(whole).
enum class Shape { EdgeLeftRight, EdgeTopBottom, LineAcross, LineDown, CentreSurround };

struct FeatureShape {
  WeightedRectangle r0;
  WeightedRectangle r1;
};

// Every shape of every size and position in the window whose parts are at
// least minPart pixels wide and high, positions on a grid of `positionStep`.
std::vector<FeatureShape> enumerateFeatures(int windowWidth, int windowHeight, int minPart,
                                            int positionStep);

// A feature with its corners resolved in a sample's integral table, for
// evaluating it fast on many training windows.
struct CompiledFeature {
  int a[4];  // r0 corners: top-left, top-right, bottom-left, bottom-right
  int b[4];  // r1 corners
  double q;  // area(r0) / area(r1)
  double w0;
};

// Corners are offsets in an integral table of windowWidth + 1 columns.
CompiledFeature compileFeature(const WeightedRectangle& r0, const WeightedRectangle& r1, int windowWidth);

// The feature value of the window whose integral table starts at I (the
// table's stride being the one the feature was compiled for), in the same
// arithmetic and order as UprightHaarFeature::compute at scale 1 (ratio 1).
inline double featureValueAt(const CompiledFeature& f, const uint32_t* I, double sd) {
  const uint32_t sum0 = I[f.a[3]] - I[f.a[2]] - I[f.a[1]] + I[f.a[0]];
  const uint32_t sum1 = I[f.b[3]] - I[f.b[2]] - I[f.b[1]] + I[f.b[0]];
  const double t1 = static_cast<double>(sum1) * f.q;
  const double t0 = static_cast<double>(sum0) * f.w0;
  const double n = t1 + t0;
  const double ratio = 1.0;
  const double d = (ratio * sd) * ratio;
  return n / d;
}

// The same on a training window.
inline double featureValue(const CompiledFeature& f, const WindowSample& s) {
  return featureValueAt(f, s.integral.data(), s.sd);
}

// A whole model compiled for training windows; classify() follows the
// kernel's weak, stage and cascade rules (sum = vote + sum, a stage passes
// at sum >= threshold, the cascade threshold is 0).
class CompiledCascade {
 public:
  explicit CompiledCascade(const CascadeModel& model);
  bool accepts(const WindowSample& s) const;
  double stageSum(size_t stage, const WindowSample& s) const;
  size_t stageCount() const { return stages.size(); }

 private:
  struct Weak {
    CompiledFeature feature;
    double threshold;
    double alpha;
    bool polarity;
  };
  struct CompiledStage {
    std::vector<Weak> weak;
    double threshold;
  };
  std::vector<CompiledStage> stages;
};

}  // namespace training

#endif
