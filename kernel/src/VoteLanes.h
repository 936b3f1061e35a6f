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

#include <cstdint>

namespace MOLBRIC {

struct LaneStump {
  float ratio;
  float weight0;
  float threshold;
  float below;
  float above;
};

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
};

// The row's accepted windows (column numbers, rising) go to accepted;
// returns how many.
int judgeRowScalar(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowSse2(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowAvx2(const VoteLevelJob& job, int rowBase, int* accepted);
int judgeRowAvx512(const VoteLevelJob& job, int rowBase, int* accepted);

namespace {

// A rectangle's sum from its four corners; modulo 2^32 it is exact, and the
// true sum is far below 2^31.
inline int32_t cornerSum(const uint32_t* at, const int32_t* corner) {
  return static_cast<int32_t>(at[corner[3]] - at[corner[2]] - at[corner[1]] + at[corner[0]]);
}

inline float normaliserOf(int32_t sum, int32_t squares, double area, double inverseArea) {
  const double s = sum, d = area * static_cast<double>(squares) - s * s;
  return d > 0 ? static_cast<float>(__builtin_sqrt(d) * inverseArea) : 1.0f;
}

// Whether the window at `base` passes stages [fromStage, end), one window at
// a time: the plain evaluator of the scan's arithmetic.
inline bool passesFrom(const VoteLevelJob& job, int base, float normaliser, int fromStage) {
  const uint32_t* at = job.sums + base;
  for (int s = fromStage; s < job.stageCount; ++s) {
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
  for (int c = 0; c < job.columns; ++c) {
    const int base = rowBase + c;
    const float w = normaliserOf(cornerSum(job.sums + base, job.windowCorners),
                                 cornerSum(job.squares + base, job.windowCorners), job.area, job.inverseArea);
    if (passesFrom(job, base, w, 0)) accepted[found++] = c;
  }
  return found;
}

// Lanes provides, for its register of N floats F, 32-bit integers I and lane
// mask M: load, sub, add (integers), toFloat, mul, add (floats), set, zero,
// less, select(mask, ifTrue, ifFalse), bits(mask), normaliser(job, base)
// and store. The stages run on the register while more than kOneByOne of
// its windows are alive.
template <class Lanes>
inline int judgeRowInLanes(const VoteLevelJob& job, int rowBase, int* accepted) {
  using F = typename Lanes::F;
  using I = typename Lanes::I;
  constexpr int N = Lanes::N;
  alignas(64) float normalisers[N];
  int found = 0;
  for (int c0 = 0; c0 < job.columns; c0 += N) {
    const int base = rowBase + c0;
    const uint32_t* at = job.sums + base;
    const F w = Lanes::normaliser(job, base);
    const int live = job.columns - c0 < N ? job.columns - c0 : N;
    unsigned alive = live == 32 ? ~0u : (1u << live) - 1u;
    int s = 0;
    for (; s < job.stageCount && alive; ++s) {
      if (__builtin_popcount(alive) <= Lanes::kOneByOne) break;
      const LaneStage& stage = job.stages[s];
      F sum = Lanes::zero();
      for (int k = stage.first, end = stage.first + stage.count; k < end; ++k) {
        const LaneStump& stump = job.stumps[k];
        const int32_t* o = job.corners + 8 * k;
        const I s0 = Lanes::iadd(Lanes::isub(Lanes::isub(Lanes::load(at + o[3]), Lanes::load(at + o[2])),
                                             Lanes::load(at + o[1])),
                                 Lanes::load(at + o[0]));
        const I s1 = Lanes::iadd(Lanes::isub(Lanes::isub(Lanes::load(at + o[7]), Lanes::load(at + o[6])),
                                             Lanes::load(at + o[5])),
                                 Lanes::load(at + o[4]));
        const F t0 = Lanes::mul(Lanes::toFloat(s0), Lanes::set(stump.weight0));
        const F t1 = Lanes::mul(Lanes::toFloat(s1), Lanes::set(stump.ratio));
        const F n = Lanes::add(t1, t0);
        const F vote = Lanes::select(Lanes::less(n, Lanes::mul(Lanes::set(stump.threshold), w)),
                                     Lanes::set(stump.below), Lanes::set(stump.above));
        sum = Lanes::add(vote, sum);
      }
      alive &= ~Lanes::bits(Lanes::less(sum, Lanes::set(stage.threshold)));
    }
    if (alive && s < job.stageCount) {
      Lanes::store(normalisers, w);
      for (unsigned left = alive; left; left &= left - 1) {
        const int lane = __builtin_ctz(left);
        if (!passesFrom(job, base + lane, normalisers[lane], s)) alive &= ~(1u << lane);
      }
    }
    for (; alive; alive &= alive - 1) accepted[found++] = c0 + __builtin_ctz(alive);
  }
  return found;
}

}  // namespace
}  // namespace MOLBRIC

#endif
