#ifndef VISTAMORRA_TRAINING_BOOST_H
#define VISTAMORRA_TRAINING_BOOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Features.h"
#include "vistamorra/training/Samples.h"

namespace training {

struct StageTargets {
  double hitRate = 0.995;        // of the positives, at least
  double falseAlarmRate = 0.5;   // of the negatives, at most
  int maxWeak = 100;
  int minWeak = 1;
};

// Every feature of a pool on every training window, put into at most 256
// bins once (bin edges are actual window values), so that a boosting round
// is one pass of weighted histograms per feature, and every threshold taken
// from the edges splits the windows exactly as the kernel's
// "value < threshold" would: "value < edges[k]" is "bin <= k".
class FeatureBins {
 public:
  FeatureBins(const std::vector<FeatureShape>& pool, int windowWidth,
              const std::vector<const WindowSample*>& samples, int threads);
  size_t featureCount() const { return edgeLists.size(); }
  size_t sampleCount() const { return samples; }
  const uint8_t* row(size_t feature) const { return &bins[feature * samples]; }
  const std::vector<double>& edges(size_t feature) const { return edgeLists[feature]; }

 private:
  size_t samples;
  std::vector<uint8_t> bins;                 // feature-major: bins[f * samples + i]
  std::vector<std::vector<double>> edgeLists;  // per feature, ascending
};

// Discrete AdaBoost over a fixed feature pool, on FeatureBins.
class StageTrainer {
 public:
  StageTrainer(const std::vector<FeatureShape>& pool, int windowWidth,
               const std::vector<WindowSample>& positives, const std::vector<WindowSample>& negatives,
               int threads);

  // Adds weak classifiers until the targets hold (or maxWeak is reached),
  // then sets the stage threshold for the hit rate. progress gets one line
  // per round.
  Stage train(const StageTargets& targets, const std::function<void(const std::string&)>& progress);

  // Hit and false-alarm rates of a stage on this trainer's windows.
  void rates(const Stage& stage, double& hitRate, double& falseAlarmRate) const;

 private:
  struct Choice {
    size_t feature = 0;
    int edge = 0;          // "below" means bin <= edge
    bool polarity = true;  // true: below votes face
    double error = 1.0;
  };
  Choice bestWeak(const std::vector<double>& weights) const;
  bool votesFace(const Choice& c, size_t sample) const;
  std::vector<double> stageSums(const Stage& stage) const;

  const std::vector<FeatureShape>& pool;
  int windowWidth;
  const std::vector<WindowSample>& positives;
  const std::vector<WindowSample>& negatives;
  int threads;
  size_t sampleCount;
  FeatureBins bins;
};

// The highest threshold that still passes the hit rate: sums >= it pass.
double thresholdForHitRate(std::vector<double> positiveSums, double hitRate);

// Runs body(begin, end) over [0, n) split across `threads` std::threads.
void parallelFor(size_t n, int threads, const std::function<void(size_t, size_t)>& body);

}  // namespace training

#endif
