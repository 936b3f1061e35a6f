#include "vistamorra/training/Features.h"

#include <utility>

namespace training {

namespace {

// Adds every placement of a shape whose whole is (wholeW x wholeH) made of
// (cellsX x cellsY) cells, the part being the cell block at (partX, partY)
// of (partW x partH) cells.
void addShape(std::vector<FeatureShape>& out, int W, int H, int minPart, int step, int cellsX,
              int cellsY, int partX, int partY, int partW, int partH) {
  for (int cw = minPart; cw * cellsX <= W; ++cw) {
    for (int ch = minPart; ch * cellsY <= H; ++ch) {
      const int wholeW = cw * cellsX;
      const int wholeH = ch * cellsY;
      for (int x = 1; x - 1 + wholeW <= W; x += step) {
        for (int y = 1; y - 1 + wholeH <= H; y += step) {
          FeatureShape f;
          f.r0 = WeightedRectangle{x, y, wholeW, wholeH, -1.0};
          f.r1 = WeightedRectangle{x + partX * cw, y + partY * ch, partW * cw, partH * ch,
                          static_cast<double>(cellsX * cellsY) / (partW * partH)};
          out.push_back(f);
        }
      }
    }
  }
}

}  // namespace

std::vector<FeatureShape> enumerateFeatures(int W, int H, int minPart, int step) {
  std::vector<FeatureShape> out;
  addShape(out, W, H, minPart, step, 2, 1, 1, 0, 1, 1);  // edge: right half against whole
  addShape(out, W, H, minPart, step, 1, 2, 0, 1, 1, 1);  // edge: bottom half
  addShape(out, W, H, minPart, step, 3, 1, 1, 0, 1, 1);  // line: middle third across
  addShape(out, W, H, minPart, step, 1, 3, 0, 1, 1, 1);  // line: middle third down
  addShape(out, W, H, minPart, step, 3, 3, 1, 1, 1, 1);  // centre against surround
  return out;
}

CompiledFeature compileFeature(const WeightedRectangle& r0, const WeightedRectangle& r1, int windowWidth) {
  const int stride = windowWidth + 1;
  auto corners = [stride](const WeightedRectangle& r, int* c) {
    const int left = r.x - 1, top = r.y - 1;
    c[0] = top * stride + left;
    c[1] = top * stride + left + r.width;
    c[2] = (top + r.height) * stride + left;
    c[3] = (top + r.height) * stride + left + r.width;
  };
  CompiledFeature f;
  corners(r0, f.a);
  corners(r1, f.b);
  // Areas as the kernel stores them after rescaling at scale 1: int products as doubles.
  f.q = static_cast<double>(r0.width * r0.height) / static_cast<double>(r1.width * r1.height);
  f.w0 = r0.weight;
  return f;
}

CompiledCascade::CompiledCascade(const CascadeModel& model) {
  for (const Stage& stage : model.stages) {
    CompiledStage compiled;
    compiled.threshold = stage.threshold;
    for (const Stump& s : stage.stumps)
      compiled.weak.push_back(
          Weak{compileFeature(s.r0, s.r1, model.windowWidth), s.threshold, s.alpha, s.polarity});
    stages.push_back(std::move(compiled));
  }
}

double CompiledCascade::stageSum(size_t stage, const WindowSample& s) const {
  double sum = 0.0;
  for (const Weak& w : stages[stage].weak) {
    const bool below = featureValue(w.feature, s) < w.threshold;
    const double vote = below == w.polarity ? w.alpha : -w.alpha;
    sum = vote + sum;
  }
  return sum;
}

bool CompiledCascade::accepts(const WindowSample& s) const {
  for (size_t i = 0; i < stages.size(); ++i)
    if (stageSum(i, s) < stages[i].threshold) return false;
  return true;
}

}  // namespace training
