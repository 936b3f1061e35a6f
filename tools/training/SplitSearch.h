#ifndef VISTAMORRA_TRAINING_SPLITSEARCH_H
#define VISTAMORRA_TRAINING_SPLITSEARCH_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "vistamorra/training/Boost.h"

namespace training {

// One cut of one feature of FeatureBins: the windows in bins up to `edge`
// fall below it. `reading` says which of the judge's two readings of the cut
// scored (for a weak classifier, which side votes face).
struct BinCut {
  size_t feature = 0;
  int edge = 0;
  int reading = 0;
  double score = 0.0;
  double belowA = 0.0;  // the two summed quantities below the cut
  double belowB = 0.0;
};

// The best cut of any feature, found with one pass of histograms per
// feature: fill(row, a, b) sums two quantities of every window into 256 bins
// each (row holds each window's bin of this feature); every edge is then
// offered, with the sums below it, to judge(belowA, belowB), which returns
// the scores of its two readings of that cut, higher being better. The
// first cut to beat `floor` and every cut before it wins (edges in order,
// the first reading first, features in order), whatever the thread count.
template <class Fill, class Judge>
BinCut bestBinCut(const FeatureBins& bins, int threads, double floor, Fill fill, Judge judge) {
  threads = std::max(1, threads);
  const size_t features = bins.featureCount();
  const size_t chunk = (features + threads - 1) / threads;
  std::vector<BinCut> best(static_cast<size_t>(threads));
  for (BinCut& cut : best) cut.score = floor;
  parallelFor(features, threads, [&](size_t begin, size_t end) {
    BinCut local;
    local.score = floor;
    double a[256], b[256];
    for (size_t f = begin; f < end; ++f) {
      std::fill(a, a + 256, 0.0);
      std::fill(b, b + 256, 0.0);
      fill(bins.row(f), a, b);
      double belowA = 0, belowB = 0;
      const int edgeCount = static_cast<int>(bins.edges(f).size());
      for (int k = 0; k < edgeCount; ++k) {
        belowA += a[k];
        belowB += b[k];
        const std::array<double, 2> scores = judge(belowA, belowB);
        for (int reading = 0; reading < 2; ++reading)
          if (scores[reading] > local.score) local = BinCut{f, k, reading, scores[reading], belowA, belowB};
      }
    }
    best[begin / chunk] = local;
  });
  // The first of the best, as the features were offered.
  return *std::max_element(best.begin(), best.end(), [](const BinCut& x, const BinCut& y) { return x.score < y.score; });
}

}  // namespace training

#endif
