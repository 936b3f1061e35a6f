/*
 * Reads a cascade from a text file, checks it, and scans grey images with it for windows that the
 * detection calls group into faces. Loading fills the tree, the vote's own stages and a list of
 * pointers to the rectangles, and a cascade found faulty is dropped, so a null cascade means there
 * is nothing to scan. Both detection calls collect accepted windows first and group them
 * afterwards. Collecting goes through flat compiled stages when the cascade is plain, and
 * otherwise through the tree's classify(), which reads rectangles and thresholds changed in place.
 * That slower path therefore handles one scale at a time, and scoped guards restore the tree after
 * it.
 */
#include "Detector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "Assert.h"
#include "CompiledCascade.h"
#include "VoteScan.h"

namespace MOLBRIC {

HaarDABDetector::HaarDABDetector(const char* fileName)
    : windowWidth(0),
      windowHeight(0),
      cascade(nullptr),
      threadCount(std::max(1u, std::thread::hardware_concurrency())) {
  // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of one thread
  // above.
  weakierOwnsFeature = 1;
  rectangleRegistry.clear();
  load(fileName);
}

HaarDABDetector::~HaarDABDetector() { delete cascade; }

const char* HaarDABDetector::name() { return fullName.c_str(); }

// May be called again on the same object. On failure the cascade is null and the reason is in
// `error`; callers have to look there, as nothing is returned.
void HaarDABDetector::load(const char* fileName) {
  error.clear();
  // A detector loaded again lets go of the cascade it had.
  dropVoteStages();
  // The vote's lists hold raw pointers to this cascade's weak classifiers, so they are emptied
  // before it is deleted.
  delete cascade;
  cascade = nullptr;
  rectangles.clear();
  rectangleRegistry.clear();
  std::ifstream fin(fileName ? fileName : "");
  MOLBRIC_ASSERT(!fin.fail());
  if (fin.fail()) {
    error = std::string(fileName ? fileName : "(no name)") + ": the cascade file cannot be opened";
    return;
  }

  std::string str;
  fin >> str;
  MOLBRIC_ASSERT(str.find("Vistamorra")!=std::string::npos);

  std::string tag;
  // `tag` swallows the markup words around each value. Two markup words stand between neighbouring
  // values, the closing one and the next opening one, and all are separated by white space.
  fin >> tag >> namePrefix >> tag >> tag >> nameSuffix >> tag >> tag >> windowWidth >> tag >> tag >>
      windowHeight >> tag;

  // Remembered so that the calibration can be looked for from here once the cascade has been read.
  // The position is -1 if the header already failed to read.
  const std::streampos freeText = fin.tellg();
  HaarCascadier* read = new HaarCascadier;
  cascade = static_cast<HaarCascadier*>(read->load(fin));
  // The cascade's load() answers null on failure, and the object made for it is then still ours to
  // delete.
  if (!cascade) delete read;
  // The calibration line is read apart, after the cascade, so that the
  // cascade is read exactly as it would be without it.
  calibration = VoteCalibration();
  if (cascade && freeText != std::streampos(-1)) {
    // Reading the cascade may leave the stream in a failed state, in which seekg() would do
    // nothing.
    fin.clear();
    fin.seekg(freeText);
    calibration = readVoteCalibration(fin);
  }
  fin.close();
  fullName = namePrefix + "_" + nameSuffix;

  if (!cascade) {
    rectangles = rectangleRegistry;
    dropCascade(fileName,
                "the file ends before its closing tag, or a value in it is not a number of the "
                "expected kind");
    return;
  }
  // A fault in the vote's additions costs the vote its calibration, never the
  // cascade: the touching grouping reads the same file.
  const std::string voteFault = buildVoteStages();
  if (!voteFault.empty()) {
    dropVoteStages();
    calibration = VoteCalibration();
    calibration.problem = voteFault;
  }
  // Copied after the vote's stumps have joined the registry, or have left it again after a fault,
  // so that scanOneScale rescales exactly the rectangles still in use.
  rectangles = rectangleRegistry;
  const std::string fault = findStructuralFault();
  if (!fault.empty()) dropCascade(fileName, fault);
}


// Also clears up a half-finished buildVoteStages, since each stump enters voteWeakiers as soon as
// it is complete.
void HaarDABDetector::dropVoteStages() {
  // The added stumps' rectangles leave the registry that every scan rescales.
  for (const std::unique_ptr<HaarWeakier>& weak : voteWeakiers)
    if (weak->feature) weak->feature->unregisterRectangles();
  voteWeakiers.clear();
  voteStageWeakiers.clear();
  voteStageThresholds.clear();
}

void HaarDABDetector::dropCascade(const std::string& fileName, const std::string& reason) {
  calibration = VoteCalibration();
  dropVoteStages();
  // A cascade that cannot be scanned safely is not kept at all: the finder
  // then finds nothing and the caller can show why.
  delete cascade;
  // Null is what the detection calls test before they scan.
  cascade = nullptr;
  rectangles.clear();
  rectangleRegistry.clear();
  error = fileName + ": " + reason;
}

namespace {

std::string describe(const Rectangle& r) {
  std::ostringstream text;
  text << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
  return text.str();
}

// Coordinates are 1-based, hence the -1. In a window 24 wide, x = 23 with width 2 gives 22 + 2 =
// 24 and fits, while x = 24 gives 25 and does not. The sum is made in long long so that large
// values from a file cannot overflow.
bool liesInside(const Rectangle& r, int windowWidth, int windowHeight) {
  return r.width >= 1 && r.height >= 1 && r.x >= 1 && r.y >= 1 &&
         static_cast<long long>(r.x) - 1 + r.width <= windowWidth &&
         static_cast<long long>(r.y) - 1 + r.height <= windowHeight;
}

}  // namespace

// Gives the first fault found as text, or an empty string when there is none. Needs a loaded
// cascade. The vote's stumps are not visited here; buildVoteStages checks their rectangles itself.
std::string HaarDABDetector::findStructuralFault() const {
  std::ostringstream why;
  if (windowWidth < 1 || windowHeight < 1) {
    why << "the base window " << windowWidth << " x " << windowHeight << " is smaller than 1 x 1";
    return why.str();
  }
  for (int s = 0; s < cascade->count; ++s) {
    const HaarStrongier& stage = *cascade->strongiers[s];
    for (int w = 0; w < stage.count; ++w) {
      const UprightHaarFeature* feature = stage.weakiers[w]->feature;
      // The place is written before the checks so that each fault text begins with it; it is wiped
      // once the classifier passes.
      why << "stage " << s + 1 << ", weak classifier " << w + 1 << ": ";
      if (!feature) return why.str() + "it has no feature";
      if (feature->count < 2) {
        why << "its feature has " << feature->count << " rectangle(s); at least 2 are needed";
        return why.str();
      }
      for (int r = 0; r < feature->count; ++r) {
        if (!liesInside(*feature->rectangles[r], windowWidth, windowHeight)) {
          why << "rectangle " << describe(*feature->rectangles[r]) << " does not lie inside the "
              << windowWidth << " x " << windowHeight << " base window";
          return why.str();
        }
      }
      why.str("");
    }
  }
  return "";
}

// Gives an empty string on success, otherwise the fault. A failure can leave the lists partly
// filled, and load() then empties them.
std::string HaarDABDetector::buildVoteStages() {
  if (!calibration.problem.empty()) return calibration.problem;
  for (int s = 0; s < cascade->count; ++s) {
    const HaarStrongier& stage = *cascade->strongiers[s];
    // Copies the pointers, not the classifiers: the cascade goes on owning these, while
    // voteWeakiers owns the added stumps.
    voteStageWeakiers.emplace_back(stage.weakiers, stage.weakiers + stage.count);
    voteStageThresholds.push_back(stage.threshold);
  }
  for (const VoteStump& stump : calibration.stumps) {
    // Stages are numbered from 1 in the calibration, so stage 3 is index 2 below.
    if (stump.stage > cascade->count)
      return "a vote stump names stage " + std::to_string(stump.stage) + " of " + std::to_string(cascade->count);
    std::ostringstream text;
    for (int r = 0; r < 2; ++r) {
      const int* box = stump.rectangles[r];
      Rectangle probe(box[0], box[1], box[2], box[3]);
      if (!liesInside(probe, windowWidth, windowHeight))
        return "a vote stump's rectangle " + describe(probe) + " does not lie inside the base window";
      text << "<rectangle> " << box[0] << " " << box[1] << " " << box[2] << " " << box[3] << " "
           << stump.weights[r] << " </rectangle>\n";
    }
    text << "</feature>\n";
    auto weak = std::make_unique<HaarWeakier>();
    // The feature goes through the file's own reader, so its rectangles join
    // the registry that scales every feature of the scan.
    std::istringstream in(text.str());
    auto* feature = new UprightHaarFeature;
    if (!feature->load(in)) {
      delete feature;
      return "a vote stump's feature cannot be read";
    }
    weak->feature = feature;
    weak->threshold = stump.threshold;
    weak->alpha = stump.alpha;
    weak->polarity = stump.polarity;
    // The raw pointer stays good after the move below, because only ownership moves and the
    // classifier keeps its address.
    voteStageWeakiers[stump.stage - 1].push_back(weak.get());
    voteWeakiers.push_back(std::move(weak));
  }
  // Stages not named here keep the file's threshold, copied above.
  for (const auto& [stage, threshold] : calibration.stageThresholds) {
    if (stage > cascade->count)
      return "a vote threshold names stage " + std::to_string(stage) + " of " + std::to_string(cascade->count);
    voteStageThresholds[stage - 1] = threshold;
  }
  return "";
}

// Leaves `faces` as it was when there is no cascade or too many windows were accepted; scanError
// tells the second case from a picture without faces.
void HaarDABDetector::detect(GreyImagerie* image, std::vector<Rectangle>& faces) {
  scanError.clear();
  if (!cascade) return;
  std::vector<Rectangle> accepted;
  collectAccepted(*image, accepted);
  if (acceptedWithinLimit(accepted.size())) groupRectangles(accepted, faces);
}

// Exactly kMaxGroupedWindows windows still pass. Above that scanError is set and the caller must
// not group.
bool HaarDABDetector::acceptedWithinLimit(size_t count) {
  if (count <= kMaxGroupedWindows) return true;
  scanError = "the cascade accepted " + std::to_string(count) + " windows, more than " +
              std::to_string(kMaxGroupedWindows) + ": it cannot tell faces from the rest of the picture";
  return false;
}

// False means the request or the scan's outcome could not be handled. Having no cascade counts as
// success with no faces added. The vote's settings are checked before the scan, so a bad request
// costs no scanning time.
bool HaarDABDetector::detectFaces(GreyImagerie& image, const FaceGrouping& grouping, std::vector<Detection>& faces) {
  scanError.clear();
  if (!cascade) return true;
  const bool vote = grouping.rule == GroupingRule::Neighbours;
  if (vote && !grouping.vote.valid()) {
    scanError = "the neighbour vote needs at least 0 neighbours and a similarity between 0 and 1";
    return false;
  }
  std::vector<Rectangle> accepted;
  collectAccepted(image, accepted);
  if (vote) return groupByNeighbours(accepted, grouping.vote, faces);
  if (!acceptedWithinLimit(accepted.size())) return false;
  groupTouching(accepted, faces);
  return true;
}

namespace {

// Moves every stage threshold of the tree for the time of one scan through
// classify(), and puts the file's values back however the scan ends.
class ShiftedStageThresholds {
 public:
  ShiftedStageThresholds(HaarCascadier& cascade, double offset) : cascade(cascade) {
    // With no offset `original` stays empty, so the destructor writes nothing back.
    if (offset == 0.0) return;
    for (int s = 0; s < cascade.count; ++s) {
      HaarStrongier* stage = cascade.strongiers[s];
      original.push_back(stage ? stage->threshold : 0.0);
      if (stage) stage->threshold = original.back() + offset;
    }
  }
  ~ShiftedStageThresholds() {
    for (size_t s = 0; s < original.size(); ++s)
      if (cascade.strongiers[s]) cascade.strongiers[s]->threshold = original[s];
  }
  ShiftedStageThresholds(const ShiftedStageThresholds&) = delete;
  ShiftedStageThresholds& operator=(const ShiftedStageThresholds&) = delete;

 private:
  HaarCascadier& cascade;
  std::vector<double> original;
};

// Runs task(0), task(1), ... task(count - 1) on up to `threads` threads, the
// calling one included, each index once, in rising order of start. The
// first exception a task throws stops the rest and is thrown here.
void runTasks(size_t count, int threads, const std::function<void(size_t)>& task) {
  // Threads draw indices from this shared counter, so a slow task does not hold up the others.
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      for (size_t k; (k = next++) < count;) task(k);
    } catch (...) {
      // The exchange lets one thread alone write `failure`, and it is read after the joins, so it
      // needs no lock.
      if (!failed.exchange(true)) failure = std::current_exception();
      // Moves the counter to the end so that no further task starts; tasks already running finish.
      next = count;
    }
  };
  // The calling thread works too, hence the -1: 4 threads and 10 tasks give 3 helpers, and no
  // tasks give -1, so none start. The count is capped at 2^20 before it is narrowed to int.
  const int helpers = std::min<int>(threads, static_cast<int>(std::min<size_t>(count, 1 << 20))) - 1;
  std::vector<std::thread> pool;
  for (int t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Puts the vote's stages in the tree for the time of one scan (each stage's
// weak classifiers with the vote's stumps after them, and the vote's
// thresholds), and the file's stages back however the scan ends.
class VoteStages {
 public:
  VoteStages(HaarCascadier& cascade, std::vector<std::vector<HaarWeakier*>>& weakiers,
             const std::vector<double>& thresholds)
      : cascade(cascade) {
    for (int s = 0; s < cascade.count && static_cast<size_t>(s) < weakiers.size(); ++s) {
      HaarStrongier& stage = *cascade.strongiers[s];
      saved.push_back({stage.weakiers, stage.count, stage.threshold});
      // The tree now points into the caller's vector, which must not grow or be cleared while this
      // object lives. The tree's own array is kept in `saved` and must be back before the cascade
      // is deleted.
      stage.weakiers = weakiers[s].data();
      stage.count = static_cast<int>(weakiers[s].size());
      stage.threshold = thresholds[s];
    }
  }
  ~VoteStages() {
    for (size_t s = 0; s < saved.size(); ++s) {
      HaarStrongier& stage = *cascade.strongiers[s];
      stage.weakiers = saved[s].weakiers;
      stage.count = saved[s].count;
      stage.threshold = saved[s].threshold;
    }
  }
  VoteStages(const VoteStages&) = delete;
  VoteStages& operator=(const VoteStages&) = delete;

 private:
  struct Saved {
    HaarWeakier** weakiers;
    int count;
    double threshold;
  };
  HaarCascadier& cascade;
  std::vector<Saved> saved;
};

}  // namespace

void HaarDABDetector::collectAccepted(GreyImagerie& image, std::vector<Rectangle>& accepted) {
  if (!cascade) return;
  if (voteScan) {
    collectVoteWindows(image, accepted);
    return;
  }
  const std::vector<ScanScale> ladder =
      scaleLadder(image.getWidth(), image.getHeight(), windowWidth, windowHeight, widthLimits);
  if (compiledScan && isPlainCascade(*cascade)) {
    scanCompiled(image, ladder, accepted);
    return;
  }
  // The compiled scan takes stageOffset as an argument, but classify() reads the tree, so here the
  // thresholds themselves are moved.
  const ShiftedStageThresholds shifted(*cascade, stageOffset);
  for (const ScanScale& at : ladder) scanOneScale(image, at, accepted);
}

void HaarDABDetector::collectVoteWindows(GreyImagerie& image, std::vector<Rectangle>& accepted) {
  // Made before the threshold shift below and so destroyed after it: the shift first restores the
  // vote's thresholds, then this restores the file's. The other order would leave the wrong
  // thresholds in the tree.
  const VoteStages stages(*cascade, voteStageWeakiers, voteStageThresholds);
  const std::vector<PyramidLevel> levels =
      pyramidLevels(image.getWidth(), image.getHeight(), windowWidth, windowHeight, widthLimits);
  if (compiledScan && isPlainCascade(*cascade) && windowWidth * windowHeight <= kMaxVoteWindowArea) {
    const VoteModel model = makeVoteModel(voteStageData(voteStageWeakiers, voteStageThresholds), windowWidth,
                                          windowHeight, stageOffset, cascade->threshold);
    scanVoteLevels(model, image, levels, threadCount, wideLanes ? VoteLanes::Widest : VoteLanes::Sse2, accepted);
    return;
  }
  // classify() reads rectangles rescaled in place, so the plain scan takes the levels one by one.
  const ShiftedStageThresholds shifted(*cascade, stageOffset);
  for (const PyramidLevel& level : levels) {
    std::vector<unsigned char> raster = resampledRaster(image, level);
    // The unmirrored pass must come first, because the raster is mirrored in place.
    for (const bool mirrored : {false, true}) {
      if (mirrored) mirrorRaster(raster, level.width, level.height);
      GreyImagerie resampled(level.width, level.height, raster.data());
      std::vector<Rectangle> windows;
      scanOneScale(resampled, level.base, windows);
      // Windows are found in the resampled, perhaps mirrored, picture and mapped back before they
      // join the others.
      for (const Rectangle& window : windows) accepted.push_back(level.toPicture(window, mirrored));
    }
  }
}

void HaarDABDetector::setThreadCount(int threads) { threadCount = std::max(1, threads); }

void HaarDABDetector::scanCompiled(GreyImagerie& image, const std::vector<ScanScale>& ladder,
                                   std::vector<Rectangle>& accepted) {
  std::vector<ScaleScan> scans(ladder.size());
  // All scales are compiled on the calling thread before any task starts; the tasks then only read
  // them.
  for (size_t i = 0; i < ladder.size(); ++i) compileScale(*cascade, rectangles, ladder[i], stageOffset, scans[i]);

  // Blocks of columns, in scan order; each block's windows are collected on
  // their own and joined in block order, so threads change nothing but time.
  struct Block { int scan, firstColumn, lastColumn; };
  std::vector<Block> blocks;
  for (int i = 0; i < static_cast<int>(scans.size()); ++i) {
    const int columns = scans[i].at.columns(image.width);
    // Aims at about 32 blocks a scale, to share the work evenly. 100 columns give blocks of 3, so
    // 34 blocks with a last one of a single column; fewer than 32 columns give blocks of one.
    const int size = std::max(1, columns / 32);
    for (int c = 0; c < columns; c += size) blocks.push_back({i, c, std::min(columns, c + size)});
  }
  // One list for each block, so that the tasks write without locks.
  std::vector<std::vector<Rectangle>> found(blocks.size());
  const double threshold = cascade->threshold;
  runTasks(blocks.size(), threadCount, [&](size_t b) {
    scanColumns(scans[blocks[b].scan], image, threshold, blocks[b].firstColumn, blocks[b].lastColumn, wideLanes,
                found[b]);
  });

  for (const std::vector<Rectangle>& block : found) accepted.insert(accepted.end(), block.begin(), block.end());
}

// Scans through the tree, columns outside and rows inside, which gives the same x-then-y order as
// scanColumns.
void HaarDABDetector::scanOneScale(GreyImagerie& image, const ScanScale& at, std::vector<Rectangle>& accepted) {
  double scale = at.scale;
  int stride = at.stride;
  // Changes the rectangles that the cascade's features read, so it must come before the first
  // classify() of the scale, and two scales must never run at once on this detector.
  for (Rectangle* r : rectangles) r->rescale(scale, stride);
  double ratio = at.ratio;
  for (int column = 0, columns = at.columns(image.getWidth()); column < columns; ++column) {
    for (int row = 0, rows = at.rows(image.getHeight()); row < rows; ++row) {
      // Window corners are 1-based: with step 2, column 3 starts at x = 7.
      Rectangle window = at.windowAt(1 + column * at.step, 1 + row * at.step);
      double sd = windowDeviation(image, at, window.offsetTopLeft);
      if (cascade->classify(image, window, ratio, sd) > 0.0) accepted.push_back(window);
    }
  }
}

}  // namespace MOLBRIC
