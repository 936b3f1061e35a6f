// The cost of one detection run on a 1024 x 1024 picture: building the grey
// image, and scanning it with a cascade of realistic size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "Detector.h"
#include "Imagerie.h"
#include "SyntheticData.h"

namespace {

constexpr int kSide = 1024;

const std::vector<unsigned char>& picture() {
  static const std::vector<unsigned char> raster = synthetic::photoLikeRaster(kSide, kSide, 42);
  return raster;
}

// 20 x 20 window, 20 stages, about 2,000 weak classifiers, half the windows
// passing each stage.
MOLBRIC::HaarDABDetector& detector() {
  static std::unique_ptr<MOLBRIC::HaarDABDetector> instance = [] {
    synthetic::CascadeShape shape;
    const std::string text = synthetic::cascadeText(shape, picture(), kSide, kSide);
    const char* path = "/tmp/vistamorra-bench-cascade.xml";
    std::ofstream(path) << text;
    auto made = std::make_unique<MOLBRIC::HaarDABDetector>(path);
    std::remove(path);
    return made;
  }();
  return *instance;
}

void BM_GreyImage(benchmark::State& state) {
  for (auto _ : state) {
    MOLBRIC::GreyImagerie image(kSide, kSide, picture().data());
    benchmark::DoNotOptimize(image.integral);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(kSide * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GreyImage)->Unit(benchmark::kMillisecond);

void BM_Detect(benchmark::State& state) {
  MOLBRIC::HaarDABDetector& d = detector();
  MOLBRIC::GreyImagerie image(kSide, kSide, picture().data());
  size_t faces = 0;
  for (auto _ : state) {
    std::vector<MOLBRIC::Rectangle> found;
    d.detect(&image, found);
    faces = found.size();
  }
  // Windows the scan asks the cascade about, counted once outside the timing.
  std::vector<MOLBRIC::Rectangle> all;
  MOLBRIC::HaarCascadier* kept = d.cascade;
  MOLBRIC::HaarCascadier acceptAll;
  d.cascade = &acceptAll;
  d.collectAccepted(image, all);
  d.cascade = kept;
  state.counters["windows/s"] = benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
