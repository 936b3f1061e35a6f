// What users run, beside OpenCV, in one process with the runs interleaved:
//
//   the default finder: finder 0 under the neighbour vote, exactly as
//   vistamorra-find searches a picture by default (grey image included,
//   the cascade read once beforehand), against OpenCV's alt2 cascade
//   (cvtColor, equalizeHist and detectMultiScale at 1.2 with 3 neighbours);
//
//   the desktop program's scan with OpenCV's alt cascade imported (exact),
//   against OpenCV's alt;
//
//   the default finder (upright and as users run it) and OpenCV's alt2 on a
//   batch of pictures of different sizes, one thread each, decoded
//   beforehand (BM_Batch*): processor and system time per picture.
//
// OpenCV runs on one thread throughout; it is a yardstick only, the program
// never uses it.
//
//   VISTAMORRA_BENCH_PHOTO   a photo (cropped square, scaled to 1024 x 1024);
//                            without it the benchmark makes a crowd of its own
//                            from the portrait fixture on a textured ground
//   VISTAMORRA_BENCH_ALT     OpenCV's haarcascade_frontalface_alt.xml
//   VISTAMORRA_BENCH_ALT2    OpenCV's haarcascade_frontalface_alt2.xml
//   VISTAMORRA_BENCH_BATCH   a list of the batch's pictures, one path a line
//                            (relative to the list's folder; empty lines and
//                            '#' comments allowed; a line that names no
//                            readable picture stops the run); without it the
//                            batch is 12 crops of the photo (or the crowd) of
//                            0.3 to 3 megapixels and different shapes
//
// `--growth=default|upright|alt2 --megapixels=M` or `--faces=N` times one detection
// on the photo scaled to M megapixels, or on a crowd of N faces (2048 x 2048),
// and prints its time and peak memory as one JSON line (bench/growth).
//
// `--once=default|upright|alt2|desktop|alt` runs a single detection (upright
// is the default finder at --tilt 0; the model read first) inside
// measuredDetection() and prints its faces: the callgrind script counts the
// instructions of that function alone. `--once=desktop2`
// runs the desktop's scan on two threads, for `valgrind --tool=callgrind
// --separate-threads=yes` to show how the work was shared.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>

#include "vistamorra/training/CascadeModel.h"
#include "Detector.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/cli/Finders.h"
#include "Grouping.h"
#include "Imagerie.h"
#include "vistamorra/training/OpenCvCascade.h"
#include "vistamorra/picture/Picture.h"
#include "SyntheticData.h"
#include "VoteModel.h"
#include "VoteScan.h"

namespace {

constexpr int kSide = 1024;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

const std::string kAltPath =
    setting("VISTAMORRA_BENCH_ALT", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
const std::string kAlt2Path =
    setting("VISTAMORRA_BENCH_ALT2", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml");
const std::string kDefaultFinder = VISTAMORRA_PLUGIN "/HaarDAB_Cascade_MIT.xml";

// A crowd made here: the portrait fixture at sizes from 30 to 150 pixels,
// some mirrored, on a textured ground.
cv::Mat madeCrowd() {
  const std::vector<unsigned char> ground = synthetic::photoLikeRaster(kSide, kSide, 7);
  cv::Mat grey(kSide, kSide, CV_8UC1);
  for (int y = 0; y < kSide; ++y) std::memcpy(grey.ptr(y), &ground[static_cast<size_t>(y + 1) * (kSide + 1) + 1], kSide);
  const cv::Mat portrait = cv::imread(VISTAMORRA_FIXTURES "/face-160.jpg", cv::IMREAD_GRAYSCALE);
  if (portrait.empty()) return {};
  int x = 8, y = 8, rowHeight = 0;
  for (int k = 0; y < kSide; ++k) {
    const int side = 30 + (k * 37) % 121;
    if (x + side > kSide) {
      x = 8;
      y += rowHeight + 8;
      rowHeight = 0;
      continue;
    }
    if (y + side > kSide) break;
    cv::Mat scaled;
    cv::resize(portrait, scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    if (k % 3 == 1) cv::flip(scaled, scaled, 1);
    scaled.copyTo(grey(cv::Rect(x, y, side, side)));
    x += side + 6;
    rowHeight = std::max(rowHeight, side);
  }
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  return colour;
}

// The photo in colour (blue, green, red), kSide x kSide.
const cv::Mat& photo() {
  static const cv::Mat colour = [] {
    const std::string path = setting("VISTAMORRA_BENCH_PHOTO", "");
    if (path.empty()) return madeCrowd();
    cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) return picture;
    const int side = std::min(picture.cols, picture.rows);
    cv::Mat square = picture(cv::Rect((picture.cols - side) / 2, (picture.rows - side) / 2, side, side));
    cv::Mat scaled;
    cv::resize(square, scaled, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
    return scaled;
  }();
  return colour;
}

// VISTAMORRA_BENCH_PHOTO whole, uncropped and unscaled; the made crowd when
// no photo is set.
cv::Mat wholePhoto() {
  const std::string path = setting("VISTAMORRA_BENCH_PHOTO", "");
  return path.empty() ? photo() : cv::imread(path, cv::IMREAD_COLOR);
}

// A colour photo as the program holds it once decoded.
Picture asPicture(const cv::Mat& colour) {
  Picture made;
  if (colour.empty() || !made.create(colour.cols, colour.rows, 24)) return made;
  std::vector<unsigned char> rows(static_cast<size_t>(made.bytesPerRow()) * colour.rows);
  for (int y = 0; y < colour.rows; ++y)
    std::memcpy(&rows[static_cast<size_t>(y) * made.bytesPerRow()], colour.ptr(y), 3 * static_cast<size_t>(colour.cols));
  made.setBitmapBits(static_cast<long>(rows.size()), rows.data());
  return made;
}

const Picture& ourPicture() {
  static const Picture picture = asPicture(photo());
  return picture;
}

// Finder 0 as vistamorra-find reads it, searched with its default settings.
HaarDABFinder* defaultFinder() {
  static std::unique_ptr<HaarDABFinder> finder = []() -> std::unique_ptr<HaarDABFinder> {
    auto made = std::make_unique<HaarDABFinder>(kDefaultFinder.c_str());
    std::string why;
    if (!made->canRun() || !made->loadVoteModel(MOLBRIC::voteModelPathFor(kDefaultFinder), why)) return nullptr;
    return made;
  }();
  return finder.get();
}

// OpenCV's alt cascade imported into our format, for the desktop's scan.
MOLBRIC::HaarDABDetector* importedAlt() {
  static std::unique_ptr<MOLBRIC::HaarDABDetector> detector = []() -> std::unique_ptr<MOLBRIC::HaarDABDetector> {
    training::CvCascade cv;
    std::string why;
    if (!training::readOpenCvCascadeFile(kAltPath, cv, why)) return nullptr;
    training::ImportReport report;
    training::CascadeModel model = training::importCascade(cv, report);
    model.firstName = "Imported";
    model.secondName = "Alt";
    const std::string path = "/tmp/vistamorra-bench-alt-" + std::to_string(::getpid()) + ".xml";
    if (!training::writeCascadeFile(model, path, why)) return nullptr;
    auto made = std::make_unique<MOLBRIC::HaarDABDetector>(path.c_str());
    std::remove(path.c_str());
    return made->hasCascade() ? std::move(made) : nullptr;
  }();
  return detector.get();
}

bool ready(benchmark::State& state) {
  const char* missing = photo().empty()            ? "the photo cannot be read (VISTAMORRA_BENCH_PHOTO)"
                        : !ourPicture().hasBitmap() ? "the photo cannot be made a picture"
                        : !defaultFinder()          ? "finder 0's cascade cannot be read"
                        : !importedAlt()            ? "cannot import VISTAMORRA_BENCH_ALT"
                                                    : nullptr;
  if (missing) state.SkipWithError(missing);
  return !missing;
}

// The command line's defaults; maxTilt 0 keeps them but searches upright
// only, as OpenCV's scan does.
size_t searchWithDefaultFinder(int threads, const Picture& picture = ourPicture(),
                               double maxTilt = kDefaultMaxTilt) {
  const HaarDABFinder& finder = *defaultFinder();
  SearchSettings settings;
  settings.scanThreads = threads;
  settings.maxTilt = maxTilt;
  std::vector<Face> faces;
  std::string why;
  finder.search(picture, faces, detectOptions(finder, settings), why);
  return faces.size();
}

size_t searchWithDesktopScan(int threads, bool wideLanes) {
  const MOLBRIC::HaarDABDetector& detector = *importedAlt();
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::desktop(threads);
  request.wideLanes = wideLanes;
  std::unique_ptr<MOLBRIC::GreyImagerie> image(makeGreyImagerie(ourPicture(), threads));
  std::vector<MOLBRIC::Rectangle> accepted, found;
  detector.collectAccepted(*image, request, accepted);
  MOLBRIC::groupRectangles(accepted, found);
  return found.size();
}

size_t searchWithOpenCv(cv::CascadeClassifier& classifier, const cv::Mat& colour = photo()) {
  cv::Mat grey, equalised;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, equalised);
  std::vector<cv::Rect> found;
  classifier.detectMultiScale(equalised, found, 1.2, 3);
  return found.size();
}

void BM_DefaultFinder(benchmark::State& state) {
  if (!ready(state)) return;
  size_t faces = 0;
  for (auto _ : state) faces = searchWithDefaultFinder(static_cast<int>(state.range(0)));
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DefaultFinder)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UprightDefaultFinder(benchmark::State& state) {
  if (!ready(state)) return;
  size_t faces = 0;
  for (auto _ : state) faces = searchWithDefaultFinder(static_cast<int>(state.range(0)), ourPicture(), 0.0);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_UprightDefaultFinder)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vote's scan alone on each instruction set's lanes, one thread: which
// one VoteLanes::Fastest should take on this processor.
void BM_VoteLanes(benchmark::State& state) {
  if (!ready(state)) return;
  const auto lanes = static_cast<MOLBRIC::VoteLanes>(state.range(0));
  if (!MOLBRIC::voteLanesAvailable(lanes)) {
    state.SkipWithError("the processor lacks these lanes");
    return;
  }
  const MOLBRIC::CascadeScan& stages = *defaultFinder()->voteStages();
  const MOLBRIC::VoteLaneModel model = MOLBRIC::makeVoteLaneModel(
      stages.stages(), stages.windowWidth(), stages.windowHeight(), stages.cascadeThreshold());
  std::unique_ptr<MOLBRIC::GreyImagerie> image(makeGreyImagerie(ourPicture()));
  const auto levels = MOLBRIC::pyramidLevels(image->getWidth(), image->getHeight(), model.windowWidth,
                                             model.windowHeight);
  size_t windows = 0;
  for (auto _ : state) {
    std::vector<MOLBRIC::Rectangle> accepted;
    MOLBRIC::scanVoteLevels(model, *image, levels, 0.0, 1, lanes, accepted);
    windows = accepted.size();
  }
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_VoteLanes)
    ->ArgName("lanes")  // 1 SSE2, 2 AVX2, 3 AVX-512
    ->Arg(static_cast<int>(MOLBRIC::VoteLanes::Sse2))
    ->Arg(static_cast<int>(MOLBRIC::VoteLanes::Avx2))
    ->Arg(static_cast<int>(MOLBRIC::VoteLanes::Avx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCvAlt2(benchmark::State& state) {
  if (!ready(state)) return;
  cv::CascadeClassifier classifier(kAlt2Path);
  size_t faces = 0;
  for (auto _ : state) faces = searchWithOpenCv(classifier);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_OpenCvAlt2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DesktopScan(benchmark::State& state) {
  if (!ready(state)) return;
  size_t faces = 0;
  for (auto _ : state) faces = searchWithDesktopScan(static_cast<int>(state.range(0)), true);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DesktopScan)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The desktop's scan on the baseline instruction set, without wide registers.
void BM_DesktopScanBaselineLanes(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(searchWithDesktopScan(1, false));
}
BENCHMARK(BM_DesktopScanBaselineLanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvAlt(benchmark::State& state) {
  if (!ready(state)) return;
  cv::CascadeClassifier classifier(kAltPath);
  size_t faces = 0;
  for (auto _ : state) faces = searchWithOpenCv(classifier);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_OpenCvAlt)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a batch of pictures, as a user's folder would hold them ----

// One picture of the batch in both sides' forms, made before any timing:
// decoding, and the copy into a Picture, are timed on neither side (each
// side's grey image is, as in any search).
struct BatchPicture {
  cv::Mat colour;
  Picture picture;
};

struct Batch {
  std::vector<BatchPicture> pictures;
  std::string madeFrom;
  std::string error;  // a fault of the list, naming its file and line
};

BatchPicture batchPicture(cv::Mat colour) {
  BatchPicture made;
  made.picture = asPicture(colour);
  made.colour = std::move(colour);
  return made;
}

std::string trimmed(const std::string& line) {
  const char* space = " \t\r";
  const size_t first = line.find_first_not_of(space);
  return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(space) - first + 1);
}

// Every line must name a picture: one quietly skipped would make the batch
// smaller than its list says and its figures those of another batch.
Batch batchFromList(const std::string& list) {
  Batch batch;
  batch.madeFrom = list;
  std::ifstream in(list);
  if (!in) {
    batch.error = list + ": cannot be read";
    return batch;
  }
  const std::string folder = list.substr(0, list.find_last_of('/') + 1);
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::string path = trimmed(line);
    if (path.empty() || path[0] == '#') continue;
    cv::Mat colour = cv::imread(path[0] == '/' ? path : folder + path, cv::IMREAD_COLOR);
    if (colour.empty()) {
      batch.error = list + ":" + std::to_string(lineNumber) + ": " + path + " is not a readable picture";
      return batch;
    }
    batch.pictures.push_back(batchPicture(std::move(colour)));
  }
  if (batch.pictures.empty()) batch.error = list + ": names no picture";
  return batch;
}

// The made batch's shapes (width to height, megapixels): from a small web
// picture to a camera's frame, landscape and portrait, so that the search's
// per-picture costs and its per-pixel costs both show.
struct Shape {
  int across, down;
  double megapixels;
};
constexpr Shape kMadeShapes[] = {{4, 3, 0.3}, {1, 1, 0.45}, {3, 4, 0.6},  {16, 9, 0.8}, {3, 2, 1.0},  {2, 3, 1.25},
                                 {5, 4, 1.5}, {9, 16, 1.8}, {4, 3, 2.1},  {1, 1, 2.4},  {16, 9, 2.7}, {3, 2, 3.0}};

// The largest crop of `source` of the shape, at the start, middle or end of
// the room left over (by `k`) so that the crops show different parts,
// scaled to the shape's megapixels.
cv::Mat madeBatchPicture(const cv::Mat& source, const Shape& shape, int k) {
  const double aspect = static_cast<double>(shape.across) / shape.down;
  const int width = std::min(source.cols, static_cast<int>(source.rows * aspect));
  const int height = std::min(source.rows, static_cast<int>(width / aspect));
  const double along = (k % 3) / 2.0;
  const cv::Rect crop(static_cast<int>((source.cols - width) * along), static_cast<int>((source.rows - height) * along),
                      width, height);
  const double scale = std::sqrt(shape.megapixels * 1e6 / (static_cast<double>(width) * height));
  cv::Mat scaled;
  cv::resize(source(crop), scaled,
             cv::Size(static_cast<int>(width * scale + 0.5), static_cast<int>(height * scale + 0.5)), 0, 0,
             scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return scaled;
}

// Made from the whole photo, not its 1024 x 1024 square, for the widest
// crops; from the crowd when no photo is set.
Batch madeBatch() {
  Batch batch;
  const std::string path = setting("VISTAMORRA_BENCH_PHOTO", "");
  const cv::Mat source = wholePhoto();
  batch.madeFrom = path.empty() ? "the made crowd" : path;
  if (source.empty()) return batch;
  int k = 0;
  for (const Shape& shape : kMadeShapes) batch.pictures.push_back(batchPicture(madeBatchPicture(source, shape, k++)));
  return batch;
}

const Batch& batch() {
  static const Batch pictures = [] {
    const std::string list = setting("VISTAMORRA_BENCH_BATCH", "");
    return list.empty() ? madeBatch() : batchFromList(list);
  }();
  return pictures;
}

void describeBatch() {
  const Batch& pictures = batch();
  double megapixels = 0, smallest = 1e30, largest = 0;
  for (const BatchPicture& p : pictures.pictures) {
    const double mp = p.colour.total() / 1e6;
    megapixels += mp;
    smallest = std::min(smallest, mp);
    largest = std::max(largest, mp);
  }
  if (pictures.pictures.empty()) return;
  std::printf("batch: %zu pictures from %s, %.2f megapixels in all, %.2f to %.2f each\n", pictures.pictures.size(),
              pictures.madeFrom.c_str(), megapixels, smallest, largest);
}

bool batchReady(benchmark::State& state) {
  const char* missing = !defaultFinder()                   ? "finder 0's cascade cannot be read"
                        : !batch().error.empty()           ? batch().error.c_str()
                        : batch().pictures.empty()         ? "the batch cannot be made (VISTAMORRA_BENCH_PHOTO)"
                                                           : nullptr;
  if (missing) state.SkipWithError(missing);
  return !missing;
}

// The whole process's times, the kernel's apart: a search's scan threads,
// if it starts any, are counted too.
struct ProcessTimes {
  double processor = 0, system = 0;
};

ProcessTimes processTimes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime)};
}

// Searches every picture of the batch once an iteration with `searchOne`.
template <typename Search>
void timeBatch(benchmark::State& state, Search searchOne) {
  if (!batchReady(state)) return;
  const std::vector<BatchPicture>& pictures = batch().pictures;
  size_t faces = 0;
  const ProcessTimes before = processTimes();
  for (auto _ : state) {
    faces = 0;
    for (const BatchPicture& p : pictures) faces += searchOne(p);
  }
  const ProcessTimes after = processTimes();
  const double searched = static_cast<double>(state.iterations()) * pictures.size();
  state.counters["cpu_ms/picture"] = 1e3 * (after.processor - before.processor) / searched;
  state.counters["sys_ms/picture"] = 1e3 * (after.system - before.system) / searched;
  state.counters["pictures"] = static_cast<double>(pictures.size());
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_BatchUprightDefaultFinder(benchmark::State& state) {
  timeBatch(state, [](const BatchPicture& p) { return searchWithDefaultFinder(1, p.picture, 0.0); });
}
BENCHMARK(BM_BatchUprightDefaultFinder)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BatchDefaultFinder(benchmark::State& state) {
  timeBatch(state, [](const BatchPicture& p) { return searchWithDefaultFinder(1, p.picture, kDefaultMaxTilt); });
}
BENCHMARK(BM_BatchDefaultFinder)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BatchOpenCvAlt2(benchmark::State& state) {
  cv::CascadeClassifier classifier(kAlt2Path);
  if (classifier.empty()) {
    state.SkipWithError("VISTAMORRA_BENCH_ALT2 cannot be read");
    return;
  }
  timeBatch(state, [&](const BatchPicture& p) { return searchWithOpenCv(classifier, p.colour); });
}
BENCHMARK(BM_BatchOpenCvAlt2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The desktop's compiled scan and the plain classify() path must accept the
// same windows on the photo too; said once before the timings.
void checkSameWindows() {
  if (photo().empty() || !importedAlt()) return;
  std::unique_ptr<MOLBRIC::GreyImagerie> image(makeGreyImagerie(ourPicture()));
  const MOLBRIC::HaarDABDetector& detector = *importedAlt();
  std::vector<MOLBRIC::Rectangle> plain, compiled;
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::desktop(1);
  request.compiled = false;
  detector.collectAccepted(*image, request, plain);
  detector.collectAccepted(*image, MOLBRIC::ScanRequest::desktop(2), compiled);
  bool same = plain.size() == compiled.size();
  for (size_t i = 0; same && i < plain.size(); ++i)
    same = plain[i].x == compiled[i].x && plain[i].y == compiled[i].y && plain[i].width == compiled[i].width;
  std::printf("desktop scan: compiled scan and classify() accept the same %zu windows: %s\n", plain.size(),
              same ? "yes" : "NO");
}

// Prints the usual table, then the ratios that matter.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0) {
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        cpuSeconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        for (const auto& [name, counter] : run.counters) counters[run.benchmark_name() + " " + name] = counter.value;
      }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("default finder, one thread / OpenCV alt2", "BM_DefaultFinder/threads:1/real_time", "BM_OpenCvAlt2/real_time");
    ratio("default finder upright (--tilt 0), one thread / OpenCV alt2", "BM_UprightDefaultFinder/threads:1/real_time",
          "BM_OpenCvAlt2/real_time");
    ratio("default finder / the same upright (--tilt 0)", "BM_DefaultFinder/threads:1/real_time",
          "BM_UprightDefaultFinder/threads:1/real_time");
    ratio("desktop scan, one thread / OpenCV alt", "BM_DesktopScan/threads:1/real_time", "BM_OpenCvAlt/real_time");
    ratio("default finder upright, two threads speed-up", "BM_UprightDefaultFinder/threads:1/real_time",
          "BM_UprightDefaultFinder/threads:2/real_time");
    ratio("default finder, two threads speed-up", "BM_DefaultFinder/threads:1/real_time",
          "BM_DefaultFinder/threads:2/real_time");
    ratio("desktop scan, two threads speed-up", "BM_DesktopScan/threads:1/real_time",
          "BM_DesktopScan/threads:2/real_time");
    perPicture("default finder upright (--tilt 0)", kBatchUpright);
    perPicture("default finder", kBatchDefault);
    perPicture("OpenCV alt2", kBatchAlt2);
    ratio("batch, per picture, default finder upright (--tilt 0), one thread / OpenCV alt2", kBatchUpright, kBatchAlt2);
    ratio("batch, per picture, default finder, one thread / OpenCV alt2", kBatchDefault, kBatchAlt2);
  }

 private:
  // Real time, and the processor time of the process for one-thread runs
  // (on a machine busy with other work, the fairer of the two).
  void ratio(const char* what, const std::string& over, const std::string& under) {
    const double a = time(seconds, over), b = time(seconds, under);
    if (a <= 0 || b <= 0) return;
    std::printf("%s: %.3f (real time)", what, a / b);
    if (over.find("threads:2") == std::string::npos && under.find("threads:2") == std::string::npos)
      std::printf(", %.3f (processor time)", time(cpuSeconds, over) / time(cpuSeconds, under));
    std::printf("\n");
  }
  void perPicture(const char* what, const std::string& name) {
    const double processor = time(counters, name, " cpu_ms/picture"), system = time(counters, name, " sys_ms/picture");
    if (processor > 0)
      std::printf("batch, per picture, %s: %.1f ms processor time, %.2f ms of it system\n", what, processor, system);
  }
  // The median when the runs were repeated, else the one run.
  static double time(const std::map<std::string, double>& of, const std::string& name, const std::string& counter) {
    const auto median = of.find(name + "_median" + counter);
    if (median != of.end()) return median->second;
    const auto one = of.find(name + counter);
    return one != of.end() ? one->second : 0.0;
  }
  static double time(const std::map<std::string, double>& of, const std::string& name) { return time(of, name, ""); }
  std::map<std::string, double> seconds;
  std::map<std::string, double> cpuSeconds;
  std::map<std::string, double> counters;  // "benchmark counter"
  const std::string kBatchUpright = "BM_BatchUprightDefaultFinder/process_time/real_time";
  const std::string kBatchDefault = "BM_BatchDefaultFinder/process_time/real_time";
  const std::string kBatchAlt2 = "BM_BatchOpenCvAlt2/process_time/real_time";
};

// One detection of the named kind, on one thread: what the callgrind script
// counts. Kept out of line so that callgrind can switch on at its entry.
__attribute__((noinline)) size_t measuredDetection(const std::string& kind, cv::CascadeClassifier* classifier) {
  if (kind == "default") return searchWithDefaultFinder(1);
  if (kind == "upright") return searchWithDefaultFinder(1, ourPicture(), 0.0);
  if (kind == "desktop") return searchWithDesktopScan(1, true);
  if (kind == "desktop2") return searchWithDesktopScan(2, true);
  return searchWithOpenCv(*classifier);
}

int runOnce(const std::string& kind) {
  if (kind != "default" && kind != "upright" && kind != "alt2" && kind != "desktop" && kind != "desktop2" &&
      kind != "alt") {
    std::fprintf(stderr, "--once takes default, upright (--tilt 0), alt2, desktop, desktop2 (on two threads) or alt\n");
    return 2;
  }
  if (photo().empty() || !ourPicture().hasBitmap() || !defaultFinder() || !importedAlt()) {
    std::fprintf(stderr, "the photo or a cascade cannot be read\n");
    return 1;
  }
  cv::CascadeClassifier classifier(kind == "alt" ? kAltPath : kAlt2Path);
  std::printf("%s: %zu faces\n", kind.c_str(), measuredDetection(kind, &classifier));
  return 0;
}

// ---- how time and memory grow: one configuration per process ----

// Face crops for crowds: the faces of a list in the format of faces-dev.txt
// (VISTAMORRA_BENCH_FACES; paths relative to its folder), each a square of
// one and a half times its box around the box's centre; else the portrait
// fixture.
const std::vector<cv::Mat>& faceCrops() {
  static const std::vector<cv::Mat> crops = [] {
    std::vector<cv::Mat> made;
    const std::string list = setting("VISTAMORRA_BENCH_FACES", "");
    if (!list.empty()) {
      const std::string root = list.substr(0, list.find_last_of('/') + 1);
      std::ifstream in(list);
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string path;
        int count = 0;
        words >> path >> count;
        const cv::Mat picture = cv::imread(root + path, cv::IMREAD_COLOR);
        for (int f = 0; f < count && !picture.empty(); ++f) {
          int x, y, w, h;
          words >> x >> y >> w >> h;
          const int side = w * 3 / 2, left = x + w / 2 - side / 2, top = y + h / 2 - side / 2;
          const cv::Rect box = cv::Rect(left, top, side, side) & cv::Rect(0, 0, picture.cols, picture.rows);
          if (box.width > 10 && box.height > 10) made.push_back(picture(box).clone());
        }
      }
    }
    if (made.empty()) made.push_back(cv::imread(VISTAMORRA_FIXTURES "/face-160.jpg", cv::IMREAD_COLOR));
    return made;
  }();
  return crops;
}

// `faces` faces of 96 x 96 pixels in cells of 120 on a textured ground,
// row by row, cycling through the crops (every other one mirrored).
cv::Mat crowdOf(int faces, int side) {
  const std::vector<unsigned char> ground = synthetic::photoLikeRaster(side, side, 11);
  cv::Mat grey(side, side, CV_8UC1);
  for (int y = 0; y < side; ++y) std::memcpy(grey.ptr(y), &ground[static_cast<size_t>(y + 1) * (side + 1) + 1], side);
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  const int perRow = side / 120;
  for (int k = 0; k < faces && k / perRow < perRow; ++k) {
    const cv::Mat& crop = faceCrops()[k % faceCrops().size()];
    cv::Mat scaled;
    cv::resize(crop, scaled, cv::Size(96, 96), 0, 0, cv::INTER_AREA);
    if ((k / faceCrops().size()) % 2) cv::flip(scaled, scaled, 1);
    scaled.copyTo(colour(cv::Rect(12 + (k % perRow) * 120, 12 + (k / perRow) * 120, 96, 96)));
  }
  return colour;
}

// The benchmark's photo (uncropped when VISTAMORRA_BENCH_PHOTO names one)
// scaled to about `megapixels`.
cv::Mat photoOf(double megapixels) {
  const cv::Mat source = wholePhoto();
  if (source.empty()) return source;
  const double scale = std::sqrt(megapixels * 1e6 / (static_cast<double>(source.cols) * source.rows));
  cv::Mat scaled;
  cv::resize(source, scaled, cv::Size(static_cast<int>(source.cols * scale + 0.5), static_cast<int>(source.rows * scale + 0.5)),
             0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return scaled;
}

long statusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Times one detection (the fastest of three) of `kind` on one thread, and
// the memory the first one needs beyond what the process held before it.
int runGrowth(const std::string& kind, const cv::Mat& colour, const std::string& what) {
  const bool ours = kind == "default" || kind == "upright";
  if (colour.empty() || (!ours && kind != "alt2")) {
    std::fprintf(stderr, "--growth takes default, upright or alt2, and a picture\n");
    return 2;
  }
  const Picture picture = asPicture(colour);
  cv::CascadeClassifier classifier(kAlt2Path);
  if ((ours && !defaultFinder()) || classifier.empty()) return 1;
  const double maxTilt = kind == "upright" ? 0.0 : kDefaultMaxTilt;
  auto once = [&] { return ours ? searchWithDefaultFinder(1, picture, maxTilt) : searchWithOpenCv(classifier, colour); };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = statusKilobytes("VmRSS:");
  double fastest = 1e30;
  size_t found = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    found = once();
    fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (run == 0) {
      const long peak = statusKilobytes("VmHWM:");
      std::printf("{\"kind\": \"%s\", %s, \"width\": %d, \"height\": %d, \"picture_mb\": %.1f, \"peak_mb\": %.1f, ",
                  kind.c_str(), what.c_str(), colour.cols, colour.rows, colour.total() * 3 / 1e6, (peak - before) / 1e3);
    }
  }
  std::printf("\"found\": %zu, \"ms\": %.1f}\n", found, fastest);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // Growth runs leave the allocator as it is, so that large blocks freed
  // while the picture was made go back to the system and the detection's
  // peak counts every page it needs.
  if (argc == 3 && std::strncmp(argv[1], "--growth=", 9) == 0) {
    const std::string kind = argv[1] + 9, size = argv[2];
    if (size.rfind("--megapixels=", 0) == 0)
      return runGrowth(kind, photoOf(std::atof(size.c_str() + 13)), "\"megapixels\": " + size.substr(13));
    if (size.rfind("--faces=", 0) == 0)
      return runGrowth(kind, crowdOf(std::atoi(size.c_str() + 8), 2048), "\"faces\": " + size.substr(8));
    std::fprintf(stderr, "--growth=KIND takes --megapixels=M or --faces=N\n");
    return 2;
  }
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // as the programs do: reuse freed tables
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (argc == 2 && std::strncmp(argv[1], "--once=", 7) == 0) return runOnce(argv[1] + 7);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A fault in the batch's list stops the run before anything is timed.
  if (!batch().error.empty()) {
    std::fprintf(stderr, "vistamorra-bench-opencv: %s\n", batch().error.c_str());
    return 1;
  }
  checkSameWindows();
  describeBatch();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
