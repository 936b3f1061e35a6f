// The cost of one detection run on a 1024 x 1024 picture: building the grey
// image, scanning it with a cascade of realistic size, and grouping the
// accepted windows by either rule.
//
//   VISTAMORRA_BENCH_PGM       a 1024 x 1024 binary PGM to scan instead of the
//                              synthetic picture (for example a photo made
//                              grey and square with ImageMagick)
//   VISTAMORRA_BENCH_CASCADE   a cascade file to scan with instead of the
//                              synthetic 2,000-classifier cascade
//   VISTAMORRA_BENCH_STAGE_OFFSET   moves every stage threshold of that
//                              cascade for the scan-and-group benchmarks
//                              (for example the vote's calibration)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Detector.h"
#include "Imagerie.h"
#include "ScanGeometry.h"
#include "SyntheticData.h"

namespace {

constexpr int kSide = 1024;

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

double stageOffsetSetting() {
  const std::string offset = setting("VISTAMORRA_BENCH_STAGE_OFFSET");
  return offset.empty() ? 0.0 : std::atof(offset.c_str());
}

// A binary 8-bit PGM of kSide x kSide pixels as a bordered raster; empty when
// the file is anything else.
std::vector<unsigned char> readPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (!in || magic != "P5" || width != kSide || height != kSide || maximum != 255) return {};
  std::vector<unsigned char> raster(static_cast<size_t>(kSide + 1) * (kSide + 1), 0);
  for (int y = 1; y <= kSide; ++y)
    in.read(reinterpret_cast<char*>(&raster[static_cast<size_t>(y) * (kSide + 1) + 1]), kSide);
  return in ? raster : std::vector<unsigned char>();
}

const std::vector<unsigned char>& picture() {
  static const std::vector<unsigned char> raster = [] {
    const std::string path = setting("VISTAMORRA_BENCH_PGM");
    if (path.empty()) return synthetic::photoLikeRaster(kSide, kSide, 42);
    std::vector<unsigned char> read = readPgm(path);
    if (read.empty()) {
      std::fprintf(stderr, "%s: not a %d x %d binary PGM\n", path.c_str(), kSide, kSide);
      std::exit(1);
    }
    return read;
  }();
  return raster;
}

// 20 x 20 window, 20 stages, about 2,000 weak classifiers, half the windows
// passing each stage; or the cascade file the environment names.
MOLBRIC::HaarDABDetector& detector() {
  static std::unique_ptr<MOLBRIC::HaarDABDetector> instance = [] {
    const std::string named = setting("VISTAMORRA_BENCH_CASCADE");
    if (!named.empty()) {
      auto made = std::make_unique<MOLBRIC::HaarDABDetector>(named.c_str());
      if (!made->hasCascade()) {
        std::fprintf(stderr, "%s\n", made->loadError().c_str());
        std::exit(1);
      }
      return made;
    }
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
  const MOLBRIC::HaarDABDetector& d = detector();
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::desktop(static_cast<int>(state.range(0)));
  request.compiled = state.range(1) != 0;
  MOLBRIC::GreyImagerie image(kSide, kSide, picture().data());
  size_t faces = 0;
  for (auto _ : state) {
    std::vector<MOLBRIC::Rectangle> accepted, found;
    d.collectAccepted(image, request, accepted);
    MOLBRIC::groupRectangles(accepted, found);
    faces = found.size();
  }
  // Windows the scan asks the cascade about, counted once outside the timing.
  std::vector<MOLBRIC::Rectangle> all;
  const MOLBRIC::CascadeScan acceptAll(d.windowWidth, d.windowHeight, {});
  acceptAll.collect(image, request, all);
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

// The scan alone, and the scan followed by each grouping, on the same
// picture; the grey image is built once, outside the timing. Arguments:
// threads, and 1 for the scan the vote is calibrated for (the resampled
// picture and its mirror image) or 0 for the desktop program's scan.
enum class Then { Nothing, Touching, Vote };

void scanAndGroup(benchmark::State& state, Then then) {
  const MOLBRIC::HaarDABDetector& d = detector();
  const int threads = static_cast<int>(state.range(0));
  MOLBRIC::ScanRequest request =
      state.range(1) != 0 ? MOLBRIC::ScanRequest::vote(threads) : MOLBRIC::ScanRequest::desktop(threads);
  request.stageOffset = stageOffsetSetting();
  MOLBRIC::GreyImagerie image(kSide, kSide, picture().data());
  MOLBRIC::FaceGrouping grouping;
  grouping.rule = then == Then::Vote ? MOLBRIC::GroupingRule::Neighbours : MOLBRIC::GroupingRule::Touching;
  grouping.vote = {3, 0.2};
  size_t windows = 0, faces = 0;
  for (auto _ : state) {
    if (then == Then::Nothing) {
      std::vector<MOLBRIC::Rectangle> accepted;
      d.collectAccepted(image, request, accepted);
      windows = accepted.size();
    } else {
      std::vector<MOLBRIC::Detection> found;
      std::string why;
      d.detectFaces(image, request, grouping, found, why);
      faces = found.size();
    }
  }
  if (then == Then::Nothing) state.counters["accepted"] = static_cast<double>(windows);
  else state.counters["faces"] = static_cast<double>(faces);
}

void BM_ScanOnly(benchmark::State& state) { scanAndGroup(state, Then::Nothing); }
void BM_ScanTouching(benchmark::State& state) { scanAndGroup(state, Then::Touching); }
void BM_ScanVote(benchmark::State& state) { scanAndGroup(state, Then::Vote); }
BENCHMARK(BM_ScanOnly)
    ->ArgNames({"threads", "votescan"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanTouching)->ArgNames({"threads", "votescan"})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanVote)
    ->ArgNames({"threads", "votescan"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Times the vote (3 neighbours) over the same windows; returns its faces.
size_t voteRepeatedly(benchmark::State& state, const std::vector<MOLBRIC::Rectangle>& windows) {
  size_t faces = 0;
  for (auto _ : state) {
    std::vector<MOLBRIC::Detection> found;
    MOLBRIC::groupByNeighbours(windows, {3, 0.2}, found);
    faces = found.size();
  }
  return faces;
}

// The vote alone over the windows that the scan of the picture accepts: its
// share of a detection, without the scan's noise in the figure.
void BM_VoteOnScannedWindows(benchmark::State& state) {
  const MOLBRIC::HaarDABDetector& d = detector();
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::vote(1);
  request.stageOffset = stageOffsetSetting();
  MOLBRIC::GreyImagerie image(kSide, kSide, picture().data());
  std::vector<MOLBRIC::Rectangle> windows;
  d.collectAccepted(image, request, windows);
  state.counters["faces"] = static_cast<double>(voteRepeatedly(state, windows));
  state.counters["accepted"] = static_cast<double>(windows.size());
}
BENCHMARK(BM_VoteOnScannedWindows)->Unit(benchmark::kMicrosecond);

// Every window a scan of a side x side picture judges, as though each were
// accepted: the densest neighbourhoods a scan can give.
std::vector<MOLBRIC::Rectangle> everyWindowOf(int side, int baseWidth, int baseHeight) {
  std::vector<MOLBRIC::Rectangle> windows;
  for (const MOLBRIC::ScanScale& at : MOLBRIC::scaleLadder(side, side, baseWidth, baseHeight))
    for (int row = 0; row < at.rows(side); ++row)
      for (int column = 0; column < at.columns(side); ++column)
        windows.emplace_back(1 + column * at.step, 1 + row * at.step, at.windowWidth, at.windowHeight);
  return windows;
}

// The vote alone over a random choice of the windows of a dense scan.
// Argument: the number of windows. The windows come from the scan's geometry,
// not from a scan: a scan accepts too few of them on any picture.
void BM_VoteOnly(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const MOLBRIC::HaarDABDetector& d = detector();
  std::vector<MOLBRIC::Rectangle> windows;
  for (int side = 64; windows.size() < 2 * count; side += 64)
    windows = everyWindowOf(side, d.getWindowWidth(), d.getWindowHeight());
  std::shuffle(windows.begin(), windows.end(), std::mt19937(5));
  windows.resize(count);
  state.counters["faces"] = static_cast<double>(voteRepeatedly(state, windows));
  state.counters["windows/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VoteOnly)->ArgName("windows")->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
