#ifndef VISTAMORRA_TRAINING_DISTILL_H
#define VISTAMORRA_TRAINING_DISTILL_H

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vistamorra/training/Boost.h"
#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Features.h"
#include "Imagerie.h"
#include "vistamorra/training/Teacher.h"

namespace training {

struct DistillOptions {
  double stumpsPerDropped = 1.5;  // new stumps per dropped stump of a stage
  size_t windowsPerStage = 12000;  // at most, half of them windows the stage rejects
  int threads = 2;
  unsigned seed = 1;
};

// How often a stage's decisions agree with the teacher's on windows that
// reach it under the teacher.
struct StageAgreement {
  size_t windows = 0;
  size_t teacherPasses = 0;
  size_t importAgrees = 0;     // kept stumps only, the import's threshold
  size_t distilledAgrees = 0;  // kept and new stumps, the fitted threshold
  // Of the windows the teacher passes, how many each passes too.
  size_t importAgreesOnPasses = 0;
  size_t distilledAgreesOnPasses = 0;
  // The mean of the agreement on passed and on rejected windows, so that
  // the share of each in a sample does not weigh.
  double importBalanced() const { return balanced(importAgrees, importAgreesOnPasses); }
  double distilledBalanced() const { return balanced(distilledAgrees, distilledAgreesOnPasses); }
  StageAgreement& operator+=(const StageAgreement& other);

 private:
  double balanced(size_t agrees, size_t onPasses) const;
};

using Progress = std::function<void(const std::string&)>;

// The windows that reach `stage` under the teacher (depth >= stage), drawn
// from the reservoirs: up to half of `cap` that the stage rejects (depth ==
// stage) and the rest spread evenly over the deeper depths.
std::vector<const HarvestedWindow*> windowsReaching(const DepthReservoirs& reservoirs, size_t stage,
                                                    size_t cap, std::mt19937& random);

// One stage of the teacher rebuilt from our features: its exactly mapped
// stumps, then new two-rectangle stumps fitted by weighted least squares to
// what the dropped stumps add on these windows (weighted towards the
// windows near the stage's threshold, where a decision can turn), then the
// threshold that agrees best with the teacher's decisions.
Stage distillStage(const TeacherCascade& teacher, size_t stage, const std::vector<WindowSample>& windows,
                   const std::vector<FeatureShape>& pool, const DistillOptions& options,
                   const Progress& progress);

// The agreement of the import's and a distilled stage's decisions with the
// teacher's on windows that reach the stage.
StageAgreement measureAgreement(const TeacherCascade& teacher, size_t stage, const Stage& distilled,
                                const std::vector<WindowSample>& windows);

// Every stage in turn; `held` windows only measure. The result has the
// import's names and window and one stage per teacher stage.
CascadeModel distillCascade(const TeacherCascade& teacher, const DepthReservoirs& training,
                            const DepthReservoirs& held, const std::vector<FeatureShape>& pool,
                            const DistillOptions& options, const Progress& progress,
                            std::vector<StageAgreement>& trainingAgreement,
                            std::vector<StageAgreement>& heldAgreement);

// Whole-cascade decisions on windows sorted by the teacher's depth: for
// each depth, how many windows there are and how many `model` accepts (the
// teacher accepts exactly those of the last depth).
std::vector<std::pair<size_t, size_t>> acceptedByDepth(const CascadeModel& model, const DepthReservoirs& windows);

// One strong classifier trained on the teacher's decisions: windows the
// teacher accepts are faces, windows it rejects are not, those it rejects
// late (near its boundary) as common as those it rejects at once, because
// every depth gives the same share of the face-free windows.
struct SingleStageOptions {
  int maxWeak = 200;
  double hitRate = 0.98;
  size_t negatives = 8000;
  size_t positives = 20000;
  int rounds = 3;           // rounds of mining the classifier's own false windows
  size_t minedPerRound = 4000;
  int threads = 2;
  unsigned seed = 1;
};

// A picture with its grey image, for mining windows with the detector.
struct MiningPicture {
  std::unique_ptr<MOLBRIC::GreyImagerie> image;
  GreyPicture pixels;
};

// Windows the detector accepts with `model` on the pictures (an even draw of
// at most `wanted`), cut out as training windows and sorted by the
// teacher's decision.
void mineTeacherLabelled(std::vector<MiningPicture>& pictures, const CascadeModel& model,
                         const TeacherCascade& teacher, size_t wanted, const std::string& scratchFile,
                         std::mt19937& random, std::vector<WindowSample>& accepted,
                         std::vector<WindowSample>& rejected, const Progress& progress);

CascadeModel trainSingleStageFromTeacher(const TeacherCascade& teacher, const DepthReservoirs& training,
                                         std::vector<MiningPicture>& pictures,
                                         const std::vector<FeatureShape>& pool,
                                         const SingleStageOptions& options, const std::string& scratchFile,
                                         const Progress& progress,
                                         const std::function<void(const CascadeModel&, int round)>& roundDone = {});

std::vector<WindowSample> samplesOf(const std::vector<const HarvestedWindow*>& windows, int width, int height);

}  // namespace training

#endif
