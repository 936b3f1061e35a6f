/*
 * Trains smaller classifiers to repeat the decisions of a teacher cascade, using windows sorted by
 * the depth they reached in it. distillCascade goes stage by stage: it draws windows, fits new
 * stumps to the votes of the stumps that the import dropped, resets the threshold, and measures
 * agreement on training and held windows. trainSingleStageFromTeacher instead trains one stage
 * against the teacher's verdicts, and between rounds adds windows that the current model accepts,
 * labelled by the teacher. One random engine, seeded from the options, runs through all draws of a
 * training call, so their order affects the result.
 */
#include "vistamorra/training/Distill.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Detector.h"
#include "SplitSearch.h"

namespace training {

// Draws up to half of cap from the windows at depth stage and the rest from deeper ones. With cap
// 100, stage 1 and four depths, that is 50 from depth 1 and 25 each from depths 2 and 3; if depth
// 2 holds just 10, depth 3 is asked for 40. The result points into the reservoirs, which must
// outlive it unchanged.
std::vector<const HarvestedWindow*> windowsReaching(const DepthReservoirs& reservoirs, size_t stage,
                                                    size_t cap, std::mt19937& random) {
  std::vector<const HarvestedWindow*> out;
  auto drawFrom = [&](size_t depth, size_t wanted) {
    std::vector<const HarvestedWindow*> all;
    for (const HarvestedWindow& w : reservoirs.at(depth)) all.push_back(&w);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(std::min(all.size(), wanted));
    out.insert(out.end(), all.begin(), all.end());
  };
  drawFrom(stage, cap / 2);
  // The deeper windows: an equal share per depth, what a depth lacks going
  // to the depths after it.
  size_t left = cap - out.size();
  for (size_t d = stage + 1; d < reservoirs.depths(); ++d) {
    const size_t share = left / (reservoirs.depths() - d);
    const size_t before = out.size();
    drawFrom(d, share);
    left -= out.size() - before;
  }
  return out;
}

// Sample i belongs to windows[i]; the pixels are read while the sample is made.
std::vector<WindowSample> samplesOf(const std::vector<const HarvestedWindow*>& windows, int width, int height) {
  std::vector<WindowSample> samples;
  samples.reserve(windows.size());
  for (const HarvestedWindow* w : windows) samples.push_back(makeSample(w->pixels, width, height));
  return samples;
}

namespace {

// Arguments that the pattern does not use are ignored by snprintf. The values travel as double, so
// counts must be cast and printed with %.0f; text beyond 299 characters is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0, double e = 0) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
  return text;
}

// The default gain of -1 stands for "no split found", which distillStage takes as the signal to
// stop. Samples whose bin is at most edge fall on the below side.
struct Split {
  size_t feature = 0;
  int edge = 0;
  double below = 0.0;  // fitted value for value < threshold
  double above = 0.0;
  double gain = -1.0;  // weighted squared error removed
};

// The stump (feature, threshold, two leaf values) that removes the most
// weighted squared error from `residual`.
Split bestSplit(const FeatureBins& bins, const std::vector<double>& weights, const std::vector<double>& residual,
                int threads) {
  const size_t n = bins.sampleCount();
  double totalW = 0, totalR = 0;
  for (size_t i = 0; i < n; ++i) {
    totalW += weights[i];
    totalR += weights[i] * residual[i];
  }
  // The products are the same for each feature, so they are computed once and not again for every
  // row of bins.
  std::vector<double> wr(n);
  for (size_t i = 0; i < n; ++i) wr[i] = weights[i] * residual[i];
  const Split none;
  const double never = -std::numeric_limits<double>::infinity();
  const BinCut cut = bestBinCut(
      bins, threads, none.gain,
      [&](const uint8_t* row, double* w, double* r) {
        for (size_t i = 0; i < n; ++i) {
          w[row[i]] += weights[i];
          r[row[i]] += wr[i];
        }
      },
      [&](double belowW, double belowR) {
        const double aboveW = totalW - belowW, aboveR = totalR - belowR;
        // A side with almost no weight has no usable mean, and dividing by its weight would blow
        // up the score.
        if (belowW <= 1e-12 || aboveW <= 1e-12) return std::array<double, 2>{never, never};
        // This is the squared error removed when each side votes its weighted mean. With unit
        // weights and residuals 1, 1, -2, -2 cut in the middle it is 4/2 + 16/2 = 10, the entire
        // squared error, with leaf values 1 and -2.
        return std::array<double, 2>{belowR * belowR / belowW + aboveR * aboveR / aboveW, never};
      });
  // Written as a negated comparison so that a NaN score also counts as no split.
  if (!(cut.score > none.gain)) return none;
  const double belowW = cut.belowA, belowR = cut.belowB;
  return Split{cut.feature, cut.edge, belowR / belowW, (totalR - belowR) / (totalW - belowW), cut.score};
}

// The threshold that most often gives the teacher's decision: the middle of
// the best gap between sorted sums.
double agreeingThreshold(const std::vector<double>& sums, const std::vector<bool>& passes) {
  // Sweeps the threshold upwards through the sorted sums, flipping one window at a time from pass
  // to fail. For sums 1, 2, 3 where the teacher rejects the first and passes the others, agreement
  // starts at 2, rises to 3 after the first window and then falls, so the result is 1.5.
  std::vector<size_t> order(sums.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums[a] < sums[b]; });
  // Threshold below everything: every teacher pass agrees.
  long agree = std::count(passes.begin(), passes.end(), true);
  long bestAgree = agree;
  double best = sums.empty() ? 0.0 : sums[order[0]] - 1e-9;
  for (size_t j = 0; j < order.size(); ++j) {
    agree += passes[order[j]] ? -1 : 1;  // window j now fails
    // Windows with equal sums pass or fail together, so a cut is considered only after the last of
    // them.
    if (j + 1 < order.size() && sums[order[j + 1]] == sums[order[j]]) continue;
    // The strict comparison keeps the lowest of several equally good thresholds.
    if (agree > bestAgree) {
      bestAgree = agree;
      best = j + 1 < order.size() ? (sums[order[j]] + sums[order[j + 1]]) / 2.0 : sums[order[j]] + 1e-9;
    }
  }
  return best;
}

}  // namespace

// Starts from the imported stage and appends new stumps that stand in for the dropped ones. The
// imported stumps stay in front unchanged, while the threshold is set anew. With nothing dropped,
// or with no windows to fit on, the imported stage comes back as it is.
Stage distillStage(const TeacherCascade& teacher, size_t k, const std::vector<WindowSample>& windows,
                   const std::vector<FeatureShape>& pool, const DistillOptions& options,
                   const Progress& progress) {
  Stage stage = teacher.imported().stages[k];
  const size_t newStumps =
      static_cast<size_t>(std::ceil(options.stumpsPerDropped * static_cast<double>(teacher.droppedCount(k))));
  if (newStumps == 0 || windows.empty()) return stage;
  const int W = teacher.windowWidth();
  const TeacherCascade::View view = teacher.compile(W + 1);
  const size_t n = windows.size();
  std::vector<double> kept(n), target(n), weights(n);
  double spread = 0;
  for (size_t i = 0; i < n; ++i) {
    kept[i] = view.keptSum(k, windows[i].integral.data(), windows[i].sd);
    target[i] = view.droppedSum(k, windows[i].integral.data(), windows[i].sd);
    spread += target[i] * target[i];
  }
  // The root mean square of the dropped votes is the scale for the margins below; the small addend
  // keeps the division finite when those votes are all zero.
  spread = std::sqrt(spread / n) + 1e-12;
  std::vector<bool> passes(n);
  for (size_t i = 0; i < n; ++i) {
    const double margin = kept[i] + target[i] - stage.threshold;
    passes[i] = margin >= 0;
    // Windows near the teacher's decision count most: a margin of 0 weighs 1, one spread away 0.5,
    // three spreads away 0.1.
    weights[i] = 1.0 / (1.0 + (margin / spread) * (margin / spread));
  }
  std::vector<const WindowSample*> pointers;
  for (const WindowSample& s : windows) pointers.push_back(&s);
  const FeatureBins bins(pool, W, pointers, options.threads);
  std::vector<double> residual(target);
  double meanShift = 0;
  for (size_t round = 0; round < newStumps; ++round) {
    const Split split = bestSplit(bins, weights, residual, options.threads);
    if (split.gain <= 0) break;
    const uint8_t* row = bins.row(split.feature);
    // Each round fits what the earlier ones left over. The test must match the split's own side
    // rule, bin at most edge being below.
    for (size_t i = 0; i < n; ++i) residual[i] -= row[i] <= split.edge ? split.below : split.above;
    Stump stump;
    stump.r0 = pool[split.feature].r0;
    stump.r1 = pool[split.feature].r1;
    stump.threshold = bins.edges(split.feature)[split.edge];
    // Two leaf values become a symmetric vote plus a constant. With 0.3 below and -0.1 above,
    // alpha is 0.2, polarity is true and the constant 0.1 goes to meanShift. As the stump cannot
    // carry the constant, the stage threshold is lowered by the sum of them.
    stump.alpha = std::fabs(split.below - split.above) / 2.0;
    stump.polarity = split.below > split.above;
    meanShift += (split.below + split.above) / 2.0;
    stage.stumps.push_back(stump);
  }
  // The leaves' means move the threshold, as in the import; then the
  // threshold is set where the decisions agree best.
  stage.threshold -= meanShift;
  std::vector<double> sums(n);
  CascadeModel one;
  one.windowWidth = W;
  one.stages = {stage};
  // The sums come from the finished stage in compiled form, as in measureAgreement, so the chosen
  // threshold fits the values that it will be compared with.
  const CompiledCascade compiled(one);
  for (size_t i = 0; i < n; ++i) sums[i] = compiled.stageSum(0, windows[i]);
  const double fitted = stage.threshold;
  stage.threshold = agreeingThreshold(sums, passes);
  double residualError = 0;
  for (size_t i = 0; i < n; ++i) residualError += residual[i] * residual[i];
  progress(format("  stage %.0f: %.0f dropped stumps, %.0f new; rms of the dropped votes %.4f, left %.4f;",
                  static_cast<double>(k + 1), static_cast<double>(teacher.droppedCount(k)),
                  static_cast<double>(stage.stumps.size() - teacher.imported().stages[k].stumps.size()), spread,
                  std::sqrt(residualError / n)) +
           format(" threshold %.4f (by the fit %.4f)", stage.threshold, fitted));
  return stage;
}

// Averages the agreement on teacher passes and on teacher rejects, so the commoner kind cannot
// hide the other. With 100 windows, 10 passes and 90 agreements of which 5 are on passes, it gives
// 0.5 * (5/10 + 85/90), about 0.72 instead of 0.90. If one kind is absent, the plain share is
// returned, and 0 for no windows.
double StageAgreement::balanced(size_t agrees, size_t onPasses) const {
  const size_t rejects = windows - teacherPasses;
  if (teacherPasses == 0 || rejects == 0) return windows == 0 ? 0.0 : static_cast<double>(agrees) / windows;
  return 0.5 * (static_cast<double>(onPasses) / teacherPasses +
                static_cast<double>(agrees - onPasses) / rejects);
}

StageAgreement& StageAgreement::operator+=(const StageAgreement& o) {
  windows += o.windows;
  teacherPasses += o.teacherPasses;
  importAgrees += o.importAgrees;
  distilledAgrees += o.distilledAgrees;
  importAgreesOnPasses += o.importAgreesOnPasses;
  distilledAgreesOnPasses += o.distilledAgreesOnPasses;
  return *this;
}

// Compares three verdicts per window: the teacher's from kept plus dropped votes, the import's
// from the kept votes alone at the same threshold, and the distilled stage's at its own. The bools
// add as 0 or 1.
StageAgreement measureAgreement(const TeacherCascade& teacher, size_t k, const Stage& distilled,
                                const std::vector<WindowSample>& windows) {
  StageAgreement a;
  const int W = teacher.windowWidth();
  const TeacherCascade::View view = teacher.compile(W + 1);
  const double importThreshold = teacher.imported().stages[k].threshold;
  CascadeModel one;
  one.windowWidth = W;
  one.stages = {distilled};
  const CompiledCascade compiled(one);
  for (const WindowSample& s : windows) {
    const double kept = view.keptSum(k, s.integral.data(), s.sd);
    const bool teacherPasses = kept + view.droppedSum(k, s.integral.data(), s.sd) >= importThreshold;
    ++a.windows;
    a.teacherPasses += teacherPasses;
    const bool importPasses = kept >= importThreshold;
    const bool distilledPasses = compiled.stageSum(0, s) >= distilled.threshold;
    a.importAgrees += importPasses == teacherPasses;
    a.distilledAgrees += distilledPasses == teacherPasses;
    a.importAgreesOnPasses += importPasses && teacherPasses;
    a.distilledAgreesOnPasses += distilledPasses && teacherPasses;
  }
  return a;
}

// Each stage is fitted to the teacher's stage k directly, on windows chosen by teacher depth, so
// an earlier distilled stage does not influence a later one. One entry per stage is appended to
// both agreement vectors, and the held windows serve for measuring alone.
CascadeModel distillCascade(const TeacherCascade& teacher, const DepthReservoirs& training,
                            const DepthReservoirs& held, const std::vector<FeatureShape>& pool,
                            const DistillOptions& options, const Progress& progress,
                            std::vector<StageAgreement>& trainingAgreement,
                            std::vector<StageAgreement>& heldAgreement) {
  CascadeModel model = teacher.imported();
  std::mt19937 random(options.seed);
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  for (size_t k = 0; k < teacher.stageCount(); ++k) {
    const std::vector<WindowSample> windows =
        samplesOf(windowsReaching(training, k, options.windowsPerStage, random), W, H);
    model.stages[k] = distillStage(teacher, k, windows, pool, options, progress);
    trainingAgreement.push_back(measureAgreement(teacher, k, model.stages[k], windows));
    const std::vector<WindowSample> heldWindows =
        samplesOf(windowsReaching(held, k, options.windowsPerStage, random), W, H);
    heldAgreement.push_back(measureAgreement(teacher, k, model.stages[k], heldWindows));
    const StageAgreement& h = heldAgreement.back();
    progress(format("  stage %.0f held aside: %.0f windows, teacher passes %.0f; balanced agreement import "
                    "%.4f, distilled %.4f",
                    static_cast<double>(k + 1), static_cast<double>(h.windows),
                    static_cast<double>(h.teacherPasses), h.importBalanced(), h.distilledBalanced()));
  }
  return model;
}

// Entry d pairs the number of windows at teacher depth d with how many of them the model accepts.
std::vector<std::pair<size_t, size_t>> acceptedByDepth(const CascadeModel& model, const DepthReservoirs& windows) {
  const CompiledCascade cascade(model);
  std::vector<std::pair<size_t, size_t>> counts;
  for (size_t d = 0; d < windows.depths(); ++d) {
    size_t accepted = 0;
    for (const HarvestedWindow& w : windows.at(d))
      accepted += cascade.accepts(makeSample(w.pixels, model.windowWidth, model.windowHeight));
    counts.emplace_back(windows.at(d).size(), accepted);
  }
  return counts;
}

namespace {

struct Found {
  size_t picture;
  MOLBRIC::Rectangle window;
};

}  // namespace

// Runs the model as a detector over the pictures, draws at most wanted of the windows it accepts,
// and sorts them by the teacher's verdict into accepted and rejected, both of which are appended
// to. The model reaches the detector through scratchFile, which is removed once loaded. If that
// file cannot be written, both vectors stay as they were.
void mineTeacherLabelled(std::vector<MiningPicture>& pictures, const CascadeModel& model,
                         const TeacherCascade& teacher, size_t wanted, const std::string& scratchFile,
                         std::mt19937& random, std::vector<WindowSample>& accepted,
                         std::vector<WindowSample>& rejected, const Progress& progress) {
  std::string why;
  CascadeModel named = model;
  // writeCascade refuses empty names, and a model in training may have none.
  named.firstName = "Mining";
  named.secondName = "Scratch";
  if (!writeCascadeFile(named, scratchFile, why)) {
    progress("cannot write the scratch cascade: " + why);
    return;
  }
  MOLBRIC::HaarDABDetector detector(scratchFile.c_str());
  std::remove(scratchFile.c_str());
  std::vector<Found> reservoir;
  size_t seen = 0;
  std::vector<MOLBRIC::Rectangle> found;
  for (size_t i = 0; i < pictures.size(); ++i) {
    found.clear();
    detector.collectAccepted(*pictures[i].image, found);
    for (const MOLBRIC::Rectangle& r : found) {
      // Reservoir sampling gives each window the same chance without storing them all: with 1000
      // wanted, the 4000th window enters with probability 1/4 and replaces a random earlier one.
      ++seen;
      if (reservoir.size() < wanted) {
        reservoir.push_back({i, r});
      } else {
        const size_t k = std::uniform_int_distribution<size_t>(0, seen - 1)(random);
        if (k < wanted) reservoir[k] = {i, r};
      }
    }
  }
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  const TeacherCascade::View view = teacher.compile(W + 1);
  const size_t acceptedBefore = accepted.size();
  for (const Found& f : reservoir) {
    Placement p;
    p.side = f.window.width;
    // Detector coordinates start at 1 and the pixels at 0, hence the subtraction: x = 11 with
    // width 20 has its centre at 20.
    p.centreX = f.window.x - 1 + f.window.width / 2.0;
    p.centreY = f.window.y - 1 + f.window.height / 2.0;
    // A depth equal to the stage count means that the window passed the whole teacher.
    WindowSample s = makeSample(cutWindow(pictures[f.picture].pixels, p, W, H), W, H);
    (teacherDepth(view, s) == teacher.stageCount() ? accepted : rejected).push_back(std::move(s));
  }
  progress(format("  the classifier accepts %.0f windows on the training pictures; of %.0f drawn the teacher "
                  "accepts %.0f",
                  static_cast<double>(seen), static_cast<double>(reservoir.size()),
                  static_cast<double>(accepted.size() - acceptedBefore)));
}

// Positives are windows that pass the whole teacher, negatives those it rejects. Each round trains
// a new stage from nothing on the current sets, then mining enlarges them for the next. The
// returned model is the one from the last round, and roundDone, if set, sees each of them.
CascadeModel trainSingleStageFromTeacher(const TeacherCascade& teacher, const DepthReservoirs& training,
                                         std::vector<MiningPicture>& pictures,
                                         const std::vector<FeatureShape>& pool,
                                         const SingleStageOptions& options, const std::string& scratchFile,
                                         const Progress& progress,
                                         const std::function<void(const CascadeModel&, int round)>& roundDone) {
  std::mt19937 random(options.seed);
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  const size_t full = teacher.stageCount();
  std::vector<const HarvestedWindow*> faces;
  for (const HarvestedWindow& w : training.at(full)) faces.push_back(&w);
  std::shuffle(faces.begin(), faces.end(), random);
  faces.resize(std::min(faces.size(), options.positives));
  std::vector<WindowSample> positives = samplesOf(faces, W, H);
  // Face-free windows: the same number from every depth the teacher rejects
  // at, what a depth lacks going to the depths after it.
  std::vector<const HarvestedWindow*> rejectedWindows;
  size_t left = options.negatives;
  for (size_t d = 0; d < full; ++d) {
    std::vector<const HarvestedWindow*> all;
    for (const HarvestedWindow& w : training.at(d)) all.push_back(&w);
    std::shuffle(all.begin(), all.end(), random);
    // With 9000 negatives and three depths each gives 3000; if the first holds just 1000, the
    // other two are asked for 4000 each.
    all.resize(std::min(all.size(), left / (full - d)));
    left -= all.size();
    rejectedWindows.insert(rejectedWindows.end(), all.begin(), all.end());
  }
  std::vector<WindowSample> negatives = samplesOf(rejectedWindows, W, H);

  CascadeModel model;
  model.windowWidth = W;
  model.windowHeight = H;
  StageTargets targets;
  targets.maxWeak = targets.minWeak = options.maxWeak;
  targets.hitRate = options.hitRate;
  for (int round = 1; round <= options.rounds; ++round) {
    progress(format("round %.0f: %.0f windows the teacher accepts, %.0f it rejects", round,
                    static_cast<double>(positives.size()), static_cast<double>(negatives.size())));
    // Built anew in each round because the sample sets have changed since the last one.
    StageTrainer trainer(pool, W, positives, negatives, options.threads);
    int weak = 0;
    model.stages = {trainer.train(targets, [&](const std::string& line) {
      if (++weak % 25 == 0) progress(line);
    })};
    double hit = 0, falseAlarm = 0;
    trainer.rates(model.stages[0], hit, falseAlarm);
    progress(format("round %.0f done: hit %.4f, false alarm %.4f", round, hit, falseAlarm));
    if (roundDone) roundDone(model, round);
    // Windows mined after the last round would never be trained on.
    if (round == options.rounds) break;
    std::vector<WindowSample> moreFaces, hard;
    mineTeacherLabelled(pictures, model, teacher, options.minedPerRound, scratchFile, random, moreFaces, hard,
                        progress);
    // The classifier's own mistakes join; half of the old face-free windows
    // stay so that it does not forget them.
    std::shuffle(negatives.begin(), negatives.end(), random);
    // With a target of 10000, 10000 old windows and 3000 mined, 7000 old ones stay and the total
    // holds. With 8000 mined, half the old ones stay and the set grows to 13000. The test before
    // the subtraction keeps the unsigned value from wrapping.
    const size_t room = options.negatives > hard.size() ? options.negatives - hard.size() : 0;
    negatives.resize(std::min(negatives.size(), std::max(negatives.size() / 2, room)));
    negatives.insert(negatives.end(), hard.begin(), hard.end());
    positives.insert(positives.end(), moreFaces.begin(), moreFaces.end());
  }
  return model;
}

}  // namespace training
