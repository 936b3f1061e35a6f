#include "CompiledCascade.h"

#include <cstdint>

namespace MOLBRIC {

namespace {

void copyOffsets(const Rectangle& r, int (&out)[4]) {
  out[0] = r.offsetTopLeft;
  out[1] = r.offsetTopRight;
  out[2] = r.offsetBottomLeft;
  out[3] = r.offsetBottomRight;
}

}  // namespace

void compileScale(const std::vector<ModelStage>& stages, const ScanScale& at, double stageOffset, ScaleScan& out) {
  double scale = at.scale;
  int stride = at.stride;
  out.at = at;
  out.weaks.clear();
  out.stages.clear();
  for (const ModelStage& stage : stages) {
    out.stages.push_back({static_cast<int>(out.weaks.size()), static_cast<int>(stage.stumps.size()),
                          stage.threshold + stageOffset});
    for (const ModelStump& stump : stage.stumps) {
      Rectangle r0(stump.rectangles[0][0], stump.rectangles[0][1], stump.rectangles[0][2], stump.rectangles[0][3]);
      Rectangle r1(stump.rectangles[1][0], stump.rectangles[1][1], stump.rectangles[1][2], stump.rectangles[1][3]);
      r0.rescale(scale, stride);
      r1.rescale(scale, stride);
      CompiledWeak c;
      copyOffsets(r0, c.r0);
      copyOffsets(r1, c.r1);
      c.q = r0.area / r1.area;
      c.weight0 = stump.weights[0];
      c.threshold = stump.threshold;
      c.vote[1] = stump.polarity ? stump.alpha : -stump.alpha;
      c.vote[0] = stump.polarity ? -stump.alpha : stump.alpha;
      out.weaks.push_back(c);
    }
  }
}

namespace {

// A rectangle sum as a double. The true sum is never negative and far below
// 2^63, so converting it as a signed value gives the same double as an
// unsigned conversion, in one instruction.
inline double rectangleSum(const uint64_t* I, const int (&r)[4]) {
  const uint64_t sum = I[r[3]] - I[r[2]] - I[r[1]] + I[r[0]];
  return static_cast<double>(static_cast<int64_t>(sum));
}

// Four windows side by side in vector lanes. Each lane performs exactly the
// operations of its own window, in the same order: IEEE arithmetic gives the
// same result in a lane as in a scalar register.
constexpr int kLanes = 4;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(kLanes * sizeof(long long))));

// Runs one stage over the first `count` windows of a column's survivors and
// keeps, in order, those it does not reject; returns how many remain. Both
// arrays hold kLanes - 1 spare entries past `count`, so the last group of
// lanes may read beyond the live windows; those lanes' verdicts are ignored.
__attribute__((always_inline)) inline int runStage(const CompiledStage& stage, const CompiledWeak* weaks,
                                                   const uint64_t* I, int* topLeft, double* divisor, int count,
                                                   bool minusRejects, bool plusRejects) {
  int kept = 0;
  for (int i = 0; i < count; i += kLanes) {
    // The four windows' corners in the table (d is taken by their divisors).
    const uint64_t* a = I + topLeft[i];
    const uint64_t* b = I + topLeft[i + 1];
    const uint64_t* c = I + topLeft[i + 2];
    const uint64_t* e = I + topLeft[i + 3];
    const Lanes d = {divisor[i], divisor[i + 1], divisor[i + 2], divisor[i + 3]};
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    for (int k = stage.first, end = stage.first + stage.count; k < end; ++k) {
      const CompiledWeak& w = weaks[k];
      const Lanes s1 = {rectangleSum(a, w.r1), rectangleSum(b, w.r1), rectangleSum(c, w.r1), rectangleSum(e, w.r1)};
      const Lanes s0 = {rectangleSum(a, w.r0), rectangleSum(b, w.r0), rectangleSum(c, w.r0), rectangleSum(e, w.r0)};
      const Lanes t1 = s1 * w.q;
      const Lanes t0 = s0 * w.weight0;
      const Lanes v = (t1 + t0) / d;
      // A value that is not a number compares false and takes vote[0].
      const LaneMask below = v < w.threshold;
      sum = (below ? w.vote[1] : w.vote[0]) + sum;
    }
    const int live = count - i < kLanes ? count - i : kLanes;
    for (int lane = 0; lane < live; ++lane) {
      const bool rejected = sum[lane] < stage.threshold ? minusRejects : plusRejects;
      topLeft[kept] = topLeft[i + lane];
      divisor[kept] = divisor[i + lane];
      kept += !rejected;
    }
  }
  return kept;
}

using StageRunner = int (*)(const CompiledStage&, const CompiledWeak*, const uint64_t*, int*, double*, int, bool,
                            bool);

int runStageBaseline(const CompiledStage& stage, const CompiledWeak* weaks, const uint64_t* I, int* topLeft,
                     double* divisor, int count, bool minusRejects, bool plusRejects) {
  return runStage(stage, weaks, I, topLeft, divisor, count, minusRejects, plusRejects);
}

#if defined(__x86_64__) || defined(__i386__)
// The same code in 256-bit registers: one instruction divides all four lanes.
__attribute__((target("avx2"))) int runStageAvx2(const CompiledStage& stage, const CompiledWeak* weaks,
                                                 const uint64_t* I, int* topLeft, double* divisor, int count,
                                                 bool minusRejects, bool plusRejects) {
  return runStage(stage, weaks, I, topLeft, divisor, count, minusRejects, plusRejects);
}

StageRunner pickStageRunner(bool wideLanes) {
  return wideLanes && __builtin_cpu_supports("avx2") ? runStageAvx2 : runStageBaseline;
}
#else
StageRunner pickStageRunner(bool) { return runStageBaseline; }
#endif

}  // namespace

void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted) {
  const StageRunner judgeStage = pickStageRunner(wideLanes);
  const ScanScale& at = scan.at;
  const uint64_t* I = image.integral;
  // A stage's result is -1.0 or +1.0; which of them falls below the cascade
  // threshold is fixed for the whole scan.
  const bool minusRejects = -1.0 < cascadeThreshold;
  const bool plusRejects = 1.0 < cascadeThreshold;
  const double ratio = at.ratio;

  // The divisor a window's features use: (ratio x sd) x ratio.
  auto divisorAt = [&](int topLeft) {
    const double sd = windowDeviation(image, at, topLeft);
    return (ratio * sd) * ratio;
  };
  auto accept = [&](int x, int topLeft) {
    accepted.push_back(at.windowAt(x, (topLeft - (x - 1)) / at.stride + 1));
  };

  // The column's windows still in the running, judged stage by stage so
  // that the lanes stay full however early single windows drop out.
  const int rows = at.rows(image.height);
  std::vector<int> topLeft(rows + kLanes);
  std::vector<double> divisor(rows + kLanes);
  for (int column = firstColumn; column < lastColumn; ++column) {
    const int x = 1 + column * at.step;
    int count = 0;
    for (; count < rows; ++count) {
      topLeft[count] = at.topLeftAt(x, 1 + count * at.step);
      divisor[count] = divisorAt(topLeft[count]);
    }
    for (size_t s = 0; s < scan.stages.size() && count > 0; ++s) {
      // The spare entries repeat the last live window, a valid place to read.
      for (int k = count; k < count + kLanes - 1; ++k) {
        topLeft[k] = topLeft[count - 1];
        divisor[k] = divisor[count - 1];
      }
      count = judgeStage(scan.stages[s], scan.weaks.data(), I, topLeft.data(), divisor.data(), count,
                       minusRejects, plusRejects);
    }
    for (int k = 0; k < count; ++k) accept(x, topLeft[k]);
  }
}

}  // namespace MOLBRIC
