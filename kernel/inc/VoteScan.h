#ifndef MOLBRIC_VOTESCAN_H
#define MOLBRIC_VOTESCAN_H

// The neighbour vote's scan: the grey picture resampled to 1, 1/1.2, 1/1.44,
// ... of its size (resampleForVote), each level and its mirror image scanned with the base
// window alone (every second position while the level keeps at least half
// the picture's size, every one after that). Its arithmetic is its own, in
// single precision, and gives the same answer on every instruction set:
//
//   a window's normaliser w: with s and q the sums of its grey values and of
//   their squares over its A pixels, d = A x q - s x s in double (exact);
//   w = float(sqrt(d) x (1 / A)) when d > 0, else 1;
//
//   a stump's value n = float(s1) x ratio + float(s0) x weight0 (each product
//   and the sum rounded to float), with s0 and s1 the sums of its two
//   rectangles; it votes `below` when n < threshold x w (rounded to float),
//   else `above`;
//
//   a stage adds its votes in order into a float starting at 0 and rejects
//   the window when the sum is below its threshold.
//
// The mirror image is never built: the mirrored scan reads the level's own
// tables with every stump turned round within the window.

#include <array>
#include <functional>
#include <vector>

#include "HaarFeature.h"
#include "Imagerie.h"
#include "ModelStages.h"
#include "ScanGeometry.h"

namespace MOLBRIC {

// A stump's numbers as the lanes read them, side by side for every stump.
struct LaneStump {
  float ratio;    // area of the first rectangle over that of the second
  float weight0;  // the first rectangle's weight
  float threshold;
  float below;    // the vote when the value is below the threshold
  float above;
};

// The stages in the scan's own form, made once when a cascade or vote model
// is loaded and only read afterwards: any number of scans may share it.
// Rectangles are 0-based in the window.
struct VoteLaneModel {
  struct Stage {
    int first;
    int count;
    // Before a scan's stage offset; minus infinity when the cascade
    // threshold lets every stage result through.
    double threshold;
  };
  int windowWidth = 0;
  int windowHeight = 0;
  std::vector<LaneStump> stumps;
  std::vector<std::array<std::array<int, 4>, 2>> rectangles;  // per stump
  std::vector<Stage> stages;
  // A cascade threshold above 1 rejects every window whatever its stages say.
  bool rejectsAll = false;
};

// The model for a cascade's stages: a stage rejects when its result (-1 or
// +1) falls below cascadeThreshold, as the classifier tree decides.
VoteLaneModel makeVoteLaneModel(const std::vector<ModelStage>& stages, int windowWidth, int windowHeight,
                                double cascadeThreshold);

// A stage's threshold in one scan: moved by the scan's offset, then rounded
// to single precision.
inline float laneStageThreshold(const VoteLaneModel::Stage& stage, double stageOffset) {
  return static_cast<float>(stage.threshold + stageOffset);
}

// A level is flat-dominated when one grey value covers more than kFlatShare
// of its pixels; then no grey value counts for more than kEqualisedShareCap
// of them when it is equalised (see capEqualisingCounts, and
// levelEqualisingMap for why).
constexpr double kFlatShare = 0.2;
constexpr double kEqualisedShareCap = 0.04;

// A level's histogram (counts[v]: how many of its `pixels` have grey value
// v), for a flat-dominated level with every count cut to kEqualisedShareCap
// of the pixels (at least 1), else as it is; returns the counts' total, which
// equalisingMap takes as the number of pixels. The vote's scan equalises
// each level so.
long long capEqualisingCounts(uint32_t (&counts)[256], long long pixels);

// The mirror image's window whose left edge in the level is x is judged only
// where a window of the level's own scan at x, or on either side of x when x
// falls between two of them (the last one when x lies beyond it), has passed
// this many of the first stages: the two are the same place seen both ways
// round, and the first stages throw out most windows of either. A cascade
// of no more stages than this judges every mirrored window. Mirrored
// windows were a third of the scan's work behind four stages; behind seven
// the upright scan takes 8 % fewer instructions than behind six, for at
// most two faces fewer on a development list; with the face check and its
// lower stages, behind nine 7 % fewer than behind seven, for as many faces
// on the development lists in all.
constexpr int kMirroredAfterStages = 9;

// The largest base window the scan takes (in pixels): the sum of its grey
// values' squares stays below 2^31.
constexpr int kMaxVoteWindowArea = 33025;

// Which vector registers judge the windows. Every choice gives the same
// windows; Scalar is the plain evaluator, one window at a time. Fastest is
// AVX2 where the processor has it, else the baseline: AVX-512 is only taken
// when asked for by name.
enum class VoteLanes { Scalar, Sse2, Avx2, Avx512, Fastest };
bool voteLanesAvailable(VoteLanes lanes);

// Which of a level's windows a scan judges; every one, mirror image's too,
// by default. A search that knows where no face can be (the fill around a
// turned picture) says so here, and those windows cost nothing.
struct VoteWindowLimits {
  // Whether the mirror image's windows are judged as well.
  bool mirror = true;
  // The left columns (in the level, from 0) from first to last, inclusive,
  // that the windows of the row whose top is `top` may start at; an empty
  // range (last < first) skips the row. Every column when not set.
  std::function<std::pair<int, int>(const PyramidLevel& level, int top)> leftColumns;
};

// Scans the levels and their mirror images on up to `threads` threads and
// appends the accepted windows in the picture's coordinates (as
// PyramidLevel::toPicture gives them): level by level, each level's windows
// x then y, then its mirror image's in the mirror image's x then y. Buffers
// are kept between scans (a few per thread at most), so a batch of pictures
// does not ask the system for fresh memory each time.
// `equalised` holds the picture's grey values equalised as GreyImagerie
// equalises them (equaliseRaster): the scan reads nothing else, so the
// picture needs no integral tables of its own.
void scanVoteLevels(const VoteLaneModel& model, const GreyPlane<uint8_t>& equalised,
                    const std::vector<PyramidLevel>& levels, double stageOffset, int threads, VoteLanes lanes,
                    std::vector<Rectangle>& accepted);
// The same for the windows the limits leave: of those, the same windows.
void scanVoteLevels(const VoteLaneModel& model, const GreyPlane<uint8_t>& equalised,
                    const std::vector<PyramidLevel>& levels, double stageOffset, int threads, VoteLanes lanes,
                    const VoteWindowLimits& limits, std::vector<Rectangle>& accepted);
// The same on a grey image's equalised values; the same windows.
void scanVoteLevels(const VoteLaneModel& model, GreyImagerie& image, const std::vector<PyramidLevel>& levels,
                    double stageOffset, int threads, VoteLanes lanes, std::vector<Rectangle>& accepted);

}  // namespace MOLBRIC

#endif
