/*
 * Trains cascades of stumps from labelled face pictures and face-free pictures. One path adds
 * stages, each trained on windows that the stages so far still accept; the other trains a single
 * large stage again in rounds, swapping part of its face-free windows for newly found false ones.
 * To find such windows the model is written to a scratch file and run over whole pictures by the
 * detector, and each hit is cut out again and checked with CompiledCascade. Both paths write the
 * model after every stage or round. Sampling and jitter share data.random, so a change in the
 * order of calls changes the windows drawn.
 */
#include "vistamorra/training/Trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "Detector.h"
#include "HaarFeature.h"

namespace training {

namespace {

// The values are passed as doubles, so patterns must use floating conversions; counts are
// therefore cast and printed with %.0f. Values that the pattern does not use are ignored, and text
// beyond 299 characters is cut off.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

WindowSample windowAt(const GreyPicture& picture, const Placement& p, int window) {
  return makeSample(cutWindow(picture, p, window, window), window, window);
}

}  // namespace

// Stops at the first picture that does not load, with the pictures before it already added. The
// picture is equalised as a whole before windows are cut, so a window's contrast depends on its
// surroundings too.
bool TrainingData::addFacePictures(const std::vector<LabelledPicture>& pictures,
                                   const TrainerOptions& options, std::string& why) {
  for (const LabelledPicture& labelled : pictures) {
    std::unique_ptr<MOLBRIC::GreyImagerie> grey = loadGreyImage(labelled.path, why);
    if (!grey) return false;
    const GreyPicture picture = equalisedPixels(*grey);
    // The pixels are copied here, not moved, because the loop below still cuts windows from them.
    facePictures.push_back({std::move(grey), picture, labelled.faces});
    for (const Box& face : labelled.faces) {
      const Placement square = squareAroundFace(face.x, face.y, face.width, face.height, options.faceSide);
      // The first window of a face is the plain square and the others are jittered: augment 5
      // gives one plain and four varied windows, and augment 0 gives none.
      for (int k = 0; k < options.augment; ++k) {
        const Placement p = k == 0 ? square : jitterPlacement(square, random);
        std::vector<uint8_t> w = cutWindow(picture, p, options.window, options.window);
        if (k > 0) jitterPhotometry(w, options.window, options.window, random);
        positives.push_back(makeSample(w, options.window, options.window));
      }
    }
  }
  return true;
}

void TrainingData::addFaceCrops(const std::vector<GreyPicture>& crops, const TrainerOptions& options) {
  // Taken by value, because equalising changes the pixels and the caller's crops must stay as they
  // are.
  for (GreyPicture crop : crops) {
    equaliseLikeKernel(crop);
    Placement whole;
    whole.centreX = crop.width / 2.0;
    whole.centreY = crop.height / 2.0;
    // The largest centred square: a 30 x 40 crop gives side 30 around (15, 20), leaving out 5 rows
    // above and below.
    whole.side = std::min(crop.width, crop.height);
    for (int k = 0; k < options.augment; ++k) {
      const Placement p = k == 0 ? whole : jitterPlacement(whole, random);
      std::vector<uint8_t> w = cutWindow(crop, p, options.window, options.window);
      if (k > 0) jitterPhotometry(w, options.window, options.window, random);
      positives.push_back(makeSample(w, options.window, options.window));
    }
  }
}

// Keeps both forms of each picture: the detector scans the image, while training windows are cut
// from the equalised pixels. On a failed load the pictures before it stay added.
bool TrainingData::addNegativePictures(const std::vector<LabelledPicture>& pictures, std::string& why) {
  for (const LabelledPicture& labelled : pictures) {
    Negative negative;
    negative.image = loadGreyImage(labelled.path, why);
    if (!negative.image) return false;
    negative.pixels = equalisedPixels(*negative.image);
    negatives.push_back(std::move(negative));
  }
  return true;
}

namespace {

// Draws squares at random places and sizes until there are enough. At least one negative picture
// must be as large as the window on both sides, because smaller ones are skipped without counting
// towards the number wanted.
std::vector<WindowSample> randomNegatives(TrainingData& data, int window, size_t wanted) {
  std::vector<WindowSample> out;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<size_t> pick(0, data.negatives.size() - 1);
  while (out.size() < wanted) {
    const GreyPicture& p = data.negatives[pick(data.random)].pixels;
    const double largest = std::min(p.width, p.height);
    if (largest < window) continue;
    Placement place;
    // Even in the logarithm of the size, so each doubling is equally likely. With window 24 and
    // largest 384, a draw of 0.5 gives 24 * 16^0.5 = 96.
    place.side = window * std::pow(largest / window, unit(data.random));
    // Keeps the square inside the picture: with side 96 in a width of 400, the centre lies between
    // 48 and 352.
    place.centreX = place.side / 2 + unit(data.random) * (p.width - place.side);
    place.centreY = place.side / 2 + unit(data.random) * (p.height - place.side);
    out.push_back(windowAt(p, place, window));
  }
  return out;
}

// Holds a place instead of pixels, so that the reservoir stays small; the window is cut only once
// it is known to be among those kept.
struct FoundWindow {
  size_t picture;
  MOLBRIC::Rectangle window;
};

}  // namespace

// Collects windows of the face-free pictures that the model wrongly accepts, or random ones while
// it has no stages. The result may hold fewer than wanted, and callers rely on it never holding
// more. A scratch file that cannot be written gives an empty list, with the reason sent to
// progress.
std::vector<WindowSample> mineNegatives(TrainingData& data, const CascadeModel& model, size_t wanted,
                                        const std::string& scratchFile, const Progress& progress) {
  if (model.stages.empty()) return randomNegatives(data, model.windowWidth, wanted);
  std::string why;
  if (!writeCascadeFile(model, scratchFile, why)) {
    progress("cannot write the scratch cascade: " + why);
    return {};
  }
  MOLBRIC::HaarDABDetector detector(scratchFile.c_str());
  // Reservoir sampling keeps an even draw over every accepted window without
  // holding them all.
  std::vector<FoundWindow> reservoir;
  // Twice the number wanted, because some windows fail the second check below.
  const size_t keep = wanted * 2;
  size_t seen = 0;
  std::vector<MOLBRIC::Rectangle> accepted;
  for (size_t i = 0; i < data.negatives.size(); ++i) {
    accepted.clear();
    detector.collectAccepted(*data.negatives[i].image, accepted);
    for (const MOLBRIC::Rectangle& r : accepted) {
      ++seen;
      if (reservoir.size() < keep) {
        reservoir.push_back({i, r});
      } else {
        // The window just counted takes part in the draw, so it stays with probability keep /
        // seen: with keep 1000 and seen 5000, one in five.
        std::uniform_int_distribution<size_t> slot(0, seen - 1);
        const size_t k = slot(data.random);
        if (k < keep) reservoir[k] = {i, r};
      }
    }
  }
  const CompiledCascade cascade(model);
  std::vector<WindowSample> out;
  for (const FoundWindow& f : reservoir) {
    if (out.size() >= wanted) break;
    Placement p;
    p.side = f.window.width;
    // The detector's coordinates count from 1 and placements from 0: a window at x 1 with width 24
    // has its centre at 12.
    p.centreX = f.window.x - 1 + f.window.width / 2.0;
    p.centreY = f.window.y - 1 + f.window.height / 2.0;
    WindowSample s = windowAt(data.negatives[f.picture].pixels, p, model.windowWidth);
    // Cutting resamples the pixels, which can move a sum across a threshold. Only windows that the
    // model accepts in the very form used for training are kept.
    if (cascade.accepts(s)) out.push_back(std::move(s));
  }
  progress(format("  mined %.0f false windows (the detector accepted %.0f on the face-free pictures)",
                  static_cast<double>(out.size()), static_cast<double>(seen)));
  return out;
}

namespace {

Placement placementOf(const MOLBRIC::Rectangle& window, bool mirror) {
  Placement p;
  p.side = window.width;
  p.centreX = window.x - 1 + window.width / 2.0;
  p.centreY = window.y - 1 + window.height / 2.0;
  p.mirror = mirror;
  return p;
}

// The window's centre must lie in the face box, whose right and bottom edges do not count, and its
// width must be 0.7 to 2 times the face's: 70 to 200 for a face 100 wide.
bool onFace(const Box& w, const Box& face) {
  const double cx = w.x + w.width / 2.0, cy = w.y + w.height / 2.0;
  return cx >= face.x && cx < face.x + face.width && cy >= face.y && cy < face.y + face.height &&
         w.width >= 0.7 * face.width && w.width <= 2.0 * face.width;
}

// Any overlap with a face rules the window out, while boxes that only share an edge do not
// overlap. With no faces in the picture every window qualifies.
bool farFromFaces(const Box& w, const std::vector<Box>& faces) {
  for (const Box& face : faces) {
    const double cx = w.x + w.width / 2.0, cy = w.y + w.height / 2.0;
    const bool centreInside = cx >= face.x && cx < face.x + face.width && cy >= face.y && cy < face.y + face.height;
    const bool overlap = w.x < face.x + face.width && face.x < w.x + w.width && w.y < face.y + face.height &&
                         face.y < w.y + w.height;
    if (centreInside || overlap) return false;
  }
  return true;
}

}  // namespace

// Appends to both lists and leaves them as they were if the scratch file cannot be written.
// Windows that overlap a face without matching it go to neither list, since they would be doubtful
// examples of either kind.
void mineFaceWindows(TrainingData& data, const CascadeModel& model, const std::string& scratchFile,
                     std::vector<WindowSample>& onFaces, std::vector<WindowSample>& offFaces,
                     const Progress& progress) {
  std::string why;
  if (!writeCascadeFile(model, scratchFile, why)) {
    progress("cannot write the scratch cascade: " + why);
    return;
  }
  MOLBRIC::HaarDABDetector detector(scratchFile.c_str());
  const CompiledCascade cascade(model);
  const int window = model.windowWidth;
  size_t facesHit = 0, faceCount = 0;
  for (TrainingData::FacePicture& picture : data.facePictures) {
    std::vector<MOLBRIC::Rectangle> accepted;
    detector.collectAccepted(*picture.image, accepted);
    std::vector<bool> hit(picture.faces.size(), false);
    for (const MOLBRIC::Rectangle& r : accepted) {
      // Face boxes count from 0, so the detector's coordinates move down by 1 before they are
      // compared.
      const Box box{r.x - 1, r.y - 1, r.width, r.height};
      bool positive = false;
      // The loop goes on after a match, so that one window can mark several neighbouring faces as
      // hit.
      for (size_t f = 0; f < picture.faces.size(); ++f)
        if (onFace(box, picture.faces[f])) positive = hit[f] = true;
      if (positive) {
        // The mirrored copy is checked on its own, because the model need not accept both sides
        // alike.
        for (bool mirror : {false, true}) {
          WindowSample s = windowAt(picture.pixels, placementOf(r, mirror), window);
          if (cascade.accepts(s)) onFaces.push_back(std::move(s));
        }
      } else if (farFromFaces(box, picture.faces)) {
        WindowSample s = windowAt(picture.pixels, placementOf(r, false), window);
        if (cascade.accepts(s)) offFaces.push_back(std::move(s));
      }
    }
    faceCount += picture.faces.size();
    // Counts faces the detector found, even if the second check then refused all of their windows.
    facesHit += std::count(hit.begin(), hit.end(), true);
  }
  progress(format("  face pictures: %.0f of %.0f faces have accepted windows; %.0f windows on faces, "
                  "%.0f false windows",
                  static_cast<double>(facesHit), static_cast<double>(faceCount),
                  static_cast<double>(onFaces.size()), static_cast<double>(offFaces.size())));
}

// Without a limit, or with a pool within it, the features keep their enumeration order. Otherwise
// a random subset is taken with a generator seeded from the options, so the draw does not depend
// on how much of data.random was used before.
std::vector<FeatureShape> featurePool(const TrainerOptions& options) {
  std::vector<FeatureShape> pool =
      enumerateFeatures(options.window, options.window, options.minPart, options.positionStep);
  if (options.maxFeatures > 0 && pool.size() > options.maxFeatures) {
    std::mt19937 random(options.seed);
    std::shuffle(pool.begin(), pool.end(), random);
    pool.resize(options.maxFeatures);
  }
  return pool;
}

namespace {

// Filters the full set of positives each time, so it works equally for a model that came in with
// stages already trained.
std::vector<WindowSample> acceptedPositives(const TrainingData& data, const CascadeModel& model) {
  const CompiledCascade cascade(model);
  std::vector<WindowSample> kept;
  for (const WindowSample& s : data.positives)
    if (cascade.accepts(s)) kept.push_back(s);
  return kept;
}

double minutesSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
}

}  // namespace

// Sets the stages in order, each on the face windows that pass the new thresholds before it, so
// the losses multiply: ten stages that each keep 0.99 of what reaches them keep about 0.904 in
// all. If no window is left, the later stages keep their old thresholds.
void recalibrateStages(CascadeModel& model, const std::vector<WindowSample>& positives, double hitRate,
                       const Progress& progress) {
  std::vector<const WindowSample*> alive;
  for (const WindowSample& s : positives) alive.push_back(&s);
  for (size_t k = 0; k < model.stages.size() && !alive.empty(); ++k) {
    const CompiledCascade cascade(model);
    std::vector<double> sums;
    for (const WindowSample* s : alive) sums.push_back(cascade.stageSum(k, *s));
    const double before = model.stages[k].threshold;
    model.stages[k].threshold = thresholdForHitRate(sums, hitRate);
    std::vector<const WindowSample*> passed;
    // sums[i] belongs to alive[i], so the survivors may be swapped in only after this loop.
    for (size_t i = 0; i < alive.size(); ++i)
      if (sums[i] >= model.stages[k].threshold) passed.push_back(alive[i]);
    alive.swap(passed);
    progress(format("  stage %.0f threshold %.4f -> %.4f, face windows left %.0f",
                    static_cast<double>(k + 1), before, model.stages[k].threshold,
                    static_cast<double>(alive.size())));
  }
}

// options.stages is the total, so a model that already has stages is continued. Returns true also
// when it stops early for lack of windows or time; false means that the model could not be written
// to outFile.
bool trainCascade(TrainingData& data, CascadeModel& model, const TrainerOptions& options,
                  const std::string& outFile, const Progress& progress, std::string& why) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FeatureShape> pool = featurePool(options);
  progress(format("feature pool: %.0f features; %.0f face windows", static_cast<double>(pool.size()),
                  static_cast<double>(data.positives.size())));
  while (static_cast<int>(model.stages.size()) < options.stages) {
    std::vector<WindowSample> positives;
    std::vector<WindowSample> falseOnFacePictures;
    // The first stage has no model to scan with, so its faces come from the labelled squares.
    if (options.detectorPositives && !model.stages.empty())
      mineFaceWindows(data, model, outFile + ".scratch", positives, falseOnFacePictures, progress);
    else
      positives = acceptedPositives(data, model);
    std::vector<WindowSample> negatives =
        mineNegatives(data, model, options.negativesPerStage, outFile + ".scratch", progress);
    // The false windows of the face pictures come from the same photos as
    // the faces: the hardest negatives there are. At most half the set.
    std::shuffle(falseOnFacePictures.begin(), falseOnFacePictures.end(), data.random);
    falseOnFacePictures.resize(std::min(falseOnFacePictures.size(), negatives.size()));
    negatives.insert(negatives.end(), falseOnFacePictures.begin(), falseOnFacePictures.end());
    if (positives.size() < 20) {
      progress("too few face windows are left to train on; the cascade is finished");
      break;
    }
    progress(format("stage %.0f: %.0f face windows, %.0f face-free windows",
                    static_cast<double>(model.stages.size() + 1), static_cast<double>(positives.size()),
                    static_cast<double>(negatives.size())));
    if (negatives.size() < 30) {
      progress("too few false windows are left to train on; the cascade is finished");
      break;
    }
    StageTrainer trainer(pool, options.window, positives, negatives, options.threads);
    Stage stage = trainer.train(options.targets, progress);
    double hit = 0, falseAlarm = 0;
    // Measured on the windows the stage was trained on, so these rates say nothing about new
    // pictures.
    trainer.rates(stage, hit, falseAlarm);
    model.stages.push_back(std::move(stage));
    progress(format("stage %.0f done: %.0f weak, hit %.4f, false alarm %.4f",
                    static_cast<double>(model.stages.size()),
                    static_cast<double>(model.stages.back().stumps.size()), hit, falseAlarm) +
             format(" (%.1f min)", minutesSince(start)));
    // Written after every stage, so an interrupted run loses only the stage it was training.
    if (!writeCascadeFile(model, outFile, why)) return false;
    // Checked only between stages, so a run can pass the limit by the length of one stage; 0 means
    // no limit.
    if (options.minutes > 0 && minutesSince(start) > options.minutes) {
      progress("time limit reached; resume with --resume to add more stages");
      break;
    }
  }
  std::remove((outFile + ".scratch").c_str());
  return true;
}

// Each round trains a new stage from nothing on all positives and replaces the model's stages with
// it. What carries over between rounds is the set of face-free windows.
bool trainSingleStage(TrainingData& data, CascadeModel& model, const TrainerOptions& options,
                      const std::string& outFile, const Progress& progress, std::string& why) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FeatureShape> pool = featurePool(options);
  progress(format("feature pool: %.0f features; %.0f face windows", static_cast<double>(pool.size()),
                  static_cast<double>(data.positives.size())));
  std::vector<WindowSample> negatives = randomNegatives(data, options.window, options.negativesPerStage);
  StageTargets targets = options.targets;
  targets.minWeak = targets.maxWeak;  // one large classifier: no early stop
  for (int round = 1; round <= options.rounds; ++round) {
    progress(format("round %.0f: %.0f face windows, %.0f face-free windows", round,
                    static_cast<double>(data.positives.size()), static_cast<double>(negatives.size())));
    StageTrainer trainer(pool, options.window, data.positives, negatives, options.threads);
    model.stages = {trainer.train(targets, progress)};
    if (!writeCascadeFile(model, outFile, why)) return false;
    double hit = 0, falseAlarm = 0;
    trainer.rates(model.stages[0], hit, falseAlarm);
    progress(format("round %.0f done: hit %.4f, false alarm %.4f (%.1f min)", round, hit, falseAlarm,
                    minutesSince(start)));
    // Leaves before mining, as windows found after the last round would never be trained on.
    if (round == options.rounds || (options.minutes > 0 && minutesSince(start) > options.minutes)) break;
    std::vector<WindowSample> hard =
        mineNegatives(data, model, options.negativesPerStage / 2, outFile + ".scratch", progress);
    // Keep half of the old windows so the classifier does not forget them.
    std::shuffle(negatives.begin(), negatives.end(), data.random);
    // Old windows fill whatever the hard ones leave: of 10000, 5000 stay if 5000 were mined, and
    // 9000 if only 1000 were. Mining returns at most half the total, so the subtraction cannot go
    // below zero.
    negatives.resize(std::min(negatives.size(), static_cast<size_t>(options.negativesPerStage) - hard.size()));
    negatives.insert(negatives.end(), hard.begin(), hard.end());
  }
  std::remove((outFile + ".scratch").c_str());
  return true;
}

}  // namespace training
