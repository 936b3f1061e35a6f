/*
 * Scores windows with a cascade given as a CvCascade and keeps a bounded sample of them by how
 * many stages they pass. Each stage has two parts: the stumps that map exactly, and the rest,
 * which are evaluated from their own rectangles; the two sums together meet the stage threshold. A
 * view must be compiled for the row length of the integral table it will read. The depth it
 * returns picks a reservoir, where wants decides whether the window is kept and add must follow
 * with the same depth.
 */
#include "vistamorra/training/Teacher.h"

#include <algorithm>
#include <cmath>

namespace training {

// One list is pushed per stage, even when it is empty, because compile finds a stage's dropped
// stumps by the same index as its imported ones.
TeacherCascade::TeacherCascade(const CvCascade& cascade) {
  ImportReport report;
  import = importCascade(cascade, report);
  for (const CvStage& stage : cascade.stages) {
    std::vector<CvStump> left;
    for (const CvStump& stump : stage.stumps) {
      Stump unused;
      if (!mapStumpExactly(stump, cascade.windowWidth, cascade.windowHeight, unused)) left.push_back(stump);
    }
    dropped.push_back(std::move(left));
  }
}

// Turns rectangles into offsets from a window's top-left table entry, so one view serves every
// window of tables with this stride. The stride counts the extra zero column, which is why
// compileFeature gets stride - 1.
TeacherCascade::View TeacherCascade::compile(int stride) const {
  View view;
  const double factor = thresholdFactor(import.windowWidth, import.windowHeight);
  for (size_t k = 0; k < import.stages.size(); ++k) {
    View::CompiledStage stage;
    stage.threshold = import.stages[k].threshold;
    for (const Stump& s : import.stages[k].stumps)
      stage.kept.push_back({compileFeature(s.r0, s.r1, stride - 1), s.threshold, s.alpha, s.polarity});
    for (const CvStump& s : dropped[k]) {
      View::Dropped d{};
      // A fourth or later rectangle would be ignored.
      d.count = static_cast<int>(std::min<size_t>(3, s.rects.size()));
      for (int r = 0; r < d.count; ++r) {
        const CvRect& rect = s.rects[r];
        // Corners go top-left, top-right, bottom-left, bottom-right. With stride 25, a rectangle
        // at x 2, y 3, 4 wide and 5 high gives 77, 81, 202 and 206.
        d.corners[r][0] = rect.y * stride + rect.x;
        d.corners[r][1] = rect.y * stride + rect.x + rect.width;
        d.corners[r][2] = (rect.y + rect.height) * stride + rect.x;
        d.corners[r][3] = (rect.y + rect.height) * stride + rect.x + rect.width;
        d.weights[r] = rect.weight;
      }
      d.threshold = s.threshold * factor;
      // Centring makes the two votes opposite, like the plus or minus alpha of a kept stump: 0.2
      // and 0.8 become -0.3 and 0.3.
      const double mean = (s.left + s.right) / 2.0;
      d.belowVote = s.left - mean;
      d.aboveVote = s.right - mean;
      stage.dropped.push_back(d);
    }
    view.stages.push_back(std::move(stage));
  }
  return view;
}

double TeacherCascade::View::keptSum(size_t stage, const uint32_t* window, double sd) const {
  double sum = 0.0;
  for (const Kept& w : stages[stage].kept) {
    const bool below = featureValueAt(w.feature, window, sd) < w.threshold;
    const double vote = below == w.polarity ? w.alpha : -w.alpha;
    sum = vote + sum;
  }
  return sum;
}

// The corner arithmetic is unsigned and may wrap on the way, but the result is right as long as
// the rectangle's own sum fits 32 bits. Weights are applied only after that, in double.
double TeacherCascade::View::droppedSum(size_t stage, const uint32_t* window, double sd) const {
  double sum = 0.0;
  for (const Dropped& d : stages[stage].dropped) {
    double n = 0.0;
    for (int r = 0; r < d.count; ++r) {
      const int* c = d.corners[r];
      const uint32_t rectSum = window[c[3]] - window[c[2]] - window[c[1]] + window[c[0]];
      n += d.weights[r] * static_cast<double>(rectSum);
    }
    sum += n / sd < d.threshold ? d.belowVote : d.aboveVote;
  }
  return sum;
}

// Gives the index of the first stage that fails, or the stage count when none does; a sum equal to
// the threshold passes. Three stages therefore give depths 0 to 3, so reservoirs need one more
// entry than there are stages.
size_t TeacherCascade::View::depth(const uint32_t* window, double sd) const {
  for (size_t k = 0; k < stages.size(); ++k)
    if (keptSum(k, window, sd) + droppedSum(k, window, sd) < stages[k].threshold) return k;
  return stages.size();
}

// The view must have been compiled for the stride of the sample's own integral table.
size_t teacherDepth(const TeacherCascade::View& view, const WindowSample& sample) {
  return view.depth(sample.integral.data(), sample.sd);
}

// The last depth, reached by windows that pass every stage, has its own cap; depths must be at
// least 1.
DepthReservoirs::DepthReservoirs(size_t depths, size_t capPerDepth, size_t capAtFullDepth, unsigned seed)
    : kept(depths), offered(depths, 0), caps(depths, capPerDepth), pendingSlot(depths, -1), random(seed) {
  caps.back() = capAtFullDepth;
}

// Reservoir sampling per depth: the first windows fill the reservoir, and the n-th offer after
// that stays with probability cap / n. With a cap of 100, the 400th offer draws a slot from 0 to
// 399 and is kept one time in four. Deciding first spares the caller copying pixels that would be
// thrown away.
bool DepthReservoirs::wants(size_t depth) {
  const size_t n = ++offered[depth];
  if (kept[depth].size() < caps[depth]) {
    pendingSlot[depth] = static_cast<long>(kept[depth].size());
    return true;
  }
  const size_t slot = std::uniform_int_distribution<size_t>(0, n - 1)(random);
  pendingSlot[depth] = slot < caps[depth] ? static_cast<long>(slot) : -1;
  return pendingSlot[depth] >= 0;
}

// Call only after wants returned true for this depth, since it uses the slot chosen there. The
// depth is stored in one byte, so 255 is the highest it can hold.
void DepthReservoirs::add(size_t depth, const uint8_t* pixels, size_t count) {
  HarvestedWindow w{std::vector<uint8_t>(pixels, pixels + count), static_cast<uint8_t>(depth)};
  const size_t slot = static_cast<size_t>(pendingSlot[depth]);
  if (slot == kept[depth].size())
    kept[depth].push_back(std::move(w));
  else
    kept[depth][slot] = std::move(w);
  pendingSlot[depth] = -1;
}

void harvestWindow(const std::vector<uint8_t>& pixels, const TeacherCascade& teacher,
                   const TeacherCascade::View& view, DepthReservoirs& reservoirs) {
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  const WindowSample sample = makeSample(pixels, W, H);
  const size_t d = teacherDepth(view, sample);
  if (reservoirs.wants(d)) reservoirs.add(d, pixels.data(), pixels.size());
}

namespace {

// One resampled level with its integral tables (zero first row and column).
struct Level {
  GreyPicture pixels;
  std::vector<uint32_t> integral;
  // Squares need 64 bits: at 65025 for a white pixel, 32 bits would overflow after about 66,000 of
  // them.
  std::vector<uint64_t> squares;
};

Level makeLevel(const GreyPicture& picture, const MOLBRIC::ShrunkSize& size) {
  Level level;
  level.pixels.width = size.width;
  level.pixels.height = size.height;
  level.pixels.pixels = cutWindow(picture, MOLBRIC::wholePicture(picture.width, picture.height, size), size.width,
                                  size.height);
  const int W = level.pixels.width, H = level.pixels.height, stride = W + 1;
  level.integral.assign(static_cast<size_t>(stride) * (H + 1), 0);
  level.squares.assign(level.integral.size(), 0);
  // Starting at 1 leaves row and column 0 at zero, so windows on the top or left edge need no
  // special case.
  for (int y = 1; y <= H; ++y)
    for (int x = 1; x <= W; ++x) {
      const uint32_t p = level.pixels.at(x - 1, y - 1);
      const size_t i = static_cast<size_t>(y) * stride + x;
      level.integral[i] = p + level.integral[i - 1] + level.integral[i - stride] - level.integral[i - stride - 1];
      level.squares[i] = static_cast<uint64_t>(p) * p + level.squares[i - 1] + level.squares[i - stride] -
                         level.squares[i - stride - 1];
    }
  return level;
}

}  // namespace

void harvestPicture(const GreyPicture& picture, const TeacherCascade& teacher, int step,
                    DepthReservoirs& reservoirs) {
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H);
  // Every level that still holds one window, its last column and row included.
  for (const MOLBRIC::ShrunkSize& size : MOLBRIC::shrinkLadder(picture.width, picture.height, W, H)) {
    const Level level = makeLevel(picture, size);
    const int stride = level.pixels.width + 1;
    // Compiled again for each level, because the corner offsets depend on the level's width.
    const TeacherCascade::View view = teacher.compile(stride);
    for (int y = 0; y + H <= level.pixels.height; y += step) {
      for (int x = 0; x + W <= level.pixels.width; x += step) {
        // With stride 101 and a 24 x 24 window at x 3, y 2, these are 205, 229, 2629 and 2653.
        const size_t tl = static_cast<size_t>(y) * stride + x, tr = tl + W, bl = tl + static_cast<size_t>(H) * stride,
                     br = bl + W;
        // The deviation as makeSample computes it, from exact integer sums.
        const uint32_t sum = level.integral[br] - level.integral[tr] - level.integral[bl] + level.integral[tl];
        const uint64_t squares = level.squares[br] - level.squares[tr] - level.squares[bl] + level.squares[tl];
        const double sd = MOLBRIC::deviationFromSums(sum, squares, static_cast<double>(W * H));
        const size_t d = view.depth(&level.integral[tl], sd);
        if (!reservoirs.wants(d)) continue;
        // The pixel rows are width long, not stride long; only the tables have the extra column.
        for (int j = 0; j < H; ++j)
          std::copy_n(&level.pixels.pixels[static_cast<size_t>(y + j) * level.pixels.width + x], W,
                      &pixels[static_cast<size_t>(j) * W]);
        reservoirs.add(d, pixels.data(), pixels.size());
      }
    }
  }
}

}  // namespace training
