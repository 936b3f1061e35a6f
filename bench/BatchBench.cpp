// Pictures per second of the command-line finder over a folder of 100 JPEG
// photos of about 640 x 640, with one and with two jobs: decoding alone,
// searching alone (pictures already decoded), and the whole batch as
// vistamorra-find runs it. Compare the jobs:2 rate with the jobs:1 rate of
// the same line; on a machine shared with other work, run with
// --benchmark_repetitions and look at the medians.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>

#include "vistamorra/cli/BatchRun.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/cli/Finders.h"
#include "vistamorra/cli/Options.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPictures = 100;
const std::string kCascade = VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml";

// The portrait scaled to 600-680 pixels, each picture a little different
// (size and mirror image), saved as JPEG once per run.
const std::vector<std::string>& folderOfJpegs() {
  static const std::vector<std::string> paths = [] {
    const fs::path folder = fs::temp_directory_path() / ("vistamorra-batch-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const QImage portrait(VISTAMORRA_FIXTURES "/face-160.jpg");
    std::vector<std::string> made;
    for (int i = 0; i < kPictures; ++i) {
      const int side = 600 + (i * 7) % 80;
      QImage scaled = portrait.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (i % 2) scaled = scaled.mirrored(true, false);
      const std::string path = (folder / ("photo" + std::to_string(i) + ".jpg")).string();
      scaled.save(QString::fromStdString(path), "JPEG", 90);
      made.push_back(path);
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vistamorra-batch-bench-" + std::to_string(getpid()))); });
    return made;
  }();
  return paths;
}

// Runs work(i) for every picture on this many threads, each taking the next.
template <typename Work>
void onThreads(int threads, Work work) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i; (i = next++) < kPictures;) work(t, i);
    });
  for (std::thread& thread : pool) thread.join();
}

// Processor time of the whole process (every thread), in seconds.
double processSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Pictures per second of real time, and the processor milliseconds each
// picture took on all threads together: when two jobs take no more of it
// per picture than one, only a lack of free processors keeps two jobs from
// twice the rate.
void countPictures(benchmark::State& state, double processorSeconds) {
  state.counters["pictures/s"] = benchmark::Counter(kPictures, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cpu_ms/picture"] =
      benchmark::Counter(processorSeconds * 1000.0 / (static_cast<double>(state.iterations()) * kPictures));
}

void BM_Decode(benchmark::State& state) {
  const auto& paths = folderOfJpegs();
  const int jobs = static_cast<int>(state.range(0));
  const double start = processSeconds();
  for (auto _ : state)
    onThreads(jobs, [&](int, int i) {
      Picture picture;
      if (picture.load(paths[i]) != 0) state.SkipWithError("a picture did not load");
    });
  countPictures(state, processSeconds() - start);
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  const auto& paths = folderOfJpegs();
  const int jobs = static_cast<int>(state.range(0));
  std::vector<Picture> pictures(kPictures);
  for (int i = 0; i < kPictures; ++i) pictures[i].load(paths[i]);
  // The command line's own search: its default grouping, one scan thread,
  // one loaded finder shared by every job.
  HaarDABFinder loaded(kCascade.c_str());
  std::string why;
  if (!loaded.loadVoteModel(MOLBRIC::voteModelPathFor(kCascade), why)) state.SkipWithError(why.c_str());
  const HaarDABFinder& finder = loaded;
  SearchSettings settings;
  settings.scanThreads = 1;
  const DetectOptions search = detectOptions(finder, settings);
  const double start = processSeconds();
  for (auto _ : state)
    onThreads(jobs, [&](int, int i) {
      std::vector<Face> faces;
      std::string reason;
      if (!finder.search(pictures[i], faces, search, reason)) state.SkipWithError("a search failed");
      benchmark::DoNotOptimize(faces.data());
    });
  countPictures(state, processSeconds() - start);
}
BENCHMARK(BM_Search)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The whole batch as vistamorra-find --jobs N runs it: cascades read,
// pictures decoded and searched, records formatted in order.
void BM_Batch(benchmark::State& state) {
  Options options;
  options.pictures = folderOfJpegs();
  options.finders.push_back({-1, kCascade});
  options.jobs = static_cast<int>(state.range(0));
  options.quiet = true;
  NullBuffer nothing;
  std::ostream out(&nothing), err(&nothing);
  std::istringstream in;
  const double start = processSeconds();
  for (auto _ : state)
    if (runBatch(options, in, out, err, false) != 0) state.SkipWithError("the batch failed");
  countPictures(state, processSeconds() - start);
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
