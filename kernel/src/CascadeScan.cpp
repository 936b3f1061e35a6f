#include "CascadeScan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>

#include "Classifiable.h"
#include "CompiledCascade.h"
#include "ScanGeometry.h"
#include "Threads.h"
#include "VoteResample.h"

namespace MOLBRIC {

CascadeScan::CascadeScan(int windowWidth, int windowHeight, std::vector<ModelStage> stages, double cascadeThreshold)
    : width(windowWidth), height(windowHeight), stageList(std::move(stages)), rejectBelow(cascadeThreshold) {
  hasVoteLanes = static_cast<long long>(width) * height <= kMaxVoteWindowArea;
  if (hasVoteLanes) voteLanes = makeVoteLaneModel(stageList, width, height, rejectBelow);
}

namespace {

// How many windows all threads of one scan have accepted, so that a scan
// that accepts too many stops early instead of judging every window.
class AcceptedCount {
 public:
  explicit AcceptedCount(size_t stopAbove) : stopAbove(stopAbove) {}
  void add(size_t more) {
    if (more > 0 && (total += more) > stopAbove) exceeded = true;
  }
  bool stopped() const { return exceeded; }

 private:
  const size_t stopAbove;
  std::atomic<size_t> total{0};
  std::atomic<bool> exceeded{false};
};

// A block of one compiled scale's windows: columns [firstColumn,
// lastColumn) of rows [firstRow, lastRow).
struct WindowBlock {
  int scan;
  int firstColumn, lastColumn;
  int firstRow = 0, lastRow = INT_MAX;
};

// A block's windows, one column at a time, until the count says stop. The
// per-window evaluation is scanColumns'. With the filter's table the block
// goes in one call: it runs along rows.
void judgeBlock(const ScaleScan& scan, const WindowBlock& block, const GreyImagerie& image, double cascadeThreshold,
                bool wideLanes, AcceptedCount& count, std::vector<Rectangle>& accepted,
                const uint32_t* lowSums = nullptr) {
  const int first = block.firstColumn, last = block.lastColumn;
  const int columnsPerCall = lowSums ? last - first : 1;
  for (int column = first; column < last && !count.stopped(); column += columnsPerCall) {
    const size_t before = accepted.size();
    scanColumns(scan, image, cascadeThreshold, column, std::min(last, column + columnsPerCall), wideLanes, accepted,
                lowSums, block.firstRow, block.lastRow);
    count.add(accepted.size() - before);
  }
}

// The blocks of every scale, scale by scale: runs of 1/32 of a scale's
// columns, or bands of 1/32 of its rows but at most kBandRows, so that a
// thread's next band reads rows its last one read. 16 measured best when
// the threads took bands in turn (bands of 4, 8 and 32 rows did less well).
constexpr int kBandRows = 16;
std::vector<WindowBlock> ladderBlocks(const std::vector<ScaleScan>& scans, int imageWidth, int imageHeight,
                                      bool bands) {
  std::vector<WindowBlock> blocks;
  for (int i = 0; i < static_cast<int>(scans.size()); ++i) {
    const int columns = scans[i].at.columns(imageWidth), rows = scans[i].at.rows(imageHeight);
    if (bands) {
      const int size = std::max(1, std::min(kBandRows, rows / 32));
      for (int r = 0; r < rows; r += size) blocks.push_back({i, 0, columns, r, std::min(rows, r + size)});
    } else {
      const int size = std::max(1, columns / 32);
      for (int c = 0; c < columns; c += size) blocks.push_back({i, c, std::min(columns, c + size)});
    }
  }
  return blocks;
}

// The blocks of the scales that read the filter's table of `tableStep`,
// ordered for runTasksInStretches on `threads` threads: the first part of
// every scale's bands (its first 1/threads of their rows), scale by scale,
// then the second part, and so on. Each thread then judges the same
// stretch of rows at every scale, the rows of the tables it filled itself
// (filterSums fills them in stretches too) and that its own bands read
// last, in its own processor's cache.
std::vector<size_t> blocksReadingTable(int tableStep, const std::vector<WindowBlock>& blocks,
                                       const std::vector<ScaleScan>& scans, int imageHeight, int threads) {
  std::vector<size_t> reading;
  for (size_t b = 0; b < blocks.size(); ++b)
    if (scans[blocks[b].scan].layout.step == tableStep) reading.push_back(b);
  const auto partOf = [&](size_t b) {
    const WindowBlock& block = blocks[b];
    return static_cast<long long>(block.firstRow) * std::max(1, threads) / scans[block.scan].at.rows(imageHeight);
  };
  std::stable_sort(reading.begin(), reading.end(), [&](size_t a, size_t c) { return partOf(a) < partOf(c); });
  return reading;
}

// Each scale's blocks joined in its scan order: x, then y.
void joinInScanOrder(const std::vector<WindowBlock>& blocks, const std::vector<std::vector<Rectangle>>& found,
                     std::vector<Rectangle>& accepted) {
  for (size_t b = 0; b < blocks.size();) {
    const size_t from = accepted.size();
    const int scan = blocks[b].scan;
    for (; b < blocks.size() && blocks[b].scan == scan; ++b)
      accepted.insert(accepted.end(), found[b].begin(), found[b].end());
    std::sort(accepted.begin() + from, accepted.end(),
              [](const Rectangle& a, const Rectangle& c) { return a.x != c.x ? a.x < c.x : a.y < c.y; });
  }
}

// A classifier tree of the stages that belongs to one scan through
// classify(): it rescales its own rectangles, never the loaded model's.
class PrivateTree {
 public:
  PrivateTree(const std::vector<ModelStage>& stages, double cascadeThreshold, double stageOffset)
      : tree(std::make_unique<HaarCascadier>()) {
    tree->threshold = cascadeThreshold;
    tree->strongiers = new HaarStrongier*[stages.size()];
    for (const ModelStage& from : stages) {
      auto* stage = new HaarStrongier;
      tree->strongiers[tree->count++] = stage;
      stage->threshold = from.threshold + stageOffset;
      stage->weakiers = new HaarWeakier*[from.stumps.size()];
      for (const ModelStump& stump : from.stumps) {
        auto* weak = new HaarWeakier;
        stage->weakiers[stage->count++] = weak;
        weak->threshold = stump.threshold;
        weak->alpha = stump.alpha;
        weak->polarity = stump.polarity;
        weak->feature = featureOf(stump);
      }
    }
  }
  ~PrivateTree() {
    // The features are owned here, whatever weakierOwnsFeature says.
    for (int s = 0; s < tree->count; ++s)
      for (int w = 0; w < tree->strongiers[s]->count; ++w) tree->strongiers[s]->weakiers[w]->feature = nullptr;
  }
  PrivateTree(const PrivateTree&) = delete;
  PrivateTree& operator=(const PrivateTree&) = delete;

  // Every window of one scale of the image through classify().
  void scan(GreyImagerie& image, const ScanScale& at, AcceptedCount& count, std::vector<Rectangle>& accepted) {
    double scale = at.scale;
    int stride = at.stride;
    for (Rectangle* r : rectangles) r->rescale(scale, stride);
    double ratio = at.ratio;
    for (int column = 0, columns = at.columns(image.getWidth()); column < columns; ++column) {
      for (int row = 0, rows = at.rows(image.getHeight()); row < rows; ++row) {
        Rectangle window = at.windowAt(1 + column * at.step, 1 + row * at.step);
        double sd = windowDeviation(image, at, window.offsetTopLeft);
        if (tree->classify(image, window, ratio, sd) > 0.0) {
          accepted.push_back(window);
          count.add(1);
          if (count.stopped()) return;
        }
      }
    }
  }

 private:
  UprightHaarFeature* featureOf(const ModelStump& stump) {
    auto feature = std::make_unique<UprightHaarFeature>();
    feature->rectangles = new Rectangle*[2];
    feature->weights = new double[2];
    for (int r = 0; r < 2; ++r) {
      const int* box = stump.rectangles[r];
      feature->rectangles[r] = new Rectangle(box[0], box[1], box[2], box[3]);
      feature->weights[r] = stump.weights[r];
      rectangles.push_back(feature->rectangles[r]);
    }
    feature->count = 2;
    features.push_back(std::move(feature));
    return features.back().get();
  }

  std::vector<std::unique_ptr<UprightHaarFeature>> features;
  std::vector<Rectangle*> rectangles;
  std::unique_ptr<HaarCascadier> tree;  // destroyed before the features
};

}  // namespace

bool CascadeScan::collect(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
                          size_t stopAbove) const {
  if (request.places == ScanPlaces::ResampledPyramid) return collectPyramid(image, request, accepted, stopAbove);
  return collectLadder(image, request, accepted, stopAbove);
}

bool CascadeScan::readsGreyValuesOnly(const ScanRequest& request) const {
  return request.places == ScanPlaces::ResampledPyramid && request.compiled && request.mirror && hasVoteLanes;
}

namespace {

VoteLanes lanesFor(const ScanRequest& request) { return request.wideLanes ? VoteLanes::Fastest : VoteLanes::Sse2; }

// Position i of a row of n pixels reflected at both ends (the edge pixel
// repeated), as often as the margin needs.
int reflected(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// The picture's grey values with a margin of `margin` pixels on every side.
// Built row by row: each row of the margin repeats (or reflects) a row of
// the picture, so only the columns' sources need working out, once.
template <class Pixel>
std::vector<uint8_t> widened(const GreyPlane<Pixel>& picture, int margin, EdgeFill fill) {
  const int width = picture.width + 2 * margin, height = picture.height + 2 * margin;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  auto rowOf = [&](int y) { return picture.pixels + static_cast<size_t>(y) * picture.stride; };
  auto source = [&](int i, int n) { return fill == EdgeFill::Mirror ? reflected(i, n) : std::clamp(i, 0, n - 1); };
  uint8_t mean = 0;
  if (fill == EdgeFill::MeanGrey) {
    double sum = 0.0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) sum += static_cast<uint8_t>(rowOf(y)[x]);
    mean = static_cast<uint8_t>(std::lround(sum / (static_cast<double>(picture.width) * picture.height)));
  }
  std::vector<int> marginColumns;  // the picture's column each margin column reads, left margin then right
  for (int x = 0; x < margin; ++x) marginColumns.push_back(source(x - margin, picture.width));
  for (int x = 0; x < margin; ++x) marginColumns.push_back(source(picture.width + x, picture.width));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * width;
    const int py = y - margin;
    const bool insideRow = py >= 0 && py < picture.height;
    if (!insideRow && fill == EdgeFill::MeanGrey) {
      std::fill(row, row + width, mean);
      continue;
    }
    const Pixel* from = rowOf(insideRow ? py : source(py, picture.height));
    std::transform(from, from + picture.width, row + margin, [](Pixel p) { return static_cast<uint8_t>(p); });
    uint8_t* right = row + margin + picture.width;
    if (fill == EdgeFill::MeanGrey) {
      std::fill(row, row + margin, mean);
      std::fill(right, right + margin, mean);
      continue;
    }
    for (int x = 0; x < margin; ++x) {
      row[x] = static_cast<uint8_t>(from[marginColumns[x]]);
      right[x] = static_cast<uint8_t>(from[marginColumns[margin + x]]);
    }
  }
  return out;
}

// The vote's levels as far as the request reaches: the picture's own
// (through scanOwn), enlarged ones, and the coarse ones on the picture
// widened by a margin in place of the picture's own. Windows of a widened
// level whose centre lies outside the picture are dropped.
template <class Pixel, class ScanOwn>
void scanReachingLevels(const VoteLaneModel& model, const GreyPlane<Pixel>& picture, const ScanRequest& request,
                        std::vector<Rectangle>& accepted, ScanOwn scanOwn) {
  const int baseWidth = model.windowWidth, baseHeight = model.windowHeight;
  std::vector<PyramidLevel> own = pyramidLevels(picture.width, picture.height, baseWidth, baseHeight, request.widths);
  const ScanReach& reach = request.reach;
  const int shorter = std::min(picture.width, picture.height);
  const double coarseFrom = reach.borderFrom * shorter;
  const bool widen = reach.border > 0.0 && shorter > 0;
  if (widen)
    own.erase(std::remove_if(own.begin(), own.end(),
                             [&](const PyramidLevel& level) { return baseWidth * level.factor >= coarseFrom; }),
              own.end());
  if (reach.minWindow > 0) {
    const std::vector<PyramidLevel> enlarged =
        enlargedLevels(picture.width, picture.height, baseWidth, baseHeight, reach.minWindow, request.widths);
    own.insert(own.end(), enlarged.begin(), enlarged.end());
  }
  if (reach.denseUpTo > 0) {
    std::vector<PyramidLevel> halfway;
    for (PyramidLevel& level : own) {
      if (baseWidth * level.factor > reach.denseUpTo) continue;
      level.base.step = 1;
      const double factor = level.factor * std::sqrt(kScaleFactor);
      const int width = static_cast<int>(picture.width / factor), height = static_cast<int>(picture.height / factor);
      if (width <= baseWidth || height <= baseHeight) continue;
      PyramidLevel between = level;
      between.factor = factor;
      between.width = width;
      between.height = height;
      between.base.stride = width + 1;
      halfway.push_back(between);
    }
    own.insert(own.end(), halfway.begin(), halfway.end());
  }
  scanOwn(own);
  if (!widen) return;
  const int margin = static_cast<int>(std::lround(reach.border * shorter));
  const std::vector<uint8_t> pixels = widened(picture, margin, reach.fill);
  const GreyPlane<uint8_t> plane{pixels.data(), picture.width + 2 * margin, picture.height + 2 * margin,
                                 static_cast<size_t>(picture.width + 2 * margin)};
  std::vector<PyramidLevel> coarse = pyramidLevels(plane.width, plane.height, baseWidth, baseHeight, request.widths);
  coarse.erase(std::remove_if(coarse.begin(), coarse.end(),
                              [&](const PyramidLevel& level) { return baseWidth * level.factor < coarseFrom; }),
               coarse.end());
  for (PyramidLevel& level : coarse) level.originX = level.originY = -margin;
  std::vector<Rectangle> found;
  scanVoteLevels(model, plane, coarse, request.stageOffset, request.threads, lanesFor(request), found);
  for (const Rectangle& window : found) {
    const double centreX = window.x - 1 + window.width / 2.0, centreY = window.y - 1 + window.height / 2.0;
    if (centreX >= 0 && centreY >= 0 && centreX < picture.width && centreY < picture.height) accepted.push_back(window);
  }
}

}  // namespace

bool CascadeScan::collect(const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                          std::vector<Rectangle>& accepted, size_t stopAbove) const {
  return collect(equalised, request, VoteWindowLimits(), accepted, stopAbove);
}

bool CascadeScan::collect(const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                          const VoteWindowLimits& limits, std::vector<Rectangle>& accepted, size_t stopAbove) const {
  MOLBRIC_ASSERT(readsGreyValuesOnly(request));
  if (!readsGreyValuesOnly(request)) return false;
  const size_t before = accepted.size();
  scanReachingLevels(voteLanes, equalised, request, accepted, [&](const std::vector<PyramidLevel>& levels) {
    scanVoteLevels(voteLanes, equalised, levels, request.stageOffset, request.threads, lanesFor(request), limits,
                   accepted);
  });
  return accepted.size() - before <= stopAbove;
}

bool CascadeScan::collectLadder(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
                                size_t stopAbove) const {
  const std::vector<ScanScale> ladder = scaleLadder(image.getWidth(), image.getHeight(), width, height, request.widths);
  AcceptedCount count(stopAbove);
  if (!request.compiled) {
    PrivateTree tree(stageList, rejectBelow, request.stageOffset);
    for (const ScanScale& at : ladder) {
      if (count.stopped()) break;
      tree.scan(image, at, count, accepted);
    }
    return !count.stopped();
  }
  // Each scale compiled on its own, so the threads share that work too.
  std::vector<ScaleScan> scans(ladder.size());
  runTasks(ladder.size(), request.threads,
           [&](size_t i) { compileScale(stageList, ladder[i], request.stageOffset, scans[i]); });

  // Each block's windows are collected on their own and a scale's blocks
  // joined back in its scan order, so threads change nothing but time. The
  // scan in doubles goes down columns, so its blocks are runs of columns.
  // The filter runs along rows, so its blocks are bands of rows across the
  // whole width, and each thread works down its own stretch of neighbouring
  // bands, whose windows read the same rows of the tables.
  const bool filter = filterRuns(request.wideLanes);
  const std::vector<WindowBlock> blocks = ladderBlocks(scans, image.width, image.height, filter);
  std::vector<std::vector<Rectangle>> found(blocks.size());
  if (!filter) {
    runTasks(blocks.size(), request.threads, [&](size_t b) {
      judgeBlock(scans[blocks[b].scan], blocks[b], image, rejectBelow, request.wideLanes, count, found[b]);
    });
  } else {
    // The filter reads the integral table modulo 2^32, laid out for the
    // scale's step: one table at a time, for the blocks of the scales that
    // read it, so that no more than one is held beside the step-one table.
    const std::unique_ptr<uint32_t[]> plain =
        filterSums(image, FilterLayout(1, image.width + 1), request.wideLanes, request.threads);
    for (int tableStep = 1; tableStep <= kLaidOutSteps && !count.stopped(); ++tableStep) {
      const std::vector<size_t> reading =
          blocksReadingTable(tableStep, blocks, scans, image.height, request.threads);
      if (reading.empty()) continue;
      std::unique_ptr<uint32_t[]> own;
      if (tableStep > 1)
        own = filterSums(image, FilterLayout(tableStep, image.width + 1), request.wideLanes, request.threads);
      const uint32_t* table = tableStep > 1 ? own.get() : plain.get();
      runTasksInStretches(reading.size(), request.threads, [&](size_t k) {
        const WindowBlock& block = blocks[reading[k]];
        judgeBlock(scans[block.scan], block, image, rejectBelow, request.wideLanes, count, found[reading[k]], table);
      });
    }
  }
  joinInScanOrder(blocks, found, accepted);
  return !count.stopped();
}

bool CascadeScan::collectPyramid(GreyImagerie& image, const ScanRequest& request, std::vector<Rectangle>& accepted,
                                 size_t stopAbove) const {
  const std::vector<PyramidLevel> levels =
      pyramidLevels(image.getWidth(), image.getHeight(), width, height, request.widths);
  if (readsGreyValuesOnly(request)) {
    // The vote's scan in single precision; it judges every window, then
    // tells whether there were too many.
    const size_t before = accepted.size();
    scanReachingLevels(voteLanes, greyPlane(image), request, accepted, [&](const std::vector<PyramidLevel>& own) {
      scanVoteLevels(voteLanes, image, own, request.stageOffset, request.threads, lanesFor(request), accepted);
    });
    return accepted.size() - before <= stopAbove;
  }
  AcceptedCount count(stopAbove);
  std::unique_ptr<PrivateTree> tree;
  if (!request.compiled) tree = std::make_unique<PrivateTree>(stageList, rejectBelow, request.stageOffset);
  std::vector<std::vector<Rectangle>> found(levels.size());
  auto scanLevel = [&](size_t k) {
    const PyramidLevel& level = levels[k];
    ScaleScan compiled;
    if (request.compiled) compileScale(stageList, level.base, request.stageOffset, compiled);
    std::vector<unsigned char> raster = voteLevelRaster(image, level);
    for (const bool mirrored : {false, true}) {
      if (mirrored && !request.mirror) break;
      if (count.stopped()) return;
      if (mirrored) mirrorRaster(raster, level.width, level.height);
      GreyImagerie resampled(level.width, level.height, raster.data());
      std::vector<Rectangle> windows;
      if (tree)
        tree->scan(resampled, level.base, count, windows);
      else
        judgeBlock(compiled, {0, 0, level.base.columns(level.width)}, resampled, rejectBelow, request.wideLanes,
                   count, windows);
      for (const Rectangle& window : windows) found[k].push_back(level.toPicture(window, mirrored));
    }
  };
  // The compiled scan reads nothing shared but the image, so the levels run
  // side by side, each on one thread (resampling included); the private tree
  // rescales its rectangles per level, so the plain scan takes them in turn.
  runTasks(levels.size(), tree ? 1 : request.threads, scanLevel);
  for (const std::vector<Rectangle>& windows : found) accepted.insert(accepted.end(), windows.begin(), windows.end());
  return !count.stopped();
}

}  // namespace MOLBRIC
