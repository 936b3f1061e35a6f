#include "CompiledCascade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "Threads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace MOLBRIC {

namespace {

void copyOffsets(const Rectangle& r, int (&out)[4]) {
  out[0] = r.offsetTopLeft;
  out[1] = r.offsetTopRight;
  out[2] = r.offsetBottomLeft;
  out[3] = r.offsetBottomRight;
}

}  // namespace

// The single-precision filter's bounds. u is the unit roundoff of floats,
// 2^-24: converting a value to float, and every float multiplication,
// addition and subtraction, moves a result by at most u times its size
// (apart from values below 2^-126, which move by at most 2^-150, so that a
// product of one with a rectangle sum below 2^31 moves by less than 2^-118;
// the 1e-30 added to every bound covers those).
//
// A weak classifier's decision in doubles is v < t with v = fl(n / d),
// n = fl(fl(s1 q) + fl(s0 w)) from the exact integer sums s1 and s0, and
// d > 0. Write N = s1 q + s0 w in exact arithmetic and M = s1 |q| + s0 |w|.
// In doubles |n - N| <= 2.01 ud M (ud = 2^-53). If n >= t d then n / d >= t,
// and rounding, which is monotonic and leaves the double t where it is,
// keeps fl(n / d) >= t: not below. If n < t d - 2 ud |t| d then n / d lies
// further below t than half an ulp of t, so fl(n / d) < t: below.
//
// The filter computes, in floats from the same integer sums and with fused
// multiply-adds, n' = fl(s1 q' + fl(s0 w')) and D = fl(n' - t' d'), where
// q', w', t' and d' are the float forms of q, w, t and d and the sums
// s1 and s0 are taken to floats as well. The rounded product fl(s0 w') of
// two rounded factors is within 3.0001 u of s0 w, the exact product s1 q'
// within 2.0001 u of s1 q, and their sum is rounded once more, so |n' - N|
// <= 4.0002 u M; the exact product t' d' is within 2.0001 u |t| d of t d,
// and D within u of n' - t' d'. So if D > m, with
//   m >= 5 u (M + |t| d) + 1e-30,
// then N - t d >= m / (1 + u) - 4.0002 u M - 2.0001 u |t| d > 2.01 ud M
// and the double value is not below t; if D < -m, likewise n < t d - 2 ud
// |t| d and it is below. Anything else (|D| <= m, or D not a number) is
// left to the doubles. The rectangle sums are at most 255 times their
// areas a0 and a1 and q = a0 / a1 (rounded), so M <= 255 a0 (1.001 + |w|);
// the window's deviation is at most 127.5, so d <= 128 ratio^2. The margin
// m is taken from those maxima, for every window of the scale.
//
// A stage's sum of votes: in doubles, s = fl(vote + s) over its n votes in
// order; in floats the same over the votes' float forms. With A the sum of
// the votes' sizes, every partial sum of either is at most A (1 + u), so
// the two sums differ by at most u A (converting the votes) + n u A (1 + u)
// (float additions) + n ud A (double additions) <= (n + 2) u A. A float
// sum at or above the stage threshold plus that bound passes for certain,
// one below the threshold minus the bound fails for certain, provided that
// every vote in it was certain; any other stage is summed again in doubles.
namespace {

constexpr double kFloatRoundoff = 0x1p-24;
constexpr double kTiny = 1e-30;
constexpr double kMaxDeviation = 128.0;
constexpr double kMaxGrey = 255.0;

float floatAtLeast(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

float floatAtMost(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

bool fitsFloat(double x) { return std::isfinite(x) && std::fabs(x) < 1e30; }

// A weak classifier's float form, or a margin that sends every window to
// the doubles when a value does not fit a float comfortably.
FilterWeak filterWeakOf(const CompiledWeak& c, double area0, double ratio, const FilterLayout& layout, int stride) {
  FilterWeak w;
  for (int k = 0; k < 4; ++k) {
    w.corners[k] = layout.placeOf(c.r0[k], stride);
    w.corners[4 + k] = layout.placeOf(c.r1[k], stride);
  }
  w.q = static_cast<float>(c.q);
  w.weight0 = static_cast<float>(c.weight0);
  w.threshold = static_cast<float>(c.threshold);
  w.vote[0] = static_cast<float>(c.vote[0]);
  w.vote[1] = static_cast<float>(c.vote[1]);
  const double largestSums = kMaxGrey * area0 * (1.001 + std::fabs(c.weight0));
  const double largestDivisor = kMaxDeviation * ratio * ratio * 1.001;
  const double margin = 5.0 * kFloatRoundoff * (largestSums + std::fabs(c.threshold) * largestDivisor) + kTiny;
  const bool fits = fitsFloat(c.q) && fitsFloat(c.weight0) && fitsFloat(c.threshold) && fitsFloat(c.vote[0]) &&
                    fitsFloat(c.vote[1]) && fitsFloat(margin);
  w.margin = fits ? floatAtLeast(margin) : std::numeric_limits<float>::quiet_NaN();
  return w;
}

FilterStage filterStageOf(const CompiledStage& stage, const CompiledWeak* weaks) {
  double votes = 0.0;
  for (int k = stage.first; k < stage.first + stage.count; ++k)
    votes += std::max(std::fabs(weaks[k].vote[0]), std::fabs(weaks[k].vote[1]));
  const double bound = (stage.count + 2) * kFloatRoundoff * votes * 1.01 + kTiny;
  const double inf = std::numeric_limits<double>::infinity();
  // One ulp outward absorbs the rounding of the double addition itself.
  const double above = std::nextafter(stage.threshold + bound, inf);
  const double below = std::nextafter(stage.threshold - bound, -inf);
  if (!fitsFloat(votes) || !fitsFloat(above) || !fitsFloat(below)) {
    const float unsure = std::numeric_limits<float>::quiet_NaN();
    return {unsure, unsure};
  }
  return {floatAtLeast(above), floatAtMost(below)};
}

// Filled only where every rectangle sum stays below 2^31.
void compileFilter(ScaleScan& out) {
  out.filterReady = false;
  out.filterWeaks.clear();
  out.filterStages.clear();
  const int stride = out.at.stride;
  double largestArea = 0.0;
  std::vector<double> area0s;
  for (const CompiledWeak& c : out.weaks) {
    // The corners give each rectangle's scaled width and height back.
    const auto areaOf = [stride](const int (&r)[4]) {
      const double width = r[1] - r[0], height = (r[2] - r[0]) / stride;
      return width * height;
    };
    area0s.push_back(areaOf(c.r0));
    largestArea = std::max({largestArea, areaOf(c.r0), areaOf(c.r1)});
  }
  if (kMaxGrey * largestArea >= 0x1p31) return;
  out.layout = FilterLayout(filterTableStep(out.at.step), stride);
  for (size_t k = 0; k < out.weaks.size(); ++k)
    out.filterWeaks.push_back(filterWeakOf(out.weaks[k], area0s[k], out.at.ratio, out.layout, stride));
  for (const CompiledStage& stage : out.stages) out.filterStages.push_back(filterStageOf(stage, out.weaks.data()));
  out.filterReady = true;
}

}  // namespace

bool filterRuns(bool wideLanes) {
#if defined(__x86_64__) || defined(__i386__)
  return wideLanes && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  (void)wideLanes;
  return false;
#endif
}

std::unique_ptr<uint32_t[]> filterSums(const GreyImagerie& image, const FilterLayout& layout, bool wideLanes,
                                       int threads) {
#if defined(__x86_64__) || defined(__i386__)
  if (!filterRuns(wideLanes)) return nullptr;
  // Spare entries: a register's last lanes may read up to 15 entries past
  // the last window's corner. Left unset until the threads fill their rows,
  // so that the fresh memory's first touch is shared out too. Each thread
  // fills its own stretch of rows, those its bands of windows then read.
  const int stride = image.width + 1, rows = image.height + 1;
  const size_t size = static_cast<size_t>(layout.rowStride) * rows;
  std::unique_ptr<uint32_t[]> low(new uint32_t[size + 16]);
  std::fill(low.get() + size, low.get() + size + 16, 0u);
  constexpr int kRowsAPiece = 32;
  runTasksInStretches((rows + kRowsAPiece - 1) / kRowsAPiece, threads, [&](size_t piece) {
    for (int y = static_cast<int>(piece) * kRowsAPiece, end = std::min(rows, y + kRowsAPiece); y < end; ++y) {
      const uint64_t* from = image.integral + static_cast<size_t>(y) * stride;
      uint32_t* to = low.get() + static_cast<size_t>(y) * layout.rowStride;
      // Each remainder's part of the row, then the entries that pad it. The
      // layout is read into locals: the stores could otherwise change it.
      const int step = layout.step, partSize = layout.part;
      for (int r = 0; r < step; ++r) {
        uint32_t* part = to + static_cast<size_t>(r) * partSize;
        const uint64_t* column = from + r;
        const int count = (stride - r + step - 1) / step;
        for (int q = 0; q < count; ++q, column += step) part[q] = static_cast<uint32_t>(*column);
        std::fill(part + count, part + partSize, 0u);
      }
    }
  });
  return low;
#else
  (void)image;
  (void)layout;
  (void)wideLanes;
  (void)threads;
  return nullptr;
#endif
}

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
  compileFilter(out);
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

#if defined(__x86_64__) || defined(__i386__)
// One weak classifier on one window in doubles, exactly as a lane of
// runStage computes it: the vote classify() gives.
double exactVote(const CompiledWeak& w, const uint64_t* I, int topLeft, double divisor) {
  const double t1 = rectangleSum(I + topLeft, w.r1) * w.q;
  const double t0 = rectangleSum(I + topLeft, w.r0) * w.weight0;
  const double v = (t1 + t0) / divisor;
  return w.vote[v < w.threshold];
}

// One stage on one window in doubles, in classify()'s order.
bool exactStagePasses(const CompiledStage& stage, const CompiledWeak* weaks, const uint64_t* I, int topLeft,
                      double divisor) {
  double sum = 0.0;
  for (int k = stage.first, end = stage.first + stage.count; k < end; ++k)
    sum = exactVote(weaks[k], I, topLeft, divisor) + sum;
  return !(sum < stage.threshold);
}

// The windows that leave their row's register before a stage (index s: they
// have passed stages 0 to s - 1), to be packed with others; index
// stages.size() holds the accepted ones.
struct Survivors {
  std::vector<int> topLeft;   // in the integral tables
  std::vector<int> filterAt;  // in the scale's filter table
  std::vector<double> divisor;
  void add(int at, int filterPlace, double d) {
    topLeft.push_back(at);
    filterAt.push_back(filterPlace);
    divisor.push_back(d);
  }
  void append(const Survivors& more) {
    topLeft.insert(topLeft.end(), more.topLeft.begin(), more.topLeft.end());
    filterAt.insert(filterAt.end(), more.filterAt.begin(), more.filterAt.end());
    divisor.insert(divisor.end(), more.divisor.begin(), more.divisor.end());
  }
  void resize(size_t count) {
    // Added entries repeat the last window, a valid place to read.
    topLeft.resize(count, topLeft.back());
    filterAt.resize(count, filterAt.back());
    divisor.resize(count, divisor.back());
  }
};

// Where the filter works: one scale, its tables, the survivors' queues.
struct FilterJob {
  const ScaleScan& scan;
  const uint32_t* low;  // the filter table in the scale's layout
  const uint64_t* I;
  bool minusRejects;
  bool plusRejects;
  std::vector<Survivors>& queued;
};

// A register keeps running through the stages while more than this many of
// its windows are alive; fewer are cheaper judged with the survivors of
// other registers, packed together. On a photo, 1 took the fewest
// instructions once registers ran in pairs (0: +5 %, 2: +1.3 %, 3: +7 %).
constexpr int kPackAtMost = 1;

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// How eight windows lie in the filter table: side by side (neighbours of a
// row at a scale whose step has its own table), or anywhere. The
// processor's gather instruction is slower here than plain loads, even one
// by one.
enum class RowStep { Side, Apart };

// One corner of eight windows' rectangles, the windows' places in the
// filter table at filterAt[0..7]; side by side, the register's last lanes
// may read past the row's last window, into the next part or row or the
// table's spare entries.
// `first` is the first window's place.
template <RowStep Step>
inline __m256i cornerOfEight(const uint32_t* low, const uint32_t* first, const int* filterAt,
                             std::ptrdiff_t corner) {
  if (Step == RowStep::Side) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + corner));
  const uint32_t* t = low + corner;
  return _mm256_setr_epi32(t[filterAt[0]], t[filterAt[1]], t[filterAt[2]], t[filterAt[3]], t[filterAt[4]],
                           t[filterAt[5]], t[filterAt[6]], t[filterAt[7]]);
}

// A rectangle's sums in eight windows; modulo 2^32 they are exact.
template <RowStep Step>
inline __m256 rectangleSumsOfEight(const uint32_t* low, const uint32_t* first, const int* filterAt,
                                   const std::ptrdiff_t* corner) {
  const __m256i topLeft = cornerOfEight<Step>(low, first, filterAt, corner[0]);
  const __m256i topRight = cornerOfEight<Step>(low, first, filterAt, corner[1]);
  const __m256i bottomLeft = cornerOfEight<Step>(low, first, filterAt, corner[2]);
  const __m256i bottomRight = cornerOfEight<Step>(low, first, filterAt, corner[3]);
  return _mm256_cvtepi32_ps(
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(bottomRight, bottomLeft), topRight), topLeft));
}

// A stage of at most this many weak classifiers keeps each vote's side, so
// that a float sum too close to the stage threshold is settled by adding
// the chosen votes again in doubles, without judging the features again.
// Trained stage thresholds sit at sums that windows reach: on a photo about
// one window in eight lands within the bound at a first stage of three.
constexpr int kSidesKept = 8;

// The stage's double sum over the votes whose sides `sides` holds (byte k:
// the lanes below weak classifier k's threshold), for one lane, in
// classify()'s order: the sum classify() reaches where every vote was
// certain.
bool passesWithSides(const CompiledStage& stage, const CompiledWeak* weaks, uint64_t sides, int lane) {
  double sum = 0.0;
  for (int k = 0; k < stage.count; ++k) sum = weaks[stage.first + k].vote[(sides >> (8 * k + lane)) & 1u] + sum;
  return !(sum < stage.threshold);
}

// The float sums of a stage's votes over eight windows so far, and the
// lanes where some vote was too close to call.
struct StageTally {
  __m256 sum;
  __m256 unsureVotes;
};

// One weak classifier on eight windows: its vote added to the tally. Returns
// the gap, whose sign bit says below the threshold where the vote is certain
// (a certain gap is not 0 and is a number).
template <RowStep Step>
inline __m256 tallyWeak(const FilterWeak& w, const uint32_t* low, const uint32_t* first, const int* filterAt,
                        __m256 d, StageTally& tally) {
  const __m256 s0 = rectangleSumsOfEight<Step>(low, first, filterAt, w.corners);
  const __m256 s1 = rectangleSumsOfEight<Step>(low, first, filterAt, w.corners + 4);
  // Fused: s1 q + t0 and value - threshold x d each rounded once.
  const __m256 t0 = _mm256_mul_ps(s0, _mm256_set1_ps(w.weight0));
  const __m256 value = _mm256_fmadd_ps(s1, _mm256_set1_ps(w.q), t0);
  const __m256 gap = _mm256_fnmadd_ps(_mm256_set1_ps(w.threshold), d, value);
  // Beyond the margin on either side the gap's sign decides: negative is
  // below. A lane within it (or not a number) at any weak classifier has
  // the whole stage summed again in doubles.
  const __m256 size = _mm256_and_ps(gap, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  tally.unsureVotes = _mm256_or_ps(tally.unsureVotes, _mm256_cmp_ps(size, _mm256_set1_ps(w.margin), _CMP_NGT_UQ));
  tally.sum = _mm256_add_ps(_mm256_blendv_ps(_mm256_set1_ps(w.vote[0]), _mm256_set1_ps(w.vote[1]), gap), tally.sum);
  return gap;
}

// Stage s's verdict on the `alive` lanes of one register from its tally:
// which of them it does not reject. `sides` holds each vote's side where
// the stage keeps them (kSidesKept). Inlined: it runs once a register and
// stage, and a call costs about as much as the verdict.
inline __attribute__((always_inline)) unsigned stageVerdict(const FilterJob& job, size_t s, const StageTally& tally,
                                                            bool keptSides, uint64_t sides, const int* topLeft,
                                                            const double* divisor, unsigned alive) {
  const ScaleScan& scan = job.scan;
  const CompiledStage& stage = scan.stages[s];
  // Where every vote was certain, the float sum is within the stage's bound
  // of the double sum.
  const FilterStage& bounds = scan.filterStages[s];
  unsigned pass = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(tally.sum, _mm256_set1_ps(bounds.passFrom), _CMP_GE_OQ)));
  const unsigned fail = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(tally.sum, _mm256_set1_ps(bounds.failBelow), _CMP_LT_OQ)));
  const unsigned unsure = static_cast<unsigned>(_mm256_movemask_ps(tally.unsureVotes));
  for (unsigned bits = alive & (unsure | ~(pass | fail)); bits; bits &= bits - 1) {
    const int lane = __builtin_ctz(bits);
    pass &= ~(1u << lane);
    const bool passes = keptSides && !(unsure >> lane & 1u)
                            ? passesWithSides(stage, scan.weaks.data(), sides, lane)
                            : exactStagePasses(stage, scan.weaks.data(), job.I, topLeft[lane], divisor[lane]);
    if (passes) pass |= 1u << lane;
  }
  const unsigned rejected = (job.plusRejects ? pass : 0u) | (job.minusRejects ? ~pass : 0u);
  return alive & ~rejected;
}

// Stage s on eight windows in a register of floats: returns which of the
// `alive` ones it does not reject. Lanes outside `alive` repeat live windows
// (or, side by side, read the windows that would follow); their verdicts
// are ignored.
template <RowStep Step>
unsigned survivorsOfStage(const FilterJob& job, size_t s, const int* topLeft, const int* filterAt,
                          const double* divisor, __m256 d, unsigned alive) {
  const CompiledStage& stage = job.scan.stages[s];
  const uint32_t* first = job.low + filterAt[0];
  const FilterWeak* weaks = job.scan.filterWeaks.data() + stage.first;
  StageTally tally{_mm256_setzero_ps(), _mm256_setzero_ps()};
  const bool keepSides = stage.count <= kSidesKept;
  uint64_t sides = 0;
  if (keepSides) {
    for (int k = 0; k < stage.count; ++k) {
      const __m256 gap = tallyWeak<Step>(weaks[k], job.low, first, filterAt, d, tally);
      sides |= static_cast<uint64_t>(_mm256_movemask_ps(gap)) << (8 * k);
    }
  } else {
    for (int k = 0; k < stage.count; ++k) tallyWeak<Step>(weaks[k], job.low, first, filterAt, d, tally);
  }
  return stageVerdict(job, s, tally, keepSides, sides, topLeft, divisor, alive);
}

// Stage s on sixteen neighbouring windows of a row, side by side in the
// table, as two registers: each weak classifier's offsets and numbers are
// read once for both. Updates which windows of each live.
void survivorsOfStageForTwo(const FilterJob& job, size_t s, const int* topLeft, const int* filterAt,
                            const double* divisor, __m256 d0, __m256 d1, unsigned& alive0, unsigned& alive1) {
  const CompiledStage& stage = job.scan.stages[s];
  const uint32_t* first0 = job.low + filterAt[0];
  const uint32_t* first1 = job.low + filterAt[8];
  const FilterWeak* weaks = job.scan.filterWeaks.data() + stage.first;
  StageTally tally0{_mm256_setzero_ps(), _mm256_setzero_ps()};
  StageTally tally1{_mm256_setzero_ps(), _mm256_setzero_ps()};
  const bool keepSides = stage.count <= kSidesKept;
  uint64_t sides0 = 0, sides1 = 0;
  if (keepSides) {
    for (int k = 0; k < stage.count; ++k) {
      const __m256 gap0 = tallyWeak<RowStep::Side>(weaks[k], job.low, first0, filterAt, d0, tally0);
      const __m256 gap1 = tallyWeak<RowStep::Side>(weaks[k], job.low, first1, filterAt + 8, d1, tally1);
      sides0 |= static_cast<uint64_t>(_mm256_movemask_ps(gap0)) << (8 * k);
      sides1 |= static_cast<uint64_t>(_mm256_movemask_ps(gap1)) << (8 * k);
    }
  } else {
    for (int k = 0; k < stage.count; ++k) {
      tallyWeak<RowStep::Side>(weaks[k], job.low, first0, filterAt, d0, tally0);
      tallyWeak<RowStep::Side>(weaks[k], job.low, first1, filterAt + 8, d1, tally1);
    }
  }
  alive0 = stageVerdict(job, s, tally0, keepSides, sides0, topLeft, divisor, alive0);
  alive1 = stageVerdict(job, s, tally1, keepSides, sides1, topLeft + 8, divisor + 8, alive1);
}

// Integers below 2^52 as doubles, exactly (AVX2 has no such conversion):
// placed in the mantissa of 2^52, which is then taken away.
inline __m256d exactDoubles(__m256i below52) {
  const __m256d twoTo52 = _mm256_set1_pd(0x1p52);
  return _mm256_sub_pd(_mm256_or_pd(_mm256_castsi256_pd(below52), twoTo52), twoTo52);
}

// Four windows' sums from a 64-bit table; `side` when the windows are the
// four neighbours of a row of step one, so that each corner is one plain load.
inline __m256i windowSumsOfFour(const uint64_t* table, const int* topLeft, int right, int down, bool side) {
  const auto corner = [table, topLeft, side](int offset) {
    if (side) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + topLeft[0] + offset));
    return _mm256_setr_epi64x(static_cast<long long>(table[topLeft[0] + offset]),
                              static_cast<long long>(table[topLeft[1] + offset]),
                              static_cast<long long>(table[topLeft[2] + offset]),
                              static_cast<long long>(table[topLeft[3] + offset]));
  };
  return _mm256_add_epi64(_mm256_sub_epi64(_mm256_sub_epi64(corner(down + right), corner(right)), corner(down)),
                          corner(0));
}

// Four windows' divisors, (ratio x sd) x ratio, each lane computing exactly
// what windowDeviation and the scalar scan compute for its window. The sums
// of a window are below 2^31 x 255^2 < 2^52.
void divisorsOfFour(const GreyImagerie& image, const ScanScale& at, const int* topLeft, double* divisor, bool side) {
  const int right = at.windowWidth, down = at.windowHeight * at.stride;
  const __m256d area = _mm256_set1_pd(at.area), ratio = _mm256_set1_pd(at.ratio);
  const __m256d sum = exactDoubles(windowSumsOfFour(image.integral, topLeft, right, down, side));
  const __m256d squares = exactDoubles(windowSumsOfFour(image.squareIntegral, topLeft, right, down, side));
  const __m256d mean = _mm256_div_pd(sum, area);
  const __m256d variance = _mm256_sub_pd(_mm256_div_pd(squares, area), _mm256_mul_pd(mean, mean));
  const __m256d positive = _mm256_cmp_pd(variance, _mm256_setzero_pd(), _CMP_GT_OQ);
  const __m256d sd = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(variance), positive);
  _mm256_storeu_pd(divisor, _mm256_mul_pd(_mm256_mul_pd(ratio, sd), ratio));
}

inline __m256 floatsOf(const double* divisor) {
  return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(divisor + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(divisor)));
}

// Eight neighbouring windows of a row through the stages from stage s
// while enough of them live; the rest are queued before the stage they have
// not run.
template <RowStep Step>
void filterEight(const FilterJob& job, const int* topLeft, const int* filterAt, const double* divisor,
                 unsigned alive, size_t s = 0) {
  const __m256 d = floatsOf(divisor);
  const size_t stageCount = job.scan.stages.size();
  for (; s < stageCount && alive && __builtin_popcount(alive) > kPackAtMost; ++s)
    alive = survivorsOfStage<Step>(job, s, topLeft, filterAt, divisor, d, alive);
  for (unsigned bits = alive; bits; bits &= bits - 1) {
    const int lane = __builtin_ctz(bits);
    job.queued[s].add(topLeft[lane], filterAt[lane], divisor[lane]);
  }
}

// Sixteen neighbouring windows of a row side by side, two registers in
// step while both keep enough windows alive; then each goes on alone.
void filterSixteen(const FilterJob& job, const int* topLeft, const int* filterAt, const double* divisor) {
  const __m256 d0 = floatsOf(divisor), d1 = floatsOf(divisor + 8);
  const size_t stageCount = job.scan.stages.size();
  unsigned alive0 = 0xffu, alive1 = 0xffu;
  size_t s = 0;
  for (; s < stageCount && __builtin_popcount(alive0) > kPackAtMost && __builtin_popcount(alive1) > kPackAtMost; ++s)
    survivorsOfStageForTwo(job, s, topLeft, filterAt, divisor, d0, d1, alive0, alive1);
  filterEight<RowStep::Side>(job, topLeft, filterAt, divisor, alive0, s);
  filterEight<RowStep::Side>(job, topLeft + 8, filterAt + 8, divisor + 8, alive1, s);
}

// Stage s on packed windows, eight to a register; the survivors stay, in
// order, at the front.
void filterPacked(const FilterJob& job, size_t s, Survivors& running) {
  const int count = static_cast<int>(running.topLeft.size());
  running.resize(count + 7);  // so that the last register reads valid places
  int* topLeft = running.topLeft.data();
  int* filterAt = running.filterAt.data();
  double* divisor = running.divisor.data();
  int kept = 0;
  for (int i = 0; i < count; i += 8) {
    const int live = std::min(8, count - i);
    unsigned alive = survivorsOfStage<RowStep::Apart>(job, s, topLeft + i, filterAt + i, divisor + i,
                                                      floatsOf(divisor + i), (1u << live) - 1);
    for (; alive; alive &= alive - 1) {
      const int lane = __builtin_ctz(alive);
      topLeft[kept] = topLeft[i + lane];
      filterAt[kept] = filterAt[i + lane];
      divisor[kept] = divisor[i + lane];
      ++kept;
    }
  }
  running.topLeft.resize(kept);
  running.filterAt.resize(kept);
  running.divisor.resize(kept);
}

// Columns [firstColumn, lastColumn) of one scale, row by row, eight
// neighbouring windows at a time; the windows that a register keeps alone
// are then packed with those of other registers.
void filterColumns(const FilterJob& job, const GreyImagerie& image, int firstColumn, int lastColumn, int firstRow,
                   int lastRow, std::vector<Rectangle>& accepted) {
  const ScanScale& at = job.scan.at;
  const FilterLayout& layout = job.scan.layout;
  const bool sideBySide = layout.step == at.step;
  const int rows = std::min(lastRow, at.rows(image.height));
  alignas(32) int topLeft[16];
  alignas(32) int filterAt[16];
  alignas(32) double divisor[16];
  for (int row = firstRow; row < rows; ++row) {
    const int y = 1 + row * at.step;
    for (int column = firstColumn; column < lastColumn; column += 16) {
      const int live = std::min(16, lastColumn - column);
      for (int lane = 0; lane < 16; ++lane) {
        const int x = 1 + (column + std::min(lane, live - 1)) * at.step;
        topLeft[lane] = at.topLeftAt(x, y);
        filterAt[lane] = static_cast<int>(layout.windowAt(x - 1, y - 1));
      }
      // Four live windows of step one lie side by side in the tables. Every
      // lane of a register that runs gets its divisor.
      for (int four = 0, fours = live > 8 ? 4 : 2; four < fours; ++four)
        divisorsOfFour(image, at, topLeft + 4 * four, divisor + 4 * four, at.step == 1 && live >= 4 * four + 4);
      if (sideBySide && live == 16) {
        filterSixteen(job, topLeft, filterAt, divisor);
        continue;
      }
      for (int half = 0; half < live; half += 8) {
        const unsigned alive = (1u << std::min(8, live - half)) - 1;
        if (sideBySide)
          filterEight<RowStep::Side>(job, topLeft + half, filterAt + half, divisor + half, alive);
        else
          filterEight<RowStep::Apart>(job, topLeft + half, filterAt + half, divisor + half, alive);
      }
    }
  }

  // The packed windows, stage by stage, joined before each stage by those
  // that left their registers there.
  Survivors running;
  for (size_t s = 0; s < job.scan.stages.size(); ++s) {
    running.append(job.queued[s]);
    if (!running.topLeft.empty()) filterPacked(job, s, running);
  }
  std::vector<int>& done = running.topLeft;
  done.insert(done.end(), job.queued.back().topLeft.begin(), job.queued.back().topLeft.end());
  // Back to the scan's order: x, then y.
  const int stride = at.stride;
  std::sort(done.begin(), done.end(), [stride](int a, int b) {
    return a % stride != b % stride ? a % stride < b % stride : a < b;
  });
  for (int topLeft : done) accepted.push_back(at.windowAt(topLeft % stride + 1, topLeft / stride + 1));
}

#pragma GCC pop_options
#endif

}  // namespace

void scanColumns(const ScaleScan& scan, const GreyImagerie& image, double cascadeThreshold,
                 int firstColumn, int lastColumn, bool wideLanes, std::vector<Rectangle>& accepted,
                 const uint32_t* lowSums, int firstRow, int lastRow) {
  const StageRunner judgeStage = pickStageRunner(wideLanes);
  const ScanScale& at = scan.at;
  const uint64_t* I = image.integral;
  // A stage's result is -1.0 or +1.0; which of them falls below the cascade
  // threshold is fixed for the whole scan.
  const bool minusRejects = -1.0 < cascadeThreshold;
  const bool plusRejects = 1.0 < cascadeThreshold;
#if defined(__x86_64__) || defined(__i386__)
  if (lowSums && scan.filterReady && judgeStage == runStageAvx2) {
    std::vector<Survivors> queued(scan.stages.size() + 1);
    const FilterJob job{scan, lowSums, I, minusRejects, plusRejects, queued};
    filterColumns(job, image, firstColumn, lastColumn, firstRow, lastRow, accepted);
    return;
  }
#else
  (void)tables;
#endif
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
  const int rows = std::max(0, std::min(lastRow, at.rows(image.height)) - firstRow);
  std::vector<int> topLeft(rows + kLanes);
  std::vector<double> divisor(rows + kLanes);
  for (int column = firstColumn; column < lastColumn; ++column) {
    const int x = 1 + column * at.step;
    int count = 0;
    for (; count < rows; ++count) {
      topLeft[count] = at.topLeftAt(x, 1 + (firstRow + count) * at.step);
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
