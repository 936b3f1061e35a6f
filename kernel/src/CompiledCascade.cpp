#include "CompiledCascade.h"

#include <cmath>
#include <cstdint>
#include <typeinfo>

namespace MOLBRIC {

bool isPlainCascade(HaarCascadier& cascade) {
  if (typeid(cascade) != typeid(HaarCascadier)) return false;
  for (int s = 0; s < cascade.count; ++s) {
    HaarStrongier* stage = cascade.strongiers[s];
    if (!stage || typeid(*stage) != typeid(HaarStrongier)) return false;
    for (int w = 0; w < stage->count; ++w) {
      HaarWeakier* weak = stage->weakiers[w];
      if (!weak || typeid(*weak) != typeid(HaarWeakier)) return false;
      if (!weak->feature || weak->feature->count < 2) return false;
    }
  }
  return true;
}

namespace {

void copyOffsets(const Rectangle& r, int (&out)[4]) {
  out[0] = r.offsetTopLeft;
  out[1] = r.offsetTopRight;
  out[2] = r.offsetBottomLeft;
  out[3] = r.offsetBottomRight;
}

}  // namespace

void compileScale(HaarCascadier& cascade, std::vector<Rectangle*>& rectangles, double scale,
                  int stride, int baseWidth, int baseHeight, ScaleScan& out) {
  for (Rectangle* r : rectangles) r->rescale(scale, stride);
  out.scale = scale;
  out.windowWidth = static_cast<int>(baseWidth * scale + 0.5);
  out.windowHeight = static_cast<int>(baseHeight * scale + 0.5);
  out.area = static_cast<double>(out.windowWidth * out.windowHeight);
  out.ratio = static_cast<double>(out.windowWidth) / baseWidth;
  out.step = static_cast<int>(scale * 1.2 + 0.5);
  out.weaks.clear();
  out.stages.clear();
  for (int s = 0; s < cascade.count; ++s) {
    const HaarStrongier& stage = *cascade.strongiers[s];
    out.stages.push_back({static_cast<int>(out.weaks.size()), stage.count, stage.threshold});
    for (int w = 0; w < stage.count; ++w) {
      const HaarWeakier& weak = *stage.weakiers[w];
      const UprightHaarFeature& f = *weak.feature;
      CompiledWeak c;
      copyOffsets(*f.rectangles[0], c.r0);
      copyOffsets(*f.rectangles[1], c.r1);
      c.q = f.rectangles[0]->area / f.rectangles[1]->area;
      c.weight0 = f.weights[0];
      c.threshold = weak.threshold;
      c.vote[1] = weak.polarity ? weak.alpha : -weak.alpha;
      c.vote[0] = weak.polarity ? -weak.alpha : weak.alpha;
      out.weaks.push_back(c);
    }
  }
}

int columnCount(const ScaleScan& scan, int imageWidth) {
  const int last = imageWidth - scan.windowWidth;
  return last < 1 ? 0 : (last - 1) / scan.step + 1;
}

namespace {

// A rectangle sum as a double. The true sum is never negative and far below
// 2^63, so converting it as a signed value gives the same double as an
// unsigned conversion, in one instruction.
inline double rectangleSum(const uint64_t* I, const int (&r)[4]) {
  const uint64_t sum = I[r[3]] - I[r[2]] - I[r[1]] + I[r[0]];
  return static_cast<double>(static_cast<int64_t>(sum));
}

// The cascade's verdict on one window from stage `first` on: classify()
// unrolled, same operations, same order.
inline bool acceptsFrom(const ScaleScan& scan, size_t first, const uint64_t* window, double d,
                        bool minusRejects, bool plusRejects) {
  const CompiledWeak* weaks = scan.weaks.data();
  for (size_t s = first; s < scan.stages.size(); ++s) {
    const CompiledStage& stage = scan.stages[s];
    double sum = 0.0;
    for (int i = stage.first, end = stage.first + stage.count; i < end; ++i) {
      const CompiledWeak& w = weaks[i];
      const double t1 = rectangleSum(window, w.r1) * w.q;
      const double t0 = rectangleSum(window, w.r0) * w.weight0;
      const double v = (t1 + t0) / d;
      sum = w.vote[v < w.threshold] + sum;
    }
    if (sum < stage.threshold ? minusRejects : plusRejects) return false;
  }
  return true;
}

// N windows of a column at once, so that each weak classifier is read once
// for all of them. Each window still goes through exactly its own operations
// in order; once any is rejected, the others go on one by one.
template <int N>
inline void acceptsGroup(const ScaleScan& scan, const uint64_t* const (&windows)[N], const double (&d)[N],
                         bool minusRejects, bool plusRejects, bool (&accept)[N]) {
  const CompiledWeak* weaks = scan.weaks.data();
  for (size_t s = 0; s < scan.stages.size(); ++s) {
    const CompiledStage& stage = scan.stages[s];
    double sum[N] = {};
    for (int i = stage.first, end = stage.first + stage.count; i < end; ++i) {
      const CompiledWeak& w = weaks[i];
      for (int k = 0; k < N; ++k) {
        const double t1 = rectangleSum(windows[k], w.r1) * w.q;
        const double t0 = rectangleSum(windows[k], w.r0) * w.weight0;
        const double v = (t1 + t0) / d[k];
        sum[k] = w.vote[v < w.threshold] + sum[k];
      }
    }
    bool anyRejected = false;
    bool rejected[N];
    for (int k = 0; k < N; ++k) {
      rejected[k] = sum[k] < stage.threshold ? minusRejects : plusRejects;
      anyRejected = anyRejected || rejected[k];
    }
    if (anyRejected) {
      for (int k = 0; k < N; ++k)
        accept[k] = !rejected[k] && acceptsFrom(scan, s + 1, windows[k], d[k], minusRejects, plusRejects);
      return;
    }
  }
  for (bool& a : accept) a = true;
}

}  // namespace

void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, std::vector<Rectangle>& accepted) {
  const int W = image.width, H = image.height, stride = W + 1;
  const int w = scan.windowWidth, h = scan.windowHeight;
  const uint64_t* I = image.integral;
  // A stage's result is -1.0 or +1.0; which of them falls below the cascade
  // threshold is fixed for the whole scan.
  const bool minusRejects = -1.0 < cascadeThreshold;
  const bool plusRejects = 1.0 < cascadeThreshold;
  double ratio = scan.ratio;

  // The window at row y: its top-left index in the tables and the divisor
  // its features use, (ratio x sd) x ratio.
  struct Window {
    int topLeft;
    double d;
  };
  auto windowAt = [&](int x, int y) {
    const int topLeft = (y - 1) * stride + (x - 1);
    const int bottomLeft = topLeft + h * stride;
    const double sd = windowDeviation(image, topLeft, bottomLeft, w, scan.area);
    return Window{topLeft, (ratio * sd) * ratio};
  };
  auto accept = [&](int x, int y, const Window& window) {
    Rectangle r(x, y, w, h);
    r.area = scan.area;
    r.offsetTopLeft = window.topLeft;
    r.offsetTopRight = window.topLeft + w;
    r.offsetBottomLeft = window.topLeft + h * stride;
    r.offsetBottomRight = r.offsetBottomLeft + w;
    accepted.push_back(r);
  };

  const int lastY = H - h;
  // Four windows at a time keep four independent chains of arithmetic busy.
  constexpr int kGroup = 4;
  for (int column = firstColumn; column < lastColumn; ++column) {
    const int x = 1 + column * scan.step;
    int y = 1;
    for (; y + (kGroup - 1) * scan.step <= lastY; y += kGroup * scan.step) {
      Window group[kGroup];
      const uint64_t* bases[kGroup];
      double d[kGroup];
      for (int k = 0; k < kGroup; ++k) {
        group[k] = windowAt(x, y + k * scan.step);
        bases[k] = I + group[k].topLeft;
        d[k] = group[k].d;
      }
      bool verdict[kGroup];
      acceptsGroup<kGroup>(scan, bases, d, minusRejects, plusRejects, verdict);
      for (int k = 0; k < kGroup; ++k)
        if (verdict[k]) accept(x, y + k * scan.step, group[k]);
    }
    for (; y <= lastY; y += scan.step) {
      const Window a = windowAt(x, y);
      if (acceptsFrom(scan, 0, I + a.topLeft, a.d, minusRejects, plusRejects)) accept(x, y, a);
    }
  }
}

}  // namespace MOLBRIC
