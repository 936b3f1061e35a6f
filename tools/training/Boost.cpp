/*
 * Trains one boosted stage of stumps over a pool of rectangle features. FeatureBins first reduces
 * every feature value of every sample to a one-byte bin, so that each round's search only adds up
 * weights per bin. StageTrainer then repeats: pick the stump with the lowest weighted error,
 * reweight the samples, and reset the stage threshold to keep the wanted share of faces. Samples
 * are numbered with the positives first throughout, so an index below positives.size() means a
 * face.
 */
#include "vistamorra/training/Boost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Threads.h"

#include "SplitSearch.h"

namespace training {

// Splits 0..n into consecutive ranges that do not overlap. For n = 10 and 4 threads the chunk is 3
// and the ranges are 0-3, 3-6, 6-9 and 9-10. With n = 0 the chunk is 0, and the test below avoids
// dividing by it.
void parallelFor(size_t n, int threads, const std::function<void(size_t, size_t)>& body) {
  threads = std::max(1, threads);
  const size_t chunk = (n + threads - 1) / threads;
  const size_t chunks = chunk == 0 ? 0 : (n + chunk - 1) / chunk;
  MOLBRIC::runTasks(chunks, threads, [&](size_t k) { body(k * chunk, std::min(n, (k + 1) * chunk)); });
}

namespace {

// Holds pointers into both vectors, so neither may grow or move while the result is in use.
std::vector<const WindowSample*> bothSets(const std::vector<WindowSample>& positives,
                                          const std::vector<WindowSample>& negatives) {
  std::vector<const WindowSample*> all;
  for (const WindowSample& s : positives) all.push_back(&s);
  for (const WindowSample& s : negatives) all.push_back(&s);
  return all;
}

}  // namespace

// Needs one byte per feature and sample: 10,000 features on 12,000 windows take 120 MB. Each
// feature writes only its own row and edge list, so the threads need no lock.
FeatureBins::FeatureBins(const std::vector<FeatureShape>& pool, int windowWidth,
                         const std::vector<const WindowSample*>& windows, int threads)
    : samples(windows.size()), bins(pool.size() * windows.size(), 0), edgeLists(pool.size()) {
  parallelFor(pool.size(), threads, [&](size_t begin, size_t end) {
    std::vector<double> values(samples);
    std::vector<double> sorted;
    for (size_t f = begin; f < end; ++f) {
      const CompiledFeature feature = compileFeature(pool[f].r0, pool[f].r1, windowWidth);
      for (size_t i = 0; i < samples; ++i) values[i] = featureValue(feature, *windows[i]);
      // 255 edges at evenly spaced ranks of the sorted values (duplicates removed).
      sorted = values;
      std::sort(sorted.begin(), sorted.end());
      std::vector<double>& e = edgeLists[f];
      for (int k = 1; k <= 255 && !sorted.empty(); ++k) {
        const double v = sorted[std::min(sorted.size() - 1, k * sorted.size() / 256)];
        if (e.empty() || v > e.back()) e.push_back(v);
      }
      // A bin is the number of edges not above the value: with edges 3 and 7, the values 2, 3 and
      // 7 fall in bins 0, 1 and 2. So "bin <= c" means exactly "value < edge c". At most 255 edges
      // keep the bin within a byte.
      uint8_t* out = &bins[f * samples];
      for (size_t i = 0; i < samples; ++i)
        out[i] = static_cast<uint8_t>(std::upper_bound(e.begin(), e.end(), values[i]) - e.begin());
    }
  });
}

StageTrainer::StageTrainer(const std::vector<FeatureShape>& pool, int windowWidth,
                           const std::vector<WindowSample>& positives,
                           const std::vector<WindowSample>& negatives, int threads)
    : pool(pool),
      windowWidth(windowWidth),
      positives(positives),
      negatives(negatives),
      threads(threads),
      sampleCount(positives.size() + negatives.size()),
      bins(pool, windowWidth, bothSets(positives, negatives), threads) {}

// Gives the stump's vote from the bins alone; polarity true means that values below the edge are
// read as a face.
bool StageTrainer::votesFace(const Choice& c, size_t sample) const {
  const bool below = bins.row(c.feature)[sample] <= c.edge;
  return below == c.polarity;
}

StageTrainer::Choice StageTrainer::bestWeak(const std::vector<double>& weights) const {
  const size_t P = positives.size();
  double totalPos = 0, totalNeg = 0;
  for (size_t i = 0; i < sampleCount; ++i) (i < P ? totalPos : totalNeg) += weights[i];
  // The weighted error of each reading, negated: the search keeps the highest.
  const Choice none;
  // With 0.5 of weight on each side, and 0.4 of the faces and 0.1 of the rest below the cut,
  // reading below as face errs by 0.1 + 0.1 = 0.2 and the opposite by 0.8.
  const BinCut cut = bestBinCut(
      bins, threads, -none.error,
      [&](const uint8_t* row, double* pos, double* neg) {
        for (size_t i = 0; i < P; ++i) pos[row[i]] += weights[i];
        for (size_t i = P; i < sampleCount; ++i) neg[row[i]] += weights[i];
      },
      [&](double belowPos, double belowNeg) {
        const double errorBelowIsFace = (totalPos - belowPos) + belowNeg;
        const double errorAboveIsFace = belowPos + (totalNeg - belowNeg);
        return std::array<double, 2>{-errorBelowIsFace, -errorAboveIsFace};
      });
  // Reading 0 is the first entry of the array above, below is face, so the order there must match
  // this test.
  return Choice{cut.feature, cut.edge, cut.reading == 0, -cut.score};
}

// Compiles the stage as a cascade of its own, so the sums come from the code that evaluates
// cascades and not from the bins. They follow the sample order of the weights.
std::vector<double> StageTrainer::stageSums(const Stage& stage) const {
  std::vector<double> sums;
  CascadeModel one;
  one.windowWidth = windowWidth;
  one.stages = {stage};
  const CompiledCascade cascade(one);
  for (const WindowSample& s : positives) sums.push_back(cascade.stageSum(0, s));
  for (const WindowSample& s : negatives) sums.push_back(cascade.stageSum(0, s));
  return sums;
}

// A sum equal to the threshold passes, which thresholdForHitRate relies on.
void StageTrainer::rates(const Stage& stage, double& hitRate, double& falseAlarmRate) const {
  const std::vector<double> sums = stageSums(stage);
  size_t hits = 0, alarms = 0;
  for (size_t i = 0; i < sampleCount; ++i) {
    if (sums[i] < stage.threshold) continue;
    (i < positives.size() ? hits : alarms)++;
  }
  hitRate = positives.empty() ? 0 : static_cast<double>(hits) / positives.size();
  falseAlarmRate = negatives.empty() ? 0 : static_cast<double>(alarms) / negatives.size();
}

// Needs at least one sum. For 1000 faces and a rate of 0.995, 5 may be missed, so the sixth lowest
// sum becomes the threshold and at least 995 pass; ties can only let more through.
double thresholdForHitRate(std::vector<double> positiveSums, double hitRate) {
  std::sort(positiveSums.begin(), positiveSums.end());
  const size_t allowedMisses =
      static_cast<size_t>(std::floor((1.0 - hitRate) * positiveSums.size()));
  return positiveSums[std::min(allowedMisses, positiveSums.size() - 1)];
}

Stage StageTrainer::train(const StageTargets& targets,
                          const std::function<void(const std::string&)>& progress) {
  const size_t P = positives.size();
  std::vector<double> weights(sampleCount);
  // Faces and face-free windows each start with half of the total weight, however uneven their
  // numbers.
  for (size_t i = 0; i < sampleCount; ++i)
    weights[i] = i < P ? 0.5 / P : 0.5 / negatives.size();
  Stage stage;
  for (int round = 0; round < targets.maxWeak; ++round) {
    const Choice c = bestWeak(weights);
    // An error of exactly 0 or 1 would make alpha infinite.
    const double error = std::clamp(c.error, 1e-10, 1.0 - 1e-10);
    const double alpha = 0.5 * std::log((1.0 - error) / error);
    Stump stump;
    stump.r0 = pool[c.feature].r0;
    stump.r1 = pool[c.feature].r1;
    stump.threshold = bins.edges(c.feature)[c.edge];
    stump.alpha = alpha;
    stump.polarity = c.polarity;
    stage.stumps.push_back(stump);

    double total = 0;
    for (size_t i = 0; i < sampleCount; ++i) {
      const bool correct = votesFace(c, i) == (i < P);
      // For an error of 0.2 alpha is about 0.693, so right samples are halved and wrong ones
      // doubled. After the division by total the wrong ones hold half of the weight, and the same
      // stump would gain nothing next round.
      weights[i] *= std::exp(correct ? -alpha : alpha);
      total += weights[i];
    }
    for (double& w : weights) w /= total;

    std::vector<double> sums = stageSums(stage);
    // Must be set before rates is called, which compares the sums with it. Only the first P sums,
    // the faces, decide it.
    stage.threshold =
        thresholdForHitRate(std::vector<double>(sums.begin(), sums.begin() + P), targets.hitRate);
    double hit = 0, falseAlarm = 0;
    rates(stage, hit, falseAlarm);
    char line[200];
    std::snprintf(line, sizeof line, "  weak %3d: error %.4f alpha %.3f  hit %.4f false alarm %.4f",
                  round + 1, c.error, alpha, hit, falseAlarm);
    progress(line);
    // If maxWeak is reached first, the stage is returned with its false alarm rate still above the
    // target.
    if (round + 1 >= targets.minWeak && falseAlarm <= targets.falseAlarmRate) break;
  }
  return stage;
}

}  // namespace training
