#include "VoteScan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Classifiable.h"
#include "Threads.h"
#include "VoteLanes.h"
#include "VoteResample.h"

namespace MOLBRIC {

int judgeRowScalar(const VoteLevelJob& job, int rowBase, int* accepted) {
  return judgeRowOneByOne(job, rowBase, accepted);
}

long long capEqualisingCounts(uint32_t (&counts)[256], long long pixels) {
  if (*std::max_element(counts, counts + 256) <= kFlatShare * static_cast<double>(pixels)) return pixels;
  const long long cap = std::max(1LL, static_cast<long long>(kEqualisedShareCap * static_cast<double>(pixels)));
  long long total = 0;
  for (uint32_t& count : counts) {
    count = static_cast<uint32_t>(std::min<long long>(count, cap));
    total += count;
  }
  return total;
}

VoteLaneModel makeVoteLaneModel(const std::vector<ModelStage>& stages, int windowWidth, int windowHeight,
                                double cascadeThreshold) {
  VoteLaneModel model;
  model.windowWidth = windowWidth;
  model.windowHeight = windowHeight;
  // A stage's result is -1 or +1; which of them the cascade threshold
  // rejects is fixed, so it folds into each stage's own threshold.
  const bool minusRejects = -1.0 < cascadeThreshold, plusRejects = 1.0 < cascadeThreshold;
  model.rejectsAll = plusRejects;
  for (const ModelStage& stage : stages) {
    const double threshold = minusRejects ? stage.threshold : -HUGE_VAL;
    model.stages.push_back({static_cast<int>(model.stumps.size()), static_cast<int>(stage.stumps.size()), threshold});
    for (const ModelStump& data : stage.stumps) {
      std::array<std::array<int, 4>, 2> boxes;
      for (int r = 0; r < 2; ++r)
        boxes[r] = {data.rectangles[r][0] - 1, data.rectangles[r][1] - 1, data.rectangles[r][2],
                    data.rectangles[r][3]};
      model.rectangles.push_back(boxes);
      const double area0 = static_cast<double>(data.rectangles[0][2]) * data.rectangles[0][3];
      const double area1 = static_cast<double>(data.rectangles[1][2]) * data.rectangles[1][3];
      LaneStump stump;
      stump.ratio = static_cast<float>(area0 / area1);
      stump.weight0 = static_cast<float>(data.weights[0]);
      stump.threshold = static_cast<float>(data.threshold);
      stump.below = static_cast<float>(data.polarity ? data.alpha : -data.alpha);
      stump.above = -stump.below;
      model.stumps.push_back(stump);
    }
  }
  return model;
}

namespace {

using RowJudge = int (*)(const VoteLevelJob&, int, int*);

struct LaneChoice {
  RowJudge judge;
  int width;  // windows per register: how far a row's last register may read
};

LaneChoice laneChoice(VoteLanes lanes) {
#if defined(__x86_64__)
  if (lanes == VoteLanes::Fastest)
    // Not AVX-512 even where there is one: its wider gathers were measured
    // slower than AVX2's on the processors we run on.
    lanes = voteLanesAvailable(VoteLanes::Avx2) ? VoteLanes::Avx2 : VoteLanes::Sse2;
  switch (lanes) {
    case VoteLanes::Avx512: return {judgeRowAvx512, 16};
    case VoteLanes::Avx2: return {judgeRowAvx2, 8};
    case VoteLanes::Sse2: return {judgeRowSse2, 4};
    default: return {judgeRowScalar, 1};
  }
#else
  (void)lanes;
  return {judgeRowScalar, 1};
#endif
}

// What one scan thread keeps between levels and between pictures.
struct Workspace {
  std::vector<unsigned char> raster;
  std::vector<unsigned char> equalisedRow;  // one row of a level, equalised
  std::vector<float> resampleColumns;
  std::vector<uint32_t> sums;
  std::vector<uint32_t> squares;
  std::vector<int32_t> corners[2];
  std::vector<int> acceptedColumns;
  std::vector<int> queueBases;
  std::vector<float> queueNormalisers;
  std::vector<unsigned> queueAlive;
  std::vector<unsigned char> survivors;  // per column of a row, from its first window
  std::vector<unsigned char> admitted;   // per column of the mirror image's row
  std::vector<int> queueCounts;
  std::vector<std::pair<int, int>> windows[2];  // (left, top) in the level, from 0, per pass
};

// Workspaces outlive the scan threads, which come and go with each picture:
// a batch of pictures keeps reusing the same memory.
class WorkspacePool {
 public:
  std::unique_ptr<Workspace> take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.empty()) return std::make_unique<Workspace>();
    std::unique_ptr<Workspace> space = std::move(idle.back());
    idle.pop_back();
    return space;
  }
  void give(std::unique_ptr<Workspace> space) {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(space));
  }

 private:
  std::mutex mutex;
  std::vector<std::unique_ptr<Workspace>> idle;
};

WorkspacePool& workspaces() {
  static WorkspacePool* pool = new WorkspacePool;  // never destroyed: threads may still hand back
  return *pool;
}

class BorrowedWorkspace {
 public:
  BorrowedWorkspace() : space(workspaces().take()) {}
  ~BorrowedWorkspace() { workspaces().give(std::move(space)); }
  BorrowedWorkspace(const BorrowedWorkspace&) = delete;
  BorrowedWorkspace& operator=(const BorrowedWorkspace&) = delete;
  Workspace& operator*() { return *space; }

 private:
  std::unique_ptr<Workspace> space;
};

// The tables of a level hold the integral images of a band of its rows.
// At step 2 a table row keeps the even columns first and the odd ones after
// them, so that the windows of one row, two columns apart, sit in adjacent
// entries; at step 1 the columns are in order.
struct TableLayout {
  int stride;     // entries per table row: level width + 1
  int evenCount;  // entries of the even columns at step 2; 0 at step 1
  int at(int column) const { return evenCount ? (column & 1) * evenCount + (column >> 1) : column; }
};

// The table offset of corner (x, y) of a window whose left column has
// parity `parity`, relative to the window's base entry.
int32_t cornerOffset(const TableLayout& layout, int parity, int x, int y) {
  return y * layout.stride + (layout.evenCount ? layout.at(parity + x) : x);
}

void rectangleCorners(const TableLayout& layout, int parity, const int (&r)[4], int32_t* out) {
  out[0] = cornerOffset(layout, parity, r[0], r[1]);
  out[1] = cornerOffset(layout, parity, r[0] + r[2], r[1]);
  out[2] = cornerOffset(layout, parity, r[0], r[1] + r[3]);
  out[3] = cornerOffset(layout, parity, r[0] + r[2], r[1] + r[3]);
}

// A level's equalisation: GreyImagerie's, but on a level where one grey
// value covers more than kFlatShare of the pixels, no value counts for more
// than kEqualisedShareCap of them. A flat area (the grey margin around a
// cut-out photo, a blank backdrop) otherwise takes most of the grey scale
// for its one value and tears the greys of a face beside it apart at that
// value. Elsewhere the map is exactly GreyImagerie's.
void levelEqualisingMap(const GreyPlane<uint8_t>& level, uint32_t (&mapping)[256]) {
  countGreyValues(level.pixels, level.width, level.height, level.stride, mapping);
  const long long pixels = static_cast<long long>(level.width) * level.height;
  equalisingMap(mapping, capEqualisingCounts(mapping, pixels));
}

#if defined(__SSE2__)
// Running totals of four lanes (a, b, c, d): (a, a + b, a + b + c, a + b + c + d).
inline __m128i prefixSums(__m128i v) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

inline __m128i lastLane(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)); }

// Running totals of eight grey values (or of their squares), as two
// registers of four, carried on from `carry` (every lane the total so far),
// which then holds the new total.
struct EightTotals {
  __m128i low, high;
};
inline EightTotals runningTotals(__m128i low, __m128i high, __m128i& carry) {
  EightTotals t;
  t.low = _mm_add_epi32(prefixSums(low), carry);
  t.high = _mm_add_epi32(prefixSums(high), lastLane(t.low));
  carry = lastLane(t.high);
  return t;
}

// Adds the row above to eight totals and stores them where the layout puts
// table columns x + 1 to x + 8.
inline void storeEight(const EightTotals& t, const TableLayout& layout, int x, const uint32_t* above, uint32_t* row) {
  auto store = [&](int at, __m128i v) {
    const __m128i sum = _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + at)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at), sum);
  };
  if (!layout.evenCount) {
    store(x + 1, t.low);
    store(x + 5, t.high);
    return;
  }
  // Columns x + 1, x + 3, ... are odd (x is a multiple of 8), x + 2, ... even.
  const __m128 low = _mm_castsi128_ps(t.low), high = _mm_castsi128_ps(t.high);
  store(layout.evenCount + x / 2, _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
  store(x / 2 + 1, _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
}
#endif

// One row of both tables: entry at column x is the entry above it plus the
// first x equalised grey values of the row (their squares). Sums wrap
// modulo 2^32, in vector lanes as one at a time.
void tableRow(const unsigned char* equalised, int width, const TableLayout& layout, const uint32_t* above,
              const uint32_t* aboveSquares, uint32_t* rowSums, uint32_t* rowSquares) {
  rowSums[0] = 0;
  rowSquares[0] = 0;
  uint32_t runningSum = 0, runningSquares = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sumCarry = zero, squareCarry = zero;
  for (; x + 8 <= width; x += 8) {
    const __m128i greys = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(equalised + x)), zero);
    // A grey value's square fits 16 bits.
    const __m128i squared = _mm_mullo_epi16(greys, greys);
    storeEight(runningTotals(_mm_unpacklo_epi16(greys, zero), _mm_unpackhi_epi16(greys, zero), sumCarry), layout, x,
               above, rowSums);
    storeEight(runningTotals(_mm_unpacklo_epi16(squared, zero), _mm_unpackhi_epi16(squared, zero), squareCarry),
               layout, x, aboveSquares, rowSquares);
  }
  runningSum = static_cast<uint32_t>(_mm_cvtsi128_si32(sumCarry));
  runningSquares = static_cast<uint32_t>(_mm_cvtsi128_si32(squareCarry));
#endif
  for (; x < width; ++x) {
    const uint32_t p = equalised[x];
    runningSum += p;
    runningSquares += p * p;
    const int at = layout.at(x + 1);
    rowSums[at] = above[at] + runningSum;
    rowSquares[at] = aboveSquares[at] + runningSquares;
  }
}

// Integral tables of the level's rows [firstRow, firstRow + rows) (from 0),
// in the layout: table row 0 is zero, table row k sums the band's first k rows.
void buildBandTables(const GreyPlane<uint8_t>& level, const uint32_t (&mapping)[256], const TableLayout& layout,
                     int firstRow, int rows, int padding, Workspace& space) {
  const size_t entries = static_cast<size_t>(rows + 1) * layout.stride + padding;
  if (space.sums.size() < entries) {
    space.sums.resize(entries);
    space.squares.resize(entries);
  }
  uint32_t* sums = space.sums.data();
  uint32_t* squares = space.squares.data();
  std::fill(sums, sums + layout.stride, 0u);
  std::fill(squares, squares + layout.stride, 0u);
  std::fill(sums + static_cast<size_t>(rows + 1) * layout.stride, sums + entries, 0u);
  std::fill(squares + static_cast<size_t>(rows + 1) * layout.stride, squares + entries, 0u);
  const int width = level.width;
  space.equalisedRow.resize(width);
  unsigned char* equalised = space.equalisedRow.data();
  unsigned char greyOf[256];  // every equalised value fits a byte
  for (int v = 0; v < 256; ++v) greyOf[v] = static_cast<unsigned char>(mapping[v]);
  for (int k = 1; k <= rows; ++k) {
    const unsigned char* pixels = level.pixels + static_cast<size_t>(firstRow + k - 1) * level.stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      equalised[x] = greyOf[pixels[x]];
      equalised[x + 1] = greyOf[pixels[x + 1]];
      equalised[x + 2] = greyOf[pixels[x + 2]];
      equalised[x + 3] = greyOf[pixels[x + 3]];
    }
    for (; x < width; ++x) equalised[x] = greyOf[pixels[x]];
    uint32_t* rowSums = sums + static_cast<size_t>(k) * layout.stride;
    uint32_t* rowSquares = squares + static_cast<size_t>(k) * layout.stride;
    tableRow(equalised, width, layout, rowSums - layout.stride, rowSquares - layout.stride, rowSums, rowSquares);
  }
}

// One pass over a level: its own windows or those of its mirror image.
struct Pass {
  bool mirrored;
  int firstLeft;  // the left column of the pass's first window in the level, from 0
};

void compilePass(const VoteLaneModel& model, const TableLayout& layout, const Pass& pass, std::vector<int32_t>& corners,
                 VoteLevelJob& job) {
  const int parity = layout.evenCount ? pass.firstLeft & 1 : 0;
  corners.resize(model.stumps.size() * 8);
  for (size_t k = 0; k < model.stumps.size(); ++k) {
    for (int r = 0; r < 2; ++r) {
      int box[4];
      std::copy(model.rectangles[k][r].begin(), model.rectangles[k][r].end(), box);
      // The mirror image's feature, read on the level itself.
      if (pass.mirrored) box[0] = model.windowWidth - box[0] - box[2];
      rectangleCorners(layout, parity, box, &corners[k * 8 + r * 4]);
    }
  }
  const int window[4] = {0, 0, model.windowWidth, model.windowHeight};
  rectangleCorners(layout, parity, window, job.windowCorners);
  job.corners = corners.data();
}

struct LevelScan {
  const VoteLaneModel& model;
  const std::vector<LaneStump>& stumps;
  const std::vector<LaneStage>& stages;
  LaneChoice lanes;
};

// The columns of a pass's row that the limits leave: `count` windows from
// column `first` (columns counted from the pass's first window).
struct ColumnSpan {
  int first;
  int count;
};

ColumnSpan columnSpan(const VoteWindowLimits& limits, const PyramidLevel& level, int firstLeft, int columns,
                      int top) {
  if (!limits.leftColumns) return {0, columns};
  const auto [leftmost, rightmost] = limits.leftColumns(level, top);
  const long long step = level.base.step;
  auto floorDivide = [step](long long n) { return n >= 0 ? n / step : -((-n + step - 1) / step); };
  // Columns whose left edge lies in [leftmost, rightmost], rounded inwards.
  const long long first = std::max(0LL, -floorDivide(firstLeft - static_cast<long long>(leftmost)));
  const long long last = std::min<long long>(columns - 1, floorDivide(rightmost - static_cast<long long>(firstLeft)));
  if (last < first) return {0, 0};
  return {static_cast<int>(first), static_cast<int>(last - first + 1)};
}

// Which windows of the mirror image's row the scan judges: those whose left
// edge in the level lies at, or between, level windows of the row that
// passed the first stages (`survivors`, by column of the level's row), or
// beyond the last of them when it passed.
void admitMirrored(const unsigned char* survivors, int columns, int firstLeft, int step, const ColumnSpan& span,
                   unsigned char* admitted) {
  // Beyond the level's last window, the last one stands for it.
  auto survived = [&](int column) { return survivors[std::min(column, columns - 1)]; };
  // Consecutive mirrored windows lie one level window apart, so the level
  // windows at or before each are consecutive too, and so is whether it
  // falls between two of them: no division per window. Survivors are 0 or 1.
  const int firstLeftEdge = firstLeft + span.first * step;
  const int before = firstLeftEdge / step;
  const unsigned char between = firstLeftEdge % step != 0;
  // The windows whose neighbours both lie within the level's row, without a branch.
  const int inside = std::clamp(columns - 1 - before, 0, span.count);
  const unsigned char* at = survivors + before;
  for (int c = 0; c < inside; ++c) admitted[c] = at[c] | (between & at[c + 1]);
  for (int c = inside; c < span.count; ++c) admitted[c] = survived(before + c) | (between & survived(before + c + 1));
}

// Window rows per band of tables: about 128 raster rows.
constexpr int kBandRasterRows = 128;

// The picture's grey values at the level's size. A level of the picture's
// own size is the picture itself (the resampling copies every pixel there),
// so its bytes are read where they are.
template <class Pixel>
GreyPlane<uint8_t> levelPixels(const GreyPlane<Pixel>& picture, const PyramidLevel& level, Workspace& space) {
  if constexpr (std::is_same_v<Pixel, uint8_t>)
    if (level.factor == 1.0 && level.width == picture.width && level.height == picture.height) return picture;
  const size_t stride = static_cast<size_t>(level.width);
  space.raster.resize(stride * level.height);
  resampleForVote(picture, level, space.raster.data(), stride, space.resampleColumns);
  return {space.raster.data(), level.width, level.height, stride};
}

template <class Pixel>
void scanLevel(const LevelScan& scan, const GreyPlane<Pixel>& picture, const PyramidLevel& level, Workspace& space,
               const VoteWindowLimits& limits, std::vector<Rectangle>& found) {
  const VoteLaneModel& model = scan.model;
  const ScanScale& at = level.base;
  const int columns = at.columns(level.width), rows = at.rows(level.height);
  if (columns <= 0 || rows <= 0 || model.rejectsAll) return;
  const GreyPlane<uint8_t> pixels = levelPixels(picture, level, space);
  uint32_t mapping[256];
  levelEqualisingMap(pixels, mapping);

  const TableLayout layout{level.width + 1, at.step == 2 ? level.width / 2 + 1 : 0};
  const int lastLeft = (columns - 1) * at.step;
  const Pass passes[2] = {{false, 0}, {true, level.width - model.windowWidth - lastLeft}};
  const int passCount = limits.mirror ? 2 : 1;
  const int padding = layout.stride + scan.lanes.width;
  space.acceptedColumns.resize(columns);

  // Room for every half-register of a row, and one more to pair the last.
  const int half = std::max(1, scan.lanes.width / 2);
  const int queueCapacity = columns / half + 3;
  const size_t queueEntries = (scan.stages.size() + 1) * static_cast<size_t>(queueCapacity);
  if (space.queueBases.size() < queueEntries) {
    space.queueBases.resize(queueEntries);
    space.queueAlive.resize(queueEntries);
  }
  if (space.queueNormalisers.size() < queueEntries * half) space.queueNormalisers.resize(queueEntries * half);
  space.queueCounts.resize(scan.stages.size() + 1);
  VoteLevelJob jobs[2] = {};
  for (int p = 0; p < 2; ++p) {
    VoteLevelJob& job = jobs[p];
    job.columns = columns;
    job.stumps = scan.stumps.data();
    job.stages = scan.stages.data();
    job.stageCount = static_cast<int>(scan.stages.size());
    job.area = static_cast<double>(model.windowWidth) * model.windowHeight;
    job.inverseArea = 1.0 / job.area;
    job.queueBases = space.queueBases.data();
    job.queueNormalisers = space.queueNormalisers.data();
    job.queueAlive = space.queueAlive.data();
    job.queueCounts = space.queueCounts.data();
    job.queueCapacity = queueCapacity;
    compilePass(model, layout, passes[p], space.corners[p], job);
    space.windows[p].clear();
  }
  jobs[0].survivorStages = kMirroredAfterStages;
  // A cascade of no more stages than that judges every mirrored window.
  const bool gateMirrored = passCount == 2 && static_cast<int>(scan.stages.size()) > kMirroredAfterStages;
  const int bandRows = std::max(1, kBandRasterRows / at.step);
  space.survivors.resize(static_cast<size_t>(std::min(bandRows, rows)) * columns);
  space.admitted.resize(columns);

  // Each band's tables serve both passes.
  for (int firstRow = 0; firstRow < rows; firstRow += bandRows) {
    const int lastRow = std::min(rows, firstRow + bandRows) - 1;
    const int top = firstRow * at.step;
    buildBandTables(pixels, mapping, layout, top, lastRow * at.step + model.windowHeight - top, padding, space);
    for (int p = 0; p < passCount; ++p) {
      VoteLevelJob& job = jobs[p];
      job.sums = space.sums.data();
      job.squares = space.squares.data();
      const int columnBase = layout.evenCount ? passes[p].firstLeft >> 1 : passes[p].firstLeft;
      for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnSpan span = columnSpan(limits, level, passes[p].firstLeft, columns, row * at.step);
        unsigned char* survivors = space.survivors.data() + static_cast<size_t>(row - firstRow) * columns;
        if (p == 0 && gateMirrored) {
          std::fill(survivors, survivors + columns, 0);
          job.survivors = survivors + span.first;
        }
        if (span.count <= 0) continue;
        if (p == 1 && gateMirrored) {
          admitMirrored(survivors, columns, passes[p].firstLeft, at.step, span, space.admitted.data());
          job.admitted = space.admitted.data();
        }
        // Neighbouring windows of a row sit in neighbouring table entries.
        job.columns = span.count;
        const int rowBase = (row - firstRow) * at.step * layout.stride + columnBase + span.first;
        const int count = scan.lanes.judge(job, rowBase, space.acceptedColumns.data());
        for (int i = 0; i < count; ++i)
          space.windows[p].emplace_back(passes[p].firstLeft + (span.first + space.acceptedColumns[i]) * at.step,
                                        row * at.step);
      }
    }
  }
  for (int p = 0; p < 2; ++p) {
    std::vector<std::pair<int, int>>& windows = space.windows[p];
    // The scan's order: the (mirror) image's columns from its left, each top down.
    if (passes[p].mirrored)
      std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
    else
      std::sort(windows.begin(), windows.end());
    for (const auto& [left, top] : windows)
      found.push_back(level.toPicture(Rectangle(left + 1, top + 1, model.windowWidth, model.windowHeight), false));
  }
}

}  // namespace

bool voteLanesAvailable(VoteLanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case VoteLanes::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
    case VoteLanes::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    default: return true;
  }
#else
  return lanes == VoteLanes::Scalar || lanes == VoteLanes::Fastest;
#endif
}

namespace {

template <class Pixel>
void scanLevels(const VoteLaneModel& model, const GreyPlane<Pixel>& picture, const std::vector<PyramidLevel>& levels,
                double stageOffset, int threads, VoteLanes lanes, const VoteWindowLimits& limits,
                std::vector<Rectangle>& accepted) {
  // The offset belongs to this scan alone: its stage thresholds are its own.
  std::vector<LaneStage> stages;
  for (const VoteLaneModel::Stage& s : model.stages)
    stages.push_back({s.first, s.count, laneStageThreshold(s, stageOffset)});
  const LevelScan scan{model, model.stumps, stages, laneChoice(voteLanesAvailable(lanes) ? lanes : VoteLanes::Scalar)};

  // The biggest levels first, so that the threads finish together.
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), 0);
  auto windowsOf = [&](size_t k) {
    const ScanScale& at = levels[k].base;
    return static_cast<long long>(at.columns(levels[k].width)) * at.rows(levels[k].height);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return windowsOf(a) > windowsOf(b); });

  std::vector<std::vector<Rectangle>> found(levels.size());
  runTasks(order.size(), threads, [&](size_t i) {
    BorrowedWorkspace space;
    scanLevel(scan, picture, levels[order[i]], *space, limits, found[order[i]]);
  });
  for (const std::vector<Rectangle>& windows : found) accepted.insert(accepted.end(), windows.begin(), windows.end());
}

}  // namespace

void scanVoteLevels(const VoteLaneModel& model, const GreyPlane<uint8_t>& equalised,
                    const std::vector<PyramidLevel>& levels, double stageOffset, int threads, VoteLanes lanes,
                    std::vector<Rectangle>& accepted) {
  scanLevels(model, equalised, levels, stageOffset, threads, lanes, VoteWindowLimits(), accepted);
}

void scanVoteLevels(const VoteLaneModel& model, const GreyPlane<uint8_t>& equalised,
                    const std::vector<PyramidLevel>& levels, double stageOffset, int threads, VoteLanes lanes,
                    const VoteWindowLimits& limits, std::vector<Rectangle>& accepted) {
  scanLevels(model, equalised, levels, stageOffset, threads, lanes, limits, accepted);
}

void scanVoteLevels(const VoteLaneModel& model, GreyImagerie& image, const std::vector<PyramidLevel>& levels,
                    double stageOffset, int threads, VoteLanes lanes, std::vector<Rectangle>& accepted) {
  scanLevels(model, greyPlane(image), levels, stageOffset, threads, lanes, VoteWindowLimits(), accepted);
}

}  // namespace MOLBRIC
