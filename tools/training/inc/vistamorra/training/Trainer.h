#ifndef VISTAMORRA_TRAINING_TRAINER_H
#define VISTAMORRA_TRAINING_TRAINER_H

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vistamorra/training/Boost.h"
#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Features.h"
#include "Imagerie.h"
#include "vistamorra/training/Samples.h"

namespace training {

struct TrainerOptions {
  int window = 20;
  int augment = 20;              // jittered copies of each face
  double faceSide = 1.0;         // training square: this times the face box's width
  int negativesPerStage = 6000;
  int stages = 12;
  bool singleStage = false;      // one strong classifier, refined by rounds of mining
  int rounds = 3;                // single-stage mining rounds
  StageTargets targets;
  int threads = 2;
  unsigned seed = 1;
  int minPart = 1;
  int positionStep = 1;
  size_t maxFeatures = 0;        // 0: the whole pool
  double minutes = 0;            // 0: no time limit; else stop after the stage that passes it
  // After the first stage, take the face windows from the detector's own
  // accepted windows on the face pictures (those on a face are positives,
  // those far from every face negatives): the windows our scan and grouping
  // will really see.
  bool detectorPositives = false;
};

// Training windows and the pictures they come from.
class TrainingData {
 public:
  // Face windows: each face squared and jittered `augment` times (the first
  // copy unjittered), cut from the equalised grey image of its picture.
  bool addFacePictures(const std::vector<LabelledPicture>& pictures, const TrainerOptions& options,
                       std::string& why);
  // Tight crops with no picture around them: equalised on their own.
  void addFaceCrops(const std::vector<GreyPicture>& crops, const TrainerOptions& options);
  bool addNegativePictures(const std::vector<LabelledPicture>& pictures, std::string& why);

  std::vector<WindowSample> positives;
  struct Negative {
    std::unique_ptr<MOLBRIC::GreyImagerie> image;
    GreyPicture pixels;
  };
  std::vector<Negative> negatives;
  struct FacePicture {
    std::unique_ptr<MOLBRIC::GreyImagerie> image;
    GreyPicture pixels;
    std::vector<Box> faces;
  };
  std::vector<FacePicture> facePictures;
  std::mt19937 random{1};
};

using Progress = std::function<void(const std::string&)>;

// Face-free windows that `model` accepts: random windows while it has no
// stage, else windows the detector itself accepts on the negative pictures
// (drawn evenly from all of them), each cut out as a training window and
// kept only if the model accepts that window too.
std::vector<WindowSample> mineNegatives(TrainingData& data, const CascadeModel& model, size_t wanted,
                                        const std::string& scratchFile, const Progress& progress);

// The detector's accepted windows on the face pictures: on a face (centre
// inside its box, side 0.7 to 2 times its width; also taken mirrored) or far
// from every face (no overlap and centre outside every box).
void mineFaceWindows(TrainingData& data, const CascadeModel& model, const std::string& scratchFile,
                     std::vector<WindowSample>& onFaces, std::vector<WindowSample>& offFaces,
                     const Progress& progress);

// Adds stages to `model` (which may hold stages already, for resuming),
// writing it to `outFile` after each stage.
bool trainCascade(TrainingData& data, CascadeModel& model, const TrainerOptions& options,
                  const std::string& outFile, const Progress& progress, std::string& why);

// One stage of maxWeak weak classifiers, retrained `rounds` times, each time
// with the false windows of the previous round added to the negatives.
bool trainSingleStage(TrainingData& data, CascadeModel& model, const TrainerOptions& options,
                      const std::string& outFile, const Progress& progress, std::string& why);

std::vector<FeatureShape> featurePool(const TrainerOptions& options);

// Sets each stage's threshold, first to last, so that it passes `hitRate` of
// the face windows that the stages before it pass: a cascade made for other
// data (or another normalisation) then keeps its hit rate on ours.
void recalibrateStages(CascadeModel& model, const std::vector<WindowSample>& positives, double hitRate,
                       const Progress& progress);

}  // namespace training

#endif
