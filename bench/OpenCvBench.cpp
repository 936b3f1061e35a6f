// Our scan beside OpenCV's CascadeClassifier on the same 1024 x 1024 photo
// with the same cascade (OpenCV's frontal-face "alt", imported into our
// format). OpenCV is a yardstick here only; the program never uses it.
//
//   VISTAMORRA_BENCH_PHOTO   any photo (cropped square, scaled to 1024 x 1024)
//   VISTAMORRA_BENCH_ALT     OpenCV's haarcascade_frontalface_alt.xml

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "CascadeModel.h"
#include "Detector.h"
#include "Imagerie.h"
#include "OpenCvCascade.h"

namespace {

constexpr int kSide = 1024;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

const cv::Mat& photo() {
  static const cv::Mat grey = [] {
    cv::Mat picture = cv::imread(setting("VISTAMORRA_BENCH_PHOTO", ""), cv::IMREAD_GRAYSCALE);
    if (picture.empty()) return picture;
    const int side = std::min(picture.cols, picture.rows);
    cv::Mat square = picture(cv::Rect((picture.cols - side) / 2, (picture.rows - side) / 2, side, side));
    cv::Mat scaled;
    cv::resize(square, scaled, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
    return scaled;
  }();
  return grey;
}

std::vector<unsigned char> borderedRaster(const cv::Mat& grey) {
  std::vector<unsigned char> raster(static_cast<size_t>(grey.cols + 1) * (grey.rows + 1), 0);
  for (int y = 0; y < grey.rows; ++y)
    std::copy_n(grey.ptr<unsigned char>(y), grey.cols, &raster[static_cast<size_t>(y + 1) * (grey.cols + 1) + 1]);
  return raster;
}

const std::string kAltPath = setting("VISTAMORRA_BENCH_ALT", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");

MOLBRIC::HaarDABDetector* ourDetector() {
  static std::unique_ptr<MOLBRIC::HaarDABDetector> detector = []() -> std::unique_ptr<MOLBRIC::HaarDABDetector> {
    training::CvCascade cv;
    std::string why;
    if (!training::readOpenCvCascadeFile(kAltPath, cv, why)) return nullptr;
    training::ImportReport report;
    training::CascadeModel model = training::importCascade(cv, report);
    model.firstName = "Imported";
    model.secondName = "Alt";
    const std::string path = "/tmp/vistamorra-bench-alt.xml";
    if (!training::writeCascadeFile(model, path, why)) return nullptr;
    auto made = std::make_unique<MOLBRIC::HaarDABDetector>(path.c_str());
    std::remove(path.c_str());
    return made->hasCascade() ? std::move(made) : nullptr;
  }();
  return detector.get();
}

bool ready(benchmark::State& state) {
  if (photo().empty()) {
    state.SkipWithError("set VISTAMORRA_BENCH_PHOTO to a photo");
    return false;
  }
  if (!ourDetector()) {
    state.SkipWithError("cannot import VISTAMORRA_BENCH_ALT");
    return false;
  }
  return true;
}

// Grey image (equalisation and both integral tables) plus the scan.
void runOurs(benchmark::State& state, int threads, bool wideLanes) {
  if (!ready(state)) return;
  const std::vector<unsigned char> raster = borderedRaster(photo());
  const MOLBRIC::HaarDABDetector& detector = *ourDetector();
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::desktop(threads);
  request.wideLanes = wideLanes;
  size_t faces = 0;
  for (auto _ : state) {
    MOLBRIC::GreyImagerie image(kSide, kSide, raster.data());
    std::vector<MOLBRIC::Rectangle> accepted, found;
    detector.collectAccepted(image, request, accepted);
    MOLBRIC::groupRectangles(accepted, found);
    faces = found.size();
  }
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_Ours(benchmark::State& state) { runOurs(state, static_cast<int>(state.range(0)), true); }
BENCHMARK(BM_Ours)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on the baseline instruction set, without 256-bit registers.
void BM_OursBaselineLanes(benchmark::State& state) { runOurs(state, 1, false); }
BENCHMARK(BM_OursBaselineLanes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Equalisation plus detectMultiScale (scale factor 1.2, 3 neighbours), one thread.
void BM_OpenCv(benchmark::State& state) {
  if (!ready(state)) return;
  cv::CascadeClassifier classifier(kAltPath);
  size_t faces = 0;
  for (auto _ : state) {
    cv::Mat equalised;
    cv::equalizeHist(photo(), equalised);
    std::vector<cv::Rect> found;
    classifier.detectMultiScale(equalised, found, 1.2, 3);
    faces = found.size();
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_OpenCv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The compiled scan and the plain classify() path must accept the same
// windows on the real photo too; said once before the timings.
void checkSameWindows() {
  if (photo().empty() || !ourDetector()) return;
  const std::vector<unsigned char> raster = borderedRaster(photo());
  MOLBRIC::GreyImagerie image(kSide, kSide, raster.data());
  const MOLBRIC::HaarDABDetector& detector = *ourDetector();
  std::vector<MOLBRIC::Rectangle> plain, compiled;
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::desktop(1);
  request.compiled = false;
  detector.collectAccepted(image, request, plain);
  detector.collectAccepted(image, MOLBRIC::ScanRequest::desktop(2), compiled);
  bool same = plain.size() == compiled.size();
  for (size_t i = 0; same && i < plain.size(); ++i)
    same = plain[i].x == compiled[i].x && plain[i].y == compiled[i].y && plain[i].width == compiled[i].width;
  std::printf("compiled scan and classify() accept the same %zu windows: %s\n", plain.size(), same ? "yes" : "NO");
}

// Prints the usual table, then the ratios that matter.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double one = time("BM_Ours/threads:1/real_time");
    const double two = time("BM_Ours/threads:2/real_time");
    const double opencv = time("BM_OpenCv/real_time");
    if (one > 0 && opencv > 0) std::printf("ours, one thread / OpenCV: %.3f\n", one / opencv);
    if (one > 0 && two > 0) std::printf("ours, two threads speed-up: %.2fx\n", one / two);
  }

 private:
  // The median when the runs were repeated, else the one run.
  double time(const std::string& name) {
    const auto median = seconds.find(name + "_median");
    return median != seconds.end() ? median->second : seconds[name];
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // as the programs do: reuse freed tables
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // OpenCV runs on one thread throughout, so that no idle worker of its pool
  // competes with our threads.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  checkSameWindows();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
