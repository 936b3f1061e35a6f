// The cost of one detection run on a 1024 x 1024 picture: building the grey
// image, and scanning it with a cascade of realistic size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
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

// Arguments: threads, and 1 for the compiled scan or 0 for the plain
// classify() path that it must match.
void BM_Detect(benchmark::State& state) {
  MOLBRIC::HaarDABDetector& d = detector();
  d.setThreadCount(static_cast<int>(state.range(0)));
  d.setCompiledScan(state.range(1) != 0);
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
BENCHMARK(BM_Detect)
    ->ArgNames({"threads", "compiled"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Keep freed tables for reuse, as the programs do: on this kind of virtual
  // machine a first touch of a page costs tens of microseconds, which would
  // otherwise dominate every grey image.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
