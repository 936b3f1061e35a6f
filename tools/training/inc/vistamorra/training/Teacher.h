#ifndef VISTAMORRA_TRAINING_TEACHER_H
#define VISTAMORRA_TRAINING_TEACHER_H

#include <cstdint>
#include <random>
#include <vector>

#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Features.h"
#include "vistamorra/training/OpenCvCascade.h"
#include "vistamorra/training/Samples.h"

namespace training {

// A complete OpenCV cascade judging our windows, three-rectangle stumps
// included: the teacher whose decisions a cascade of our own features learns.
//
// It works in the import's terms. The stumps that map exactly are the
// import's weak classifiers, evaluated as the kernel does; every other stump
// compares  sum(weight_i * rectSum_i) / sd  with its threshold times the
// normalisation area (the mapping's rule, with our whole-window deviation)
// and votes its leaf minus the leaves' mean. A stage passes when the kept
// votes plus the dropped votes reach the import's stage threshold, which
// already holds every leaf mean. So the import is this teacher with the
// dropped votes taken as zero.
class TeacherCascade {
 public:
  explicit TeacherCascade(const CvCascade& cascade);

  // The import: the stumps that map exactly, and the stage thresholds.
  const CascadeModel& imported() const { return import; }
  size_t stageCount() const { return import.stages.size(); }
  size_t droppedCount(size_t stage) const { return dropped[stage].size(); }
  int windowWidth() const { return import.windowWidth; }
  int windowHeight() const { return import.windowHeight; }

  // The teacher compiled for integral tables of `stride` columns: windows
  // are addressed by a pointer to their top-left table entry.
  class View {
   public:
    // Stages the window passes, in order, before the first it fails
    // (stageCount() when it passes all).
    size_t depth(const uint32_t* window, double sd) const;
    // A stage's kept votes and dropped votes, summed in stump order.
    double keptSum(size_t stage, const uint32_t* window, double sd) const;
    double droppedSum(size_t stage, const uint32_t* window, double sd) const;

   private:
    friend class TeacherCascade;
    struct Kept {
      CompiledFeature feature;
      double threshold;
      double alpha;
      bool polarity;
    };
    struct Dropped {
      int count;
      int corners[3][4];
      double weights[3];
      double threshold;
      double belowVote;
      double aboveVote;
    };
    struct CompiledStage {
      std::vector<Kept> kept;
      std::vector<Dropped> dropped;
      double threshold;
    };
    std::vector<CompiledStage> stages;
  };
  View compile(int stride) const;

 private:
  CascadeModel import;
  std::vector<std::vector<CvStump>> dropped;  // per stage, in file order
};

// A window of the base size cut from a picture, with how deep the teacher
// lets it go.
struct HarvestedWindow {
  std::vector<uint8_t> pixels;  // windowWidth x windowHeight
  uint8_t depth = 0;
};

// Keeps an even random draw of the windows offered at each depth, up to a
// cap per depth, so that every stage sees windows that reach it however rare
// they are (reservoir sampling: no window is held beyond the cap).
class DepthReservoirs {
 public:
  DepthReservoirs(size_t depths, size_t capPerDepth, size_t capAtFullDepth, unsigned seed);
  // Whether a window at this depth would be kept; if so, add() must follow.
  bool wants(size_t depth);
  void add(size_t depth, const uint8_t* pixels, size_t count);
  const std::vector<HarvestedWindow>& at(size_t depth) const { return kept[depth]; }
  size_t seen(size_t depth) const { return offered[depth]; }
  size_t depths() const { return kept.size(); }

 private:
  std::vector<std::vector<HarvestedWindow>> kept;
  std::vector<size_t> offered;
  std::vector<size_t> caps;
  std::vector<long> pendingSlot;
  std::mt19937 random;
};

// Offers every window of a picture to the reservoirs: the picture is
// resampled along the kernel's shrinkLadder by its sampleGrid (so the windows
// are what a training window cut at that place would be, and what the vote's
// scan sees) and each level scanned at every `step`-th position.
void harvestPicture(const GreyPicture& picture, const TeacherCascade& teacher, int step,
                    DepthReservoirs& reservoirs);

// Offers one window (already windowWidth x windowHeight pixels); `view` is
// the teacher compiled for training windows (stride windowWidth + 1).
void harvestWindow(const std::vector<uint8_t>& pixels, const TeacherCascade& teacher,
                   const TeacherCascade::View& view, DepthReservoirs& reservoirs);

// The teacher's depth for a training window.
size_t teacherDepth(const TeacherCascade::View& view, const WindowSample& sample);

}  // namespace training

#endif
