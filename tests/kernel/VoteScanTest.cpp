#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>

#include "KernelFixtures.h"
#include "ScanGeometry.h"
#include "SyntheticData.h"
#include "VoteResample.h"
#include "VoteScan.h"

using namespace MOLBRIC;

namespace {

using fixtures::boxes;

// The scan's arithmetic written out once more, on the other road: the
// mirror image built as a picture, each level equalised on its own into
// 64-bit tables, one window at a time, in the documented order.
float normaliser(uint64_t sum, uint64_t squares, double area) {
  const double s = static_cast<double>(sum);
  const double d = area * static_cast<double>(squares) - s * s;
  return d > 0 ? static_cast<float>(std::sqrt(d) * (1.0 / area)) : 1.0f;
}

uint64_t boxSum(const uint64_t* table, int stride, int left, int top, const std::array<int, 4>& r) {
  const int x0 = left + r[0], y0 = top + r[1], x1 = x0 + r[2], y1 = y0 + r[3];
  return table[y1 * stride + x1] - table[y1 * stride + x0] - table[y0 * stride + x1] + table[y0 * stride + x0];
}

// A level's grey values equalised on their own (where one value covers more
// than kFlatShare of the level, none counting for more than
// kEqualisedShareCap of its pixels), and their 64-bit tables.
struct LevelTables {
  int width;
  std::vector<uint64_t> integral;
  std::vector<uint64_t> squareIntegral;
};

LevelTables equalisedLevel(const std::vector<unsigned char>& raster, int width, int height) {
  const int stride = width + 1;
  const long long pixels = static_cast<long long>(width) * height;
  const long long cap = std::max(1LL, static_cast<long long>(kEqualisedShareCap * static_cast<double>(pixels)));
  long long counts[256] = {};
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) ++counts[raster[y * stride + x]];
  const bool flat = *std::max_element(counts, counts + 256) > kFlatShare * static_cast<double>(pixels);
  long long total = 0;
  for (long long& count : counts) total += count = flat ? std::min(count, cap) : count;
  uint64_t value[256];
  double below = 0;
  for (int v = 0; v < 256; ++v) {
    below += static_cast<double>(counts[v]);
    value[v] = static_cast<uint64_t>(below / static_cast<double>(total) * 255.0 + 0.5);
  }
  LevelTables level{width, std::vector<uint64_t>(static_cast<size_t>(stride) * (height + 1), 0), {}};
  level.squareIntegral = level.integral;
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) {
      const uint64_t p = value[raster[y * stride + x]];
      const size_t at = static_cast<size_t>(y) * stride + x;
      level.integral[at] = p + level.integral[at - 1] + level.integral[at - stride] - level.integral[at - stride - 1];
      level.squareIntegral[at] =
          p * p + level.squareIntegral[at - 1] + level.squareIntegral[at - stride] - level.squareIntegral[at - stride - 1];
    }
  return level;
}

// Whether the window passes the first `stages` stages (all by default).
bool passes(const VoteLaneModel& model, const LevelTables& level, int left, int top, size_t stages = SIZE_MAX) {
  if (model.rejectsAll) return false;
  const int stride = level.width + 1;
  const std::array<int, 4> window = {0, 0, model.windowWidth, model.windowHeight};
  const double area = static_cast<double>(model.windowWidth) * model.windowHeight;
  const float w = normaliser(boxSum(level.integral.data(), stride, left, top, window),
                             boxSum(level.squareIntegral.data(), stride, left, top, window), area);
  for (size_t s = 0; s < std::min(stages, model.stages.size()); ++s) {
    const VoteLaneModel::Stage& stage = model.stages[s];
    float sum = 0.0f;
    for (int k = stage.first; k < stage.first + stage.count; ++k) {
      const LaneStump& stump = model.stumps[k];
      const auto& boxes = model.rectangles[k];
      const float t0 = static_cast<float>(boxSum(level.integral.data(), stride, left, top, boxes[0])) * stump.weight0;
      const float t1 = static_cast<float>(boxSum(level.integral.data(), stride, left, top, boxes[1])) * stump.ratio;
      const float n = t1 + t0;
      sum = (n < stump.threshold * w ? stump.below : stump.above) + sum;
    }
    if (sum < laneStageThreshold(stage, 0.0)) return false;
  }
  return true;
}

// With limits, only the windows they leave are judged: those whose left
// column in the level (not in its mirror image) lies in the row's range.
std::vector<Rectangle> scanWindowByWindow(const VoteLaneModel& model, GreyImagerie& image,
                                          const std::vector<PyramidLevel>& levels,
                                          const VoteWindowLimits& limits = VoteWindowLimits()) {
  std::vector<Rectangle> accepted;
  for (const PyramidLevel& level : levels) {
    std::vector<unsigned char> raster = voteLevelRaster(image, level);
    const LevelTables unmirrored = equalisedLevel(raster, level.width, level.height);
    const ScanScale& at = level.base;
    const int columns = at.columns(level.width);
    auto inLimits = [&](int inLevel, int top) {
      if (!limits.leftColumns) return true;
      const auto [first, last] = limits.leftColumns(level, top);
      return first <= inLevel && inLevel <= last;
    };
    // A mirrored window is judged where a level window at its place, on
    // either side of it, or the last one when it lies beyond, passed the
    // first stages.
    auto levelWindowPassed = [&](int column, int top) {
      if (model.stages.size() <= static_cast<size_t>(kMirroredAfterStages)) return true;
      column = std::min(column, columns - 1);
      return inLimits(column * at.step, top) &&
             passes(model, unmirrored, column * at.step, top, kMirroredAfterStages);
    };
    for (const bool mirrored : {false, true}) {
      if (mirrored && !limits.mirror) break;
      if (mirrored) mirrorRaster(raster, level.width, level.height);
      const LevelTables picture = equalisedLevel(raster, level.width, level.height);
      auto allowed = [&](int left, int top) {
        if (!mirrored) return inLimits(left, top);
        const int inLevel = level.width - left - model.windowWidth;
        return inLimits(inLevel, top) &&
               (levelWindowPassed(inLevel / at.step, top) || levelWindowPassed((inLevel + at.step - 1) / at.step, top));
      };
      for (int c = 0; c < columns; ++c)
        for (int r = 0; r < at.rows(level.height); ++r)
          if (allowed(c * at.step, r * at.step) && passes(model, picture, c * at.step, r * at.step))
            accepted.push_back(level.toPicture(
                Rectangle(c * at.step + 1, r * at.step + 1, model.windowWidth, model.windowHeight), mirrored));
    }
  }
  return accepted;
}

// Random stages of stumps in a window of random size. With `tied`, some
// stump thresholds are the exact value the scan computes for one window, so
// that a lane rounding differently from another would show.
VoteLaneModel randomModel(std::mt19937& random, GreyImagerie* tieTo) {
  const int width = 8 + static_cast<int>(random() % 17), height = 8 + static_cast<int>(random() % 17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Up to two stages more than the mirrored windows wait for, so that some
  // models judge every mirrored window and some only behind their gate.
  std::vector<ModelStage> stages(1 + random() % (kMirroredAfterStages + 2));
  for (ModelStage& stage : stages) {
    double alphas = 0.0;
    for (int k = 0, count = 1 + static_cast<int>(random() % 14); k < count; ++k) {
      ModelStump stump;
      for (int r = 0; r < 2; ++r) {
        const int w = 1 + static_cast<int>(random() % width), h = 1 + static_cast<int>(random() % height);
        const int values[4] = {1 + static_cast<int>(random() % (width - w + 1)),
                               1 + static_cast<int>(random() % (height - h + 1)), w, h};
        std::copy(values, values + 4, stump.rectangles[r]);
      }
      const double weights[] = {-1.0, -2.0, 1.0, 2.0, 3.0, -0.5};
      stump.weights[0] = weights[random() % 6];
      stump.threshold = (unit(random) - 0.5) * stump.rectangles[0][2] * stump.rectangles[0][3] * 0.6;
      stump.alpha = 0.1 + unit(random);
      stump.polarity = random() % 2;
      alphas += stump.alpha;
      stage.stumps.push_back(stump);
    }
    stage.threshold = -alphas * (0.2 + 0.4 * unit(random));
  }
  VoteLaneModel model = makeVoteLaneModel(stages, width, height, 0.0);
  if (tieTo) {
    // Thresholds set to the value n / w of windows at random places.
    const int stride = tieTo->width + 1;
    const std::array<int, 4> window = {0, 0, width, height};
    std::vector<ModelStump*> dataStumps;
    for (ModelStage& stage : stages)
      for (ModelStump& stump : stage.stumps) dataStumps.push_back(&stump);
    for (size_t k = 0; k < model.stumps.size(); k += 2) {
      const int left = static_cast<int>(random() % (tieTo->width - width)), top = static_cast<int>(random() % (tieTo->height - height));
      const LaneStump& stump = model.stumps[k];
      const auto& boxes = model.rectangles[k];
      const float w = normaliser(boxSum(tieTo->integral, stride, left, top, window),
                                 boxSum(tieTo->squareIntegral, stride, left, top, window), width * height);
      const float n = static_cast<float>(boxSum(tieTo->integral, stride, left, top, boxes[1])) * stump.ratio +
                      static_cast<float>(boxSum(tieTo->integral, stride, left, top, boxes[0])) * stump.weight0;
      // A float read back as a double and rounded again stays itself.
      dataStumps[k]->threshold = n / w;
    }
    model = makeVoteLaneModel(stages, width, height, 0.0);
  }
  return model;
}

std::vector<Rectangle> scan(const VoteLaneModel& model, GreyImagerie& image, const std::vector<PyramidLevel>& levels,
                            VoteLanes lanes, int threads, double stageOffset = 0.0) {
  std::vector<Rectangle> accepted;
  scanVoteLevels(model, image, levels, stageOffset, threads, lanes, accepted);
  return accepted;
}

// Every instruction set, on one thread or several, accepts exactly the
// windows of the plain evaluator, and those of the scan written out window
// by window on mirrored pictures. The last pictures are wide enough for
// rows of several groups of registers judged side by side (and a group cut
// short at the row's end), whose registers thin out at different stages.
TEST(VoteScan, EveryInstructionSetGivesThePlainEvaluatorsWindows) {
  std::mt19937 random(77);
  int nonEmpty = 0, partial = 0;
  for (int trial = 0; trial < 28; ++trial) {
    const int width = trial < 24 ? 30 + static_cast<int>(random() % 150) : 300 + static_cast<int>(random() % 140);
    const int height = 30 + static_cast<int>(random() % 120);
    const auto raster = synthetic::photoLikeRaster(width, height, 300 + trial);
    GreyImagerie image(width, height, raster.data());
    const VoteLaneModel model = randomModel(random, trial % 2 ? &image : nullptr);
    const auto levels = pyramidLevels(width, height, model.windowWidth, model.windowHeight);

    const auto expected = scanWindowByWindow(model, image, levels);
    const auto plain = scan(model, image, levels, VoteLanes::Scalar, 1);
    ASSERT_EQ(boxes(plain), boxes(expected)) << "trial " << trial;
    for (VoteLanes lanes : {VoteLanes::Sse2, VoteLanes::Avx2, VoteLanes::Avx512, VoteLanes::Fastest}) {
      if (!voteLanesAvailable(lanes)) continue;
      for (int threads : {1, 3})
        EXPECT_EQ(boxes(scan(model, image, levels, lanes, threads)), boxes(plain))
            << "trial " << trial << ", lanes " << static_cast<int>(lanes) << ", threads " << threads;
    }
    // On the grey values alone, equalised as the grey image equalises them
    // and read without any table of the picture's own: the same windows.
    std::vector<unsigned char> equalised(raster.begin(), raster.end());
    equaliseRaster(equalised.data(), width, height);
    ASSERT_TRUE(std::equal(equalised.begin(), equalised.end(), image.data)) << "trial " << trial;
    const size_t stride = static_cast<size_t>(width) + 1;
    std::vector<Rectangle> fromValues;
    scanVoteLevels(model, GreyPlane<uint8_t>{equalised.data() + stride + 1, width, height, stride}, levels, 0.0,
                   1 + trial % 2, VoteLanes::Fastest, fromValues);
    EXPECT_EQ(boxes(fromValues), boxes(plain)) << "trial " << trial;

    nonEmpty += !plain.empty();
    // Pictures where the scan accepts neither nothing nor everything.
    size_t all = 0;
    for (const PyramidLevel& level : levels)
      all += 2 * static_cast<size_t>(level.base.columns(level.width)) * level.base.rows(level.height);
    partial += !plain.empty() && plain.size() < all;
  }
  EXPECT_GE(nonEmpty, 12);
  EXPECT_GE(partial, 8);
}

// A scan told which windows to judge (rows cut short on either side, rows
// skipped, ranges reaching past the level, the mirror image left out) gives
// exactly those of the full scan's windows, on every instruction set.
TEST(VoteScan, LimitsLeaveExactlyTheWindowsTheyAllow) {
  std::mt19937 random(91);
  int informative = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const int width = 40 + static_cast<int>(random() % 120), height = 30 + static_cast<int>(random() % 100);
    const auto raster = synthetic::photoLikeRaster(width, height, 500 + trial);
    GreyImagerie image(width, height, raster.data());
    const VoteLaneModel model = randomModel(random, trial % 2 ? &image : nullptr);
    const auto levels = pyramidLevels(width, height, model.windowWidth, model.windowHeight);
    std::vector<unsigned char> equalised(raster.begin(), raster.end());
    equaliseRaster(equalised.data(), width, height);
    const size_t stride = static_cast<size_t>(width) + 1;
    const GreyPlane<uint8_t> values{equalised.data() + stride + 1, width, height, stride};

    VoteWindowLimits limits;
    limits.mirror = trial % 3 != 0;
    limits.leftColumns = [](const PyramidLevel& level, int top) -> std::pair<int, int> {
      if (top % 7 == 3) return {4, 3};  // a row left out
      const int first = (top * 5) % (level.width / 2 + 1) - 3;
      return {first, first + level.width / 3 + top % 4};
    };
    const auto expected = scanWindowByWindow(model, image, levels, limits);
    for (VoteLanes lanes : {VoteLanes::Scalar, VoteLanes::Sse2, VoteLanes::Avx2, VoteLanes::Fastest}) {
      if (!voteLanesAvailable(lanes)) continue;
      std::vector<Rectangle> limited;
      scanVoteLevels(model, values, levels, 0.0, 1 + trial % 2, lanes, limits, limited);
      EXPECT_EQ(boxes(limited), boxes(expected)) << "trial " << trial << ", lanes " << static_cast<int>(lanes);
    }
    informative += !expected.empty();
  }
  EXPECT_GE(informative, 5);
}

// The vote's resampling takes sampleGrid's samples and weights: its levels
// are sampleGrid's but for the rounding of a mean within a hair of a half, on
// one-byte and four-byte grey values alike, in the baseline's lanes and the
// fastest, at every level of a pyramid (steps from 1 to past 6, where the
// samples stop growing).
TEST(VoteResample, LevelsAreSampleGridsToWithinOneWhereAMeanSitsOnAHalf) {
  for (const auto& [width, height, seed] : {std::tuple{240, 180, 5u}, std::tuple{97, 301, 6u}, std::tuple{33, 25, 7u}}) {
    const auto raster = synthetic::photoLikeRaster(width, height, seed);
    GreyImagerie image(width, height, raster.data());
    std::vector<unsigned char> bytes(raster.begin(), raster.end());
    equaliseRaster(bytes.data(), width, height);
    const size_t stride = static_cast<size_t>(width) + 1;
    const GreyPlane<uint8_t> plane{bytes.data() + stride + 1, width, height, stride};
    size_t pixels = 0, differing = 0;
    std::vector<float> scratch;
    for (const PyramidLevel& level : pyramidLevels(width, height, 4, 4)) {
      const size_t count = static_cast<size_t>(level.width) * level.height;
      std::vector<unsigned char> expected(count), fromBytes(count), fromWords(count), fromBaseline(count);
      sampleGrid(plane, wholePicture(width, height, {level.factor, level.width, level.height}), level.width,
                 level.height, expected.data(), level.width);
      resampleForVote(plane, level, fromBytes.data(), level.width, scratch);
      resampleForVote(plane, level, fromBaseline.data(), level.width, scratch, VoteLanes::Sse2);
      resampleForVote(greyPlane(image), level, fromWords.data(), level.width, scratch);
      ASSERT_EQ(fromBytes, fromWords) << width << " x " << height << " at " << level.factor;
      ASSERT_EQ(fromBytes, fromBaseline) << width << " x " << height << " at " << level.factor;
      for (size_t i = 0; i < count; ++i) {
        ASSERT_LE(std::abs(expected[i] - fromBytes[i]), 1) << width << " x " << height << " at " << level.factor;
        differing += expected[i] != fromBytes[i];
      }
      pixels += count;
    }
    EXPECT_LT(differing * 200, pixels) << width << " x " << height;  // under half a percent
  }
}

// A cascade threshold folds into the stages as the classifier tree decides:
// at most -1 nothing is rejected, above 1 everything.
TEST(VoteScan, CascadeThresholdRejectsAllOrNothing) {
  ModelStage stage;
  ModelStump stump;
  const int rectangles[2][4] = {{1, 1, 10, 20}, {11, 1, 10, 20}};
  std::copy(&rectangles[0][0], &rectangles[0][0] + 8, &stump.rectangles[0][0]);
  stump.weights[0] = -1.0;
  stump.alpha = 1.0;
  stage.stumps = {stump};
  stage.threshold = 0.5;
  const auto raster = synthetic::photoLikeRaster(80, 60, 3);
  GreyImagerie image(80, 60, raster.data());
  const auto levels = pyramidLevels(80, 60, 20, 20);
  size_t all = 0;
  for (const PyramidLevel& level : levels)
    all += 2 * static_cast<size_t>(level.base.columns(level.width)) * level.base.rows(level.height);
  const auto some = scan(makeVoteLaneModel({stage}, 20, 20, 0.0), image, levels, VoteLanes::Fastest, 1);
  EXPECT_GT(some.size(), 0u);
  EXPECT_LT(some.size(), all);
  EXPECT_EQ(scan(makeVoteLaneModel({stage}, 20, 20, -1.0), image, levels, VoteLanes::Fastest, 1).size(), all);
  EXPECT_TRUE(scan(makeVoteLaneModel({stage}, 20, 20, 1.5), image, levels, VoteLanes::Fastest, 1).empty());
  // The offset moves the stage threshold: far down, every window passes.
  EXPECT_EQ(scan(makeVoteLaneModel({stage}, 20, 20, 0.0), image, levels, VoteLanes::Fastest, 1, -5.0).size(), all);
}

}  // namespace
