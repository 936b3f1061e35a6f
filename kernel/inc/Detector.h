#ifndef MOLBRIC_DETECTOR_H
#define MOLBRIC_DETECTOR_H

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Assert.h"
#include "Classifiable.h"
#include "Grouping.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "ScanGeometry.h"

namespace MOLBRIC {

// The kernel's abstract detector: each operation of the base class reports
// a failed assertion naming this header and its line.
class Detector {
 public:
  virtual const char* name() { MOLBRIC_ASSERT(false); return nullptr; }
  virtual void detect(GreyImagerie*, std::vector<Rectangle>&) { MOLBRIC_ASSERT(false); }
  virtual void load(const char*) { MOLBRIC_ASSERT(false); }
  virtual ~Detector() = default;
};

enum class GroupingRule { Touching, Neighbours };

struct FaceGrouping {
  GroupingRule rule = GroupingRule::Touching;
  NeighbourVote vote;  // read only for GroupingRule::Neighbours
};

// How a cascade file's stages are tuned for the neighbour vote. The file's own
// stage thresholds are calibrated for the touching grouping; the vote runs
// with every stage threshold moved by stageOffset and with minNeighbours. The
// file carries it as one line of its free text after the header:
//
//   neighbour-vote: stage-offset -0.45 min-neighbours 2
//
// exactly these five words: the offset a finite decimal number between -100
// and 100, minNeighbours a whole number between 0 and 1000. The first line
// that starts with "neighbour-vote:" is the only one read; when it is not
// well formed the file has no calibration. The cascade reader skips free
// text, so the line changes nothing else.
//
// The free text may also carry what the vote adds to the stages: two-rectangle
// stumps refitted from the complete cascade the file was imported from, and
// each such stage's threshold for the vote, one line each:
//
//   neighbour-vote-stump: STAGE X Y W H WEIGHT X Y W H WEIGHT THRESHOLD ALPHA POLARITY
//   neighbour-vote-stage: STAGE THRESHOLD
//
// STAGE counts from 1 and the rectangles are those of a feature in the file.
// The touching grouping never sees them, so the file's classifiers are written
// once and the vote's additions once.
// The first word of each kind of line, as readers and writers spell it.
inline constexpr const char* kVoteLineKeyword = "neighbour-vote:";
inline constexpr const char* kVoteStumpKeyword = "neighbour-vote-stump:";
inline constexpr const char* kVoteStageKeyword = "neighbour-vote-stage:";

struct VoteStump {
  int stage = 0;  // from 1
  int rectangles[2][4] = {};
  double weights[2] = {};
  double threshold = 0.0;
  double alpha = 0.0;
  bool polarity = true;
};

struct VoteCalibration {
  bool present = false;
  double stageOffset = 0.0;
  int minNeighbours = 0;
  std::vector<VoteStump> stumps;
  std::vector<std::pair<int, double>> stageThresholds;  // (stage from 1, threshold)
  // Why the vote's additions were not taken, naming the line; empty when
  // they were well formed (or absent). A file with a faulty line has no
  // calibration at all, so the vote is never run half-built.
  std::string problem;
};

// Reads one line of free text; true and out filled when it is a well-formed
// calibration line, false and out untouched otherwise.
bool parseVoteCalibration(const std::string& line, VoteCalibration& out);

// The calibration in the free text that follows a cascade file's header: in
// reads lines until one holds a stage's opening tag or the closing root tag.
VoteCalibration readVoteCalibration(std::istream& in);

// Scans a grey image with a cascade read from a file, at the scales
// 1, 1.2, 1.44, ... of the base window, and merges the accepted windows that
// overlap or touch into one rectangle per face.
class HaarDABDetector : public Detector {
 public:
  explicit HaarDABDetector(const char* fileName);
  ~HaarDABDetector() override;
  HaarDABDetector(const HaarDABDetector&) = delete;
  HaarDABDetector& operator=(const HaarDABDetector&) = delete;

  const char* name() override;
  void detect(GreyImagerie* image, std::vector<Rectangle>& faces) override;
  void load(const char* fileName) override;

  // The scan alone: every accepted window in scan order (scale, then x,
  // then y), before grouping. detect() is this followed by groupRectangles().
  void collectAccepted(GreyImagerie& image, std::vector<Rectangle>& accepted);

  // The scan followed by either grouping, appending faces with their scores.
  // False, with nothing appended and the reason in detectError(), when the
  // touching grouping gives up (see kMaxGroupedWindows) or the vote's
  // parameters are not valid. Without a cascade it finds nothing and is true.
  bool detectFaces(GreyImagerie& image, const FaceGrouping& grouping, std::vector<Detection>& faces);

  // Moves every stage threshold by this much while scanning (both scans
  // alike); the cascade read from the file keeps its own thresholds. 0 by
  // default. A vote run takes voteCalibration().stageOffset here.
  void setStageOffset(double offset) { stageOffset = offset; }

  // Only the scales whose window width lies within the limits are scanned;
  // their windows are exactly those of the full scan. Unlimited by default.
  void setWindowWidthLimits(const WindowWidthLimits& limits) { widthLimits = limits; }

  // Off (the default): the scan above, which the touching grouping is
  // calibrated for. On: the scan the neighbour vote is calibrated for. The
  // grey picture is resampled to 1, 1/1.2, 1/1.44, ... of its size, and each
  // resampled picture and its mirror image are scanned with the base window
  // alone, at every second position while the picture keeps at least half its
  // size and at every position after that; the stages carry the vote's
  // stumps and thresholds from the file's free text. Windows come back in the
  // picture's coordinates. A face seen straight on looks much the same
  // mirrored, while the false windows of a texture mostly do not repeat, so
  // the two scans' votes add up on faces. The width limits and the stage
  // offset apply as in the other scan.
  void setVoteScan(bool on) { voteScan = on; }

  // The neighbour-vote calibration of the last file loaded; present is
  // false when the file has none. The desktop program never reads it.
  const VoteCalibration& voteCalibration() const { return calibration; }

  // The scan runs on this many threads (default: one per processor); the
  // accepted windows come out in the same order whatever the count.
  void setThreadCount(int threads);
  // Off: every window goes through the classifier tree's classify(), the
  // plain form that the compiled scan must match window for window.
  void setCompiledScan(bool on) { compiledScan = on; }
  // Off: the compiled scan keeps to the baseline instruction set even where
  // the processor has wider vector registers. Only the time changes.
  void setWideLanes(bool on) { wideLanes = on; }

  bool hasCascade() const { return cascade != nullptr; }
  int getWindowWidth() const { return windowWidth; }
  int getWindowHeight() const { return windowHeight; }
  // Why the last load left no cascade, naming the file; empty after a good load.
  const std::string& loadError() const { return error; }
  // Why the last detect() gave up without faces; empty when it did not.
  const std::string& detectError() const { return scanError; }

  // The touching grouping compares every accepted window with every other. A
  // cascade that accepts more windows than this cannot tell faces from
  // anything else, and grouping them would hold the program for minutes or
  // hours: detect() then appends nothing and says why in detectError(). The
  // neighbour vote needs no such limit.
  static constexpr size_t kMaxGroupedWindows = 20000;

  std::string namePrefix;
  std::string nameSuffix;
  int windowWidth;
  int windowHeight;
  HaarCascadier* cascade;
  std::vector<Rectangle*> rectangles;
  std::string fullName;

 private:
  void scanOneScale(GreyImagerie& image, const ScanScale& at, std::vector<Rectangle>& accepted);
  void scanCompiled(GreyImagerie& image, const std::vector<ScanScale>& ladder, std::vector<Rectangle>& accepted);
  void collectVoteWindows(GreyImagerie& image, std::vector<Rectangle>& accepted);
  std::string buildVoteStages();
  void dropVoteStages();
  std::string findStructuralFault() const;
  void dropCascade(const std::string& fileName, const std::string& reason);
  bool acceptedWithinLimit(size_t count);
  std::string error;
  std::string scanError;
  VoteCalibration calibration;
  WindowWidthLimits widthLimits;
  double stageOffset = 0.0;
  int threadCount;
  bool compiledScan = true;
  bool wideLanes = true;
  bool voteScan = false;
  // The vote's stages: each file stage's weak classifiers followed by the
  // vote's stumps for it, and its threshold for the vote. The added stumps
  // are owned here; the file's stay owned by the cascade.
  std::vector<std::unique_ptr<HaarWeakier>> voteWeakiers;
  std::vector<std::vector<HaarWeakier*>> voteStageWeakiers;
  std::vector<double> voteStageThresholds;
};

}  // namespace MOLBRIC

#endif
