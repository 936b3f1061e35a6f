#ifndef MOLBRIC_VOTESCAN_H
#define MOLBRIC_VOTESCAN_H

// The neighbour vote's scan: the grey picture resampled to 1, 1/1.2, 1/1.44,
// ... of its size, each level and its mirror image scanned with the base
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
// tables with every stump turned round within the window. Everything here
// is plain data, so the model can come from any reader.

#include <vector>

#include "HaarFeature.h"
#include "Imagerie.h"
#include "ScanGeometry.h"

namespace MOLBRIC {

class HaarWeakier;

// One stump of two rectangles in the base window, as the cascade files write
// it: rectangles (x, y, width, height) from 1, the first rectangle's weight
// (the second one's is the ratio of the two areas).
struct VoteStumpData {
  int rectangles[2][4] = {};
  double weight0 = 0.0;
  double threshold = 0.0;
  double alpha = 0.0;
  bool polarity = true;
};

struct VoteStageData {
  std::vector<VoteStumpData> stumps;
  double threshold = 0.0;
};

// The stages in the scan's own form. Rectangles are 0-based in the window.
struct VoteModel {
  struct Stump {
    int rectangles[2][4];
    float ratio;    // area of the first rectangle over that of the second
    float weight0;
    float threshold;
    float below;    // the vote when the value is below the threshold
    float above;
  };
  struct Stage {
    int first;
    int count;
    float threshold;
  };
  int windowWidth = 0;
  int windowHeight = 0;
  std::vector<Stump> stumps;
  std::vector<Stage> stages;
  // A cascade threshold above 1 rejects every window whatever its stages say.
  bool rejectsAll = false;
};

// The model for stages read from a file: every stage threshold moved by
// stageOffset; a stage rejects when its result (-1 or +1) falls below
// cascadeThreshold, as the classifier tree decides.
VoteModel makeVoteModel(const std::vector<VoteStageData>& stages, int windowWidth, int windowHeight,
                        double stageOffset, double cascadeThreshold);

// The classifier tree's stages as plain data: each stage's weak classifiers
// (their features' first two rectangles) and its threshold.
std::vector<VoteStageData> voteStageData(const std::vector<std::vector<HaarWeakier*>>& stageWeakiers,
                                         const std::vector<double>& stageThresholds);

// The largest base window the scan takes (in pixels): the sum of its grey
// values' squares stays below 2^31.
constexpr int kMaxVoteWindowArea = 33025;

// Which vector registers judge the windows. Every choice gives the same
// windows; Scalar is the plain evaluator, one window at a time.
enum class VoteLanes { Scalar, Sse2, Avx2, Avx512, Widest };
bool voteLanesAvailable(VoteLanes lanes);

// Scans the levels and their mirror images on up to `threads` threads and
// appends the accepted windows in the picture's coordinates (as
// PyramidLevel::toPicture gives them): level by level, each level's windows
// x then y, then its mirror image's in the mirror image's x then y. Buffers
// are kept between scans (a few per thread at most), so a batch of pictures
// does not ask the system for fresh memory each time.
void scanVoteLevels(const VoteModel& model, GreyImagerie& image, const std::vector<PyramidLevel>& levels,
                    int threads, VoteLanes lanes, std::vector<Rectangle>& accepted);

}  // namespace MOLBRIC

#endif
