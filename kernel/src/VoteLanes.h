#ifndef MOLBRIC_VOTELANES_H
#define MOLBRIC_VOTELANES_H

// The inner loop of the vote's scan: one row of windows of one level (or of
// its mirror image) judged stage by stage, a vector register of windows side
// by side. Each instruction set gets its own translation unit, compiled for
// it, that includes this file with its own Lanes type: everything below has
// internal linkage, so no function compiled for a wide instruction set can
// stand in for one that the baseline calls.
//
// The windows of a row lie next to each other in the tables (see
// VoteScan.cpp for the layout), so a register of windows is filled by plain
// loads. Once few windows of a register are left, the remaining stages run
// one window at a time, with the same operations in the same order: the
// answer never depends on the register width.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "VoteScan.h"

namespace MOLBRIC {

struct LaneStage {
  int first;
  int count;
  float threshold;
};

// One row of windows of one level, as the lanes read it. Offsets are in
// table entries relative to a window's base index; window c of the row has
// base rowBase + c.
struct VoteLevelJob {
  const uint32_t* sums;     // integral of the equalised grey values, modulo 2^32
  const uint32_t* squares;  // integral of their squares, modulo 2^32
  int columns;              // windows in the row
  const int32_t* corners;   // 8 per stump: the first rectangle's top-left,
                            // top-right, bottom-left, bottom-right, then the second's
  const LaneStump* stumps;
  const LaneStage* stages;
  int stageCount;
  int32_t windowCorners[4];
  double area;
  double inverseArea;
  // Room for the half-registers that leave the dense registers at each
  // stage, and the stage after the last: (stageCount + 1) x queueCapacity
  // halves, each its first window's base, its windows' normalisers (half a
  // register's worth) and its live lanes.
  int* queueBases;
  float* queueNormalisers;
  unsigned* queueAlive;
  int* queueCounts;  // stageCount + 1
  int queueCapacity; // at least the row's halves and one more
  // Where set, the row's windows that pass the first survivorStages stages
  // (at most stageCount) are marked with a 1, by column.
  unsigned char* survivors;
  int survivorStages;
  // Where set, only the row's columns marked 1 here are judged.
  const unsigned char* admitted;
};

// The row's accepted windows (column numbers, in no particular order) go to
// accepted; returns how many.
int judgeRowScalar(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowSse2(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowAvx2(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowAvx512(const VoteLevelJob& job, int rowBase, int* accepted);

namespace {

// How many registers of neighbouring windows run the stages side by side
// while all of them are dense: four measured fewer instructions than two or
// eight (whose sums and normalisers no longer fit in the registers).
constexpr int kDenseGroup = 4;

// A rectangle's sum from its four corners; modulo 2^32 it is exact, and the
// true sum is far below 2^31.
inline int32_t cornerSum(const uint32_t* at, const int32_t* corner) {
  return static_cast<int32_t>(at[corner[3]] - at[corner[2]] - at[corner[1]] + at[corner[0]]);
}

// cornerSum for a register of neighbouring windows.
template <class Lanes>
inline typename Lanes::I laneCornerSum(const uint32_t* at, const int32_t* corner) {
  return Lanes::iadd(Lanes::isub(Lanes::isub(Lanes::load(at + corner[3]), Lanes::load(at + corner[2])),
                                 Lanes::load(at + corner[1])),
                     Lanes::load(at + corner[0]));
}

inline float normaliserOf(int32_t sum, int32_t squares, double area, double inverseArea) {
  const double s = sum, d = area * static_cast<double>(squares) - s * s;
  return d > 0 ? static_cast<float>(__builtin_sqrt(d) * inverseArea) : 1.0f;
}

// Whether the window at `base` passes stages [fromStage, toStage), one window
// at a time: the plain evaluator of the scan's arithmetic.
inline bool passesStages(const VoteLevelJob& job, int base, float normaliser, int fromStage, int toStage) {
  const uint32_t* at = job.sums + base;
  for (int s = fromStage; s < toStage; ++s) {
    const LaneStage& stage = job.stages[s];
    float sum = 0.0f;
    for (int k = stage.first, end = stage.first + stage.count; k < end; ++k) {
      const LaneStump& stump = job.stumps[k];
      const int32_t* corner = job.corners + 8 * k;
      const float t0 = static_cast<float>(cornerSum(at, corner)) * stump.weight0;
      const float t1 = static_cast<float>(cornerSum(at, corner + 4)) * stump.ratio;
      const float n = t1 + t0;
      sum = (n < stump.threshold * normaliser ? stump.below : stump.above) + sum;
    }
    if (sum < stage.threshold) return false;
  }
  return true;
}

inline int judgeRowOneByOne(const VoteLevelJob& job, int rowBase, int* accepted) {
  int found = 0;
  const int marked = job.survivors ? job.survivorStages : 0;
  for (int c = 0; c < job.columns; ++c) {
    if (job.admitted && !job.admitted[c]) continue;
    const int base = rowBase + c;
    const float w = normaliserOf(cornerSum(job.sums + base, job.windowCorners),
                                 cornerSum(job.squares + base, job.windowCorners), job.area, job.inverseArea);
    if (!passesStages(job, base, w, 0, marked)) continue;
    if (job.survivors) job.survivors[c] = 1;
    if (passesStages(job, base, w, marked, job.stageCount)) accepted[found++] = c;
  }
  return found;
}

// One stump's vote in each lane, from its two rectangles' sums.
template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::F stumpVote(const LaneStump& stump, typename Lanes::I s0,
                                                          typename Lanes::I s1, typename Lanes::F w) {
  using F = typename Lanes::F;
  const F t0 = Lanes::mul(Lanes::toFloat(s0), Lanes::set(stump.weight0));
  const F t1 = Lanes::mul(Lanes::toFloat(s1), Lanes::set(stump.ratio));
  const F n = Lanes::add(t1, t0);
  return Lanes::select(Lanes::less(n, Lanes::mul(Lanes::set(stump.threshold), w)), Lanes::set(stump.below),
                       Lanes::set(stump.above));
}

// One stage over G registers side by side: the lanes it rejects in each.
// rectangle(g, corners) gives register g's sums of the rectangle with those
// four corner offsets. A stump's offsets and numbers are read once for all G
// registers.
template <class Lanes, int G, class Rectangle>
[[gnu::always_inline]] inline void stageRejects(const VoteLevelJob& job, const LaneStage& stage,
                                                const Rectangle& rectangle,
                                                const typename Lanes::F* w, unsigned* rejected) {
  using F = typename Lanes::F;
  F sum[G];
  for (int g = 0; g < G; ++g) sum[g] = Lanes::zero();
  for (int k = stage.first, end = stage.first + stage.count; k < end; ++k) {
    const LaneStump& stump = job.stumps[k];
    const int32_t* o = job.corners + 8 * k;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      sum[g] = Lanes::add(stumpVote<Lanes>(stump, rectangle(g, o), rectangle(g, o + 4), w[g]), sum[g]);
    }
  }
  for (int g = 0; g < G; ++g) rejected[g] = Lanes::bits(Lanes::less(sum[g], Lanes::set(stage.threshold)));
}

// The same over G registers of neighbouring windows (at, at + N, ...).
template <class Lanes, int G>
[[gnu::always_inline]] inline void denseStageRejects(const VoteLevelJob& job, const LaneStage& stage,
                                                     const uint32_t* at, const typename Lanes::F* w,
                                                     unsigned* rejected) {
  stageRejects<Lanes, G>(
      job, stage, [at](int g, const int32_t* corners) { return laneCornerSum<Lanes>(at + g * Lanes::N, corners); }, w,
      rejected);
}

// Whether a register of neighbouring windows keeps running the stages.
template <class Lanes>
inline bool denseEnough(unsigned alive) {
  return alive && __builtin_popcount(alive) > Lanes::kDenseAbove;
}

// G registers of neighbouring windows from stage s on: together while every
// one of them stays dense, then each half on its own; the windows still
// alive when a register stops wait in the queue of their next stage
// (leave(stage, register's first window, its normalisers, alive lanes)).
// mark(stage, register's first window, alive lanes) sees each register
// before each stage it runs.
template <class Lanes, int G, class Leave, class Mark>
[[gnu::always_inline]] inline void runDense(const VoteLevelJob& job, const uint32_t* at, int base,
                                            const typename Lanes::F* w, unsigned* alive, int s, Leave& leave,
                                            Mark& mark) {
  auto allDense = [&] {
    for (int g = 0; g < G; ++g)
      if (!denseEnough<Lanes>(alive[g])) return false;
    return true;
  };
  for (; s < job.stageCount && allDense(); ++s) {
    unsigned rejected[G];
    for (int g = 0; g < G; ++g) mark(s, base + g * Lanes::N, alive[g]);
    denseStageRejects<Lanes, G>(job, job.stages[s], at, w, rejected);
    for (int g = 0; g < G; ++g) alive[g] &= ~rejected[g];
  }
  if constexpr (G == 1) {
    leave(s, base, w[0], alive[0]);
  } else {
    constexpr int H = G / 2, HN = H * Lanes::N;
    runDense<Lanes, H>(job, at, base, w, alive, s, leave, mark);
    runDense<Lanes, G - H>(job, at + HN, base + HN, w + H, alive + H, s, leave, mark);
  }
}

// Lanes provides, for its register of N floats F, 32-bit integers I and lane
// mask M: load, halvesCornerSum(low, high, corners) (cornerSum for the
// first N / 2 lanes at low, the rest at high), loadFloatHalves(low, high)
// (N / 2 floats from each), isub, iadd
// (integers), toFloat, mul, add (floats), set, zero, less, select(mask,
// ifTrue, ifFalse), bits(mask), normaliser(job, base) and store.
//
// A register of a row's neighbouring windows runs the stages while more than
// kDenseAbove of its windows are alive, kDenseGroup registers of a row side
// by side as long as every one of them does (each stump's offsets, numbers
// and loop cost a group once, not each register); then each half of it that
// still has windows alive waits in the queue of its next stage. The queues
// are judged stage by stage, any two halves of the row to a register, so the
// later stages run on registers about twice as full while every table entry
// still comes by a plain load.
template <class Lanes>
inline int judgeRowInLanes(const VoteLevelJob& job, int rowBase, int* accepted) {
  using F = typename Lanes::F;
  constexpr int N = Lanes::N, H = N / 2;
  constexpr unsigned kHalfLanes = (1u << H) - 1u;
  alignas(64) float normalisers[N];
  const int stageCount = job.stageCount;
  for (int s = 0; s <= stageCount; ++s) job.queueCounts[s] = 0;
  auto normalisersAt = [&](int entry) { return job.queueNormalisers + static_cast<size_t>(entry) * H; };
  auto enqueue = [&](int stage, int base, const float* w, unsigned alive) {
    const int at = stage * job.queueCapacity + job.queueCounts[stage]++;
    job.queueBases[at] = base;
    float* to = normalisersAt(at);
    for (int lane = 0; lane < H; ++lane) to[lane] = w[lane];
    job.queueAlive[at] = alive;
  };

  // The halves of a register with windows still alive after stage s wait in the queue of stage s.
  auto leaveDense = [&](int s, int base, F w, unsigned alive) {
    if (!alive) return;
    Lanes::store(normalisers, w);
    for (int h = 0; h < 2; ++h)
      if (const unsigned half = (alive >> (h * H)) & kHalfLanes) enqueue(s, base + h * H, normalisers + h * H, half);
  };
  auto liveLanes = [](int windows) { return windows >= N ? (N == 32 ? ~0u : (1u << N) - 1u) : (1u << windows) - 1u; };
  auto admittedLanes = [&](int column, int windows) {
    unsigned lanes = 0;
    for (int lane = 0, end = windows < N ? windows : N; lane < end; ++lane)
      lanes |= static_cast<unsigned>(job.admitted[column + lane] != 0) << lane;
    return lanes;
  };
  // The windows alive before stage survivorStages have passed the stages before it.
  auto mark = [&](int s, int base, unsigned alive) {
    if (s != job.survivorStages || !job.survivors) return;
    for (; alive; alive &= alive - 1) job.survivors[base - rowBase + __builtin_ctz(alive)] = 1;
  };

  // The row's registers of neighbouring windows, kDenseGroup side by side.
  constexpr int G = kDenseGroup;
  for (int c0 = 0; c0 < job.columns; c0 += G * N) {
    const int base = rowBase + c0;
    F w[G];
    unsigned alive[G];
    for (int g = 0; g < G; ++g) {
      const int left = job.columns - c0 - g * N;
      alive[g] = left <= 0 ? 0u : job.admitted ? admittedLanes(c0 + g * N, left) : liveLanes(left);
      w[g] = alive[g] ? Lanes::normaliser(job, base + g * N) : Lanes::set(1.0f);
    }
    runDense<Lanes, G>(job, job.sums + base, base, w, alive, 0, leaveDense, mark);
  }

  // The queues, stage by stage: halves i and i + 1 of stage s's queue make a
  // register, P registers side by side; the halves with windows left go on.
  for (int s = 0; s < stageCount; ++s) {
    const int first = s * job.queueCapacity;
    auto judgePairs = [&](auto registers, int i) {
      constexpr int P = decltype(registers)::value;
      const uint32_t* low[P];
      const uint32_t* high[P];
      F w[P];
      unsigned rejected[P];
      for (int g = 0; g < P; ++g) {
        const int a = first + i + 2 * g;
        low[g] = job.sums + job.queueBases[a];
        high[g] = job.sums + job.queueBases[a + 1];
        w[g] = Lanes::loadFloatHalves(normalisersAt(a), normalisersAt(a + 1));
      }
      stageRejects<Lanes, P>(
          job, job.stages[s],
          [&](int g, const int32_t* corners) { return Lanes::halvesCornerSum(low[g], high[g], corners); }, w, rejected);
      for (int g = 0; g < P; ++g)
        for (int h = 0; h < 2; ++h) {
          const int e = first + i + 2 * g + h;
          if (const unsigned alive = job.queueAlive[e] & ~(rejected[g] >> (h * H)))
            enqueue(s + 1, job.queueBases[e], normalisersAt(e), alive);
        }
    };
    const int count = job.queueCounts[s];
    for (int e = first; e < first + count; ++e) mark(s, job.queueBases[e], job.queueAlive[e]);
    if (count & 1) {
      // The last register's second half judges the one before again, with no window alive.
      const int last = first + count - 1;
      job.queueBases[last + 1] = job.queueBases[last];
      std::copy(normalisersAt(last), normalisersAt(last) + H, normalisersAt(last + 1));
      job.queueAlive[last + 1] = 0;
    }
    const int halves = count + (count & 1);
    int i = 0;
    for (; i + 2 * kDenseGroup <= halves; i += 2 * kDenseGroup)
      judgePairs(std::integral_constant<int, kDenseGroup>(), i);
    for (; i + 4 <= halves; i += 4) judgePairs(std::integral_constant<int, 2>(), i);
    if (i < halves) judgePairs(std::integral_constant<int, 1>(), i);
  }
  int found = 0;
  for (int e = stageCount * job.queueCapacity, end = e + job.queueCounts[stageCount]; e < end; ++e)
    mark(stageCount, job.queueBases[e], job.queueAlive[e]);
  for (int e = stageCount * job.queueCapacity, end = e + job.queueCounts[stageCount]; e < end; ++e)
    for (unsigned alive = job.queueAlive[e]; alive; alive &= alive - 1)
      accepted[found++] = job.queueBases[e] + __builtin_ctz(alive) - rowBase;
  return found;
}

}  // namespace
}  // namespace MOLBRIC

#endif
