#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "Detector.h"
#include "VoteModel.h"
#include "KernelFixtures.h"
#include "SyntheticData.h"

using namespace MOLBRIC;
using fixtures::cascadeFile;
using fixtures::stage;
using fixtures::TempFile;
using fixtures::weak;

namespace {

using fixtures::boxes;

std::vector<std::vector<int>> boxes(const std::vector<Detection>& faces) {
  std::vector<std::vector<int>> out;
  for (const Detection& f : faces) out.push_back({f.x, f.y, f.width, f.height, f.score});
  return out;
}

ScanRequest desktopRequest(bool compiled, int threads = 1, double stageOffset = 0.0, WindowWidthLimits widths = {}) {
  ScanRequest request = ScanRequest::desktop(threads);
  request.compiled = compiled;
  request.stageOffset = stageOffset;
  request.widths = widths;
  return request;
}

std::vector<Rectangle> accepted(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request) {
  std::vector<Rectangle> out;
  stages.collect(image, request, out);
  return out;
}

std::vector<Rectangle> accepted(const HaarDABDetector& detector, GreyImagerie& image, bool compiled, int threads = 1,
                                double stageOffset = 0.0, WindowWidthLimits widths = {}) {
  return accepted(detector.stages(), image, desktopRequest(compiled, threads, stageOffset, widths));
}

std::vector<double> stageThresholds(const HaarDABDetector& detector) {
  std::vector<double> out;
  for (int s = 0; s < detector.cascade->count; ++s) out.push_back(detector.cascade->strongiers[s]->threshold);
  return out;
}

struct Synthetic {
  explicit Synthetic(uint32_t seed, int stages = 6, int width = 96, int height = 80)
      : width(width), height(height), raster(synthetic::photoLikeRaster(width, height, seed)) {
    synthetic::CascadeShape shape;
    shape.seed = seed;
    shape.stages = stages;
    shape.weakClassifiers = 10 * stages;
    shape.passRate = 0.6;
    file = std::make_unique<TempFile>(synthetic::cascadeText(shape, raster, width, height));
    detector = std::make_unique<HaarDABDetector>(file->path.c_str());
    image = std::make_unique<GreyImagerie>(width, height, raster.data());
  }
  int width, height;
  std::vector<unsigned char> raster;
  std::unique_ptr<TempFile> file;
  std::unique_ptr<HaarDABDetector> detector;
  std::unique_ptr<GreyImagerie> image;
};

// Both scans move every stage threshold by the offset alike, window for
// window, and the cascade keeps the thresholds it read.
TEST(CompiledScan, StageOffsetMovesBothScansAlike) {
  int changed = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Synthetic s(seed);
    ASSERT_TRUE(s.detector->hasCascade()) << s.detector->loadError();
    const std::vector<double> read = stageThresholds(*s.detector);
    const size_t unshifted = accepted(*s.detector, *s.image, true).size();
    for (double offset : {-0.8, -0.3, 0.2, 0.7}) {
      const auto plain = accepted(*s.detector, *s.image, false, 1, offset);
      EXPECT_EQ(boxes(accepted(*s.detector, *s.image, true, 2, offset)), boxes(plain)) << seed << " " << offset;
      EXPECT_EQ(stageThresholds(*s.detector), read);
      changed += plain.size() != unshifted;
    }
  }
  EXPECT_GE(changed, 12);  // the offsets must matter for the comparison to mean anything
}

TEST(HaarDABDetector, WidthLimitsKeepTheFullScansWindowsInRange) {
  // No stages: every window is accepted. Widths 20, 24, 29, 35, 41 and 50.
  TempFile file(cascadeFile(""));
  HaarDABDetector detector(file.path.c_str());
  auto image = fixtures::greyImage(100, 60, std::vector<int>(6000, 80));
  const auto all = accepted(detector, *image, true);
  const WindowWidthLimits cases[] = {{24, 41}, {21, 0}, {0, 29}, {29, 29}, {51, 0}, {30, 34}};
  for (const WindowWidthLimits& limits : cases) {
    std::vector<Rectangle> expected;
    for (const Rectangle& w : all)
      if (w.width >= limits.minWidth && (limits.maxWidth == 0 || w.width <= limits.maxWidth)) expected.push_back(w);
    EXPECT_EQ(boxes(accepted(detector, *image, true, 1, 0.0, limits)), boxes(expected))
        << limits.minWidth << "-" << limits.maxWidth;
    EXPECT_EQ(boxes(accepted(detector, *image, false, 1, 0.0, limits)), boxes(expected))
        << limits.minWidth << "-" << limits.maxWidth;
  }
}

TEST(HaarDABDetector, DetectFacesGivesTheSameOnAnyThreadCount) {
  Synthetic s(3, 12, 200, 160);
  ASSERT_TRUE(s.detector->hasCascade()) << s.detector->loadError();
  HaarDABDetector& d = *s.detector;
  std::vector<Rectangle> desktop;
  d.detect(s.image.get(), desktop);
  ASSERT_GT(desktop.size(), 2u) << d.detectError();

  FaceGrouping touching;
  FaceGrouping vote;
  vote.rule = GroupingRule::Neighbours;
  vote.vote = {1, 0.2};
  std::vector<Detection> touchingOne, voteOne;
  std::string why;
  ASSERT_TRUE(d.detectFaces(*s.image, ScanRequest::desktop(1), touching, touchingOne, why));
  ASSERT_TRUE(d.detectFaces(*s.image, ScanRequest::desktop(1), vote, voteOne, why));
  ASSERT_FALSE(voteOne.empty());
  // The touching grouping gives the desktop's faces, now with scores.
  ASSERT_EQ(touchingOne.size(), desktop.size());
  for (size_t i = 0; i < desktop.size(); ++i)
    EXPECT_EQ(std::vector<int>({touchingOne[i].x, touchingOne[i].y, touchingOne[i].width, touchingOne[i].height}),
              std::vector<int>({desktop[i].x, desktop[i].y, desktop[i].width, desktop[i].height}));
  for (int threads : {2, 3, 5}) {
    std::vector<Detection> touchingMany, voteMany;
    ASSERT_TRUE(d.detectFaces(*s.image, ScanRequest::desktop(threads), touching, touchingMany, why));
    ASSERT_TRUE(d.detectFaces(*s.image, ScanRequest::desktop(threads), vote, voteMany, why));
    EXPECT_EQ(boxes(touchingMany), boxes(touchingOne)) << threads;
    EXPECT_EQ(boxes(voteMany), boxes(voteOne)) << threads;
  }
}

TEST(HaarDABDetector, DetectFacesRefusesABadVoteAndKeepsTheGiveUp) {
  TempFile file(cascadeFile(""));  // accepts every window
  HaarDABDetector detector(file.path.c_str());
  auto image = fixtures::greyImage(300, 300, std::vector<int>(90000, 80));
  std::vector<Detection> faces{{1, 1, 5, 5, 1}};
  FaceGrouping grouping;
  std::string why;
  const ScanRequest request = ScanRequest::desktop(2);
  EXPECT_FALSE(detector.detectFaces(*image, request, grouping, faces, why));
  EXPECT_NE(why.find("accepted more than 20000"), std::string::npos) << why;
  grouping.rule = GroupingRule::Neighbours;
  grouping.vote = {-1, 0.2};
  why.clear();
  EXPECT_FALSE(detector.detectFaces(*image, request, grouping, faces, why));
  EXPECT_NE(why.find("neighbour"), std::string::npos);
  EXPECT_EQ(faces.size(), 1u);
  // The vote needs no limit: the same windows give faces.
  grouping.vote = {3, 0.2};
  why.clear();
  EXPECT_TRUE(detector.detectFaces(*image, request, grouping, faces, why));
  EXPECT_GT(faces.size(), 1u);
  EXPECT_EQ(why, "");
}

// A cascade that accepts every window stops its scan once the accepted
// windows pass the touching grouping's limit, on any number of threads,
// instead of judging every window of the picture first.
TEST(HaarDABDetector, TheTouchingScanStopsOnceTooManyWindowsAreAccepted) {
  TempFile file(cascadeFile(""));  // accepts every window
  HaarDABDetector detector(file.path.c_str());
  auto image = fixtures::greyImage(600, 600, std::vector<int>(360000, 80));
  const size_t all = accepted(detector, *image, true, 1).size();
  ASSERT_GT(all, 10 * kMaxGroupedWindows);
  for (int threads : {1, 3}) {
    for (bool compiled : {true, false}) {
      std::vector<Rectangle> windows;
      EXPECT_FALSE(detector.stages().collect(*image, desktopRequest(compiled, threads), windows, kMaxGroupedWindows));
      EXPECT_GT(windows.size(), kMaxGroupedWindows);
      EXPECT_LT(windows.size(), all / 5) << threads << " " << compiled;
    }
  }
  std::vector<Rectangle> faces;
  detector.detect(image.get(), faces);
  EXPECT_TRUE(faces.empty());
  EXPECT_NE(detector.detectError().find("more than 20000"), std::string::npos);
}

}  // namespace

namespace {

const std::string kEdge = weak({"1 1 10 20 -1", "11 1 10 20 1"}, 0.0, 1.0, 1);
const std::string kBar = weak({"1 1 20 10 -1", "1 11 20 10 1"}, 0.0, 1.0, 1);

// The same two stages as a vote model: each stage the edge and the bar.
const char* const kModelText =
    "vistamorra-vote-model 1\n"
    "window 20 20\n"
    "scan resampled-mirrored-pyramid\n"
    "min-neighbours 1\n"
    "stages 2\n"
    "stage 1 0.5 2\n"
    "stump 1 1 10 20 -1 11 1 10 20 1 0 1 1\n"
    "stump 1 1 20 10 -1 1 11 20 10 1 0 1 1\n"
    "stage 2 0.5 2\n"
    "stump 1 1 10 20 -1 11 1 10 20 1 0 1 1\n"
    "stump 1 1 20 10 -1 1 11 20 10 1 0 1 1\n"
    "end\n";

std::vector<std::vector<int>> voteWindows(const CascadeScan& stages, GreyImagerie& image, bool compiled, int threads,
                                          double stageOffset = 0.0) {
  ScanRequest request = ScanRequest::vote(threads);
  request.compiled = compiled;
  request.stageOffset = stageOffset;
  return boxes(accepted(stages, image, request));
}

}  // namespace

// The vote's scan of a model read from its file, compiled on 1 and 3
// threads, judges window for window what classify() judges on the model's
// stages, and what the desktop's cascade of the same stages accepts on the
// vote's scan; the stage offset moves both alike.
TEST(VoteScan, TheModelsCompiledScanMatchesClassifyWindowForWindow) {
  VoteModel model;
  std::string why;
  ASSERT_TRUE(parseVoteModel(kModelText, "test.vote", model, why)) << why;
  const CascadeScan stages(model.windowWidth, model.windowHeight, model.stages);
  TempFile inlined(cascadeFile(stage(kEdge + kBar, 0.5) + stage(kEdge + kBar, 0.5)));
  TempFile edgeOnly(cascadeFile(stage(kEdge, 0.5) + stage(kEdge, 0.5)));
  HaarDABDetector written(inlined.path.c_str()), without(edgeOnly.path.c_str());
  ASSERT_TRUE(written.hasCascade()) << written.loadError();
  // classify() equalises each level as the grey image does; the compiled
  // scan caps a level that one grey value dominates. This picture's clipped
  // blacks and whites are spread over a few values so that none is.
  std::vector<unsigned char> raster = synthetic::photoLikeRaster(120, 90, 5);
  std::mt19937 random(5);
  for (size_t i = 0; i < raster.size(); ++i)
    if (i > 120 && i % 121 != 0 && (raster[i] == 0 || raster[i] == 255))
      raster[i] = raster[i] ? 255 - random() % 24 : random() % 24;
  GreyImagerie image(120, 90, raster.data());

  for (double offset : {0.0, -0.6}) {
    const auto expected = voteWindows(stages, image, false, 1, offset);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(voteWindows(without.stages(), image, false, 1, offset), expected) << "the bar must matter here";
    EXPECT_EQ(voteWindows(written.stages(), image, false, 1, offset), expected);
    for (int threads : {1, 3}) EXPECT_EQ(voteWindows(stages, image, true, threads, offset), expected) << threads;
  }
}

// Levels of a 100 x 60 picture for a 20 x 20 window: factors 1.2^k while a
// window position fits; every second position up to factor 2.
TEST(VoteScan, PyramidLevelsAndTheirWindowsInThePicture) {
  const auto levels = pyramidLevels(100, 60, 20, 20);
  const std::vector<std::vector<int>> expected = {{100, 60, 2}, {83, 50, 2}, {69, 41, 2},
                                                  {57, 34, 2},  {48, 28, 1}, {40, 24, 1}};
  ASSERT_EQ(levels.size(), expected.size());
  for (size_t k = 0; k < levels.size(); ++k) {
    EXPECT_EQ((std::vector<int>{levels[k].width, levels[k].height, levels[k].base.step}), expected[k]) << k;
    EXPECT_EQ(levels[k].base.windowWidth, 20);
    EXPECT_EQ(levels[k].base.columns(levels[k].width), (levels[k].width - 21) / levels[k].base.step + 1);
  }
  EXPECT_EQ(pyramidLevels(100, 60, 20, 20, {24, 41}).size(), 4u);  // windows 24, 29, 35 and 41 wide
  EXPECT_TRUE(pyramidLevels(20, 60, 20, 20).empty());

  const PyramidLevel& level = levels[1];  // 83 x 50 at 1.2
  Rectangle corner(1, 1, 20, 20);
  EXPECT_EQ(boxes({level.toPicture(corner, false)}), boxes({Rectangle(1, 1, 24, 24)}));
  // The mirror image's top-left window is the picture's top-right one.
  EXPECT_EQ(boxes({level.toPicture(corner, true)}), boxes({Rectangle(77, 1, 24, 24)}));
}

namespace {

// The grid of bilinear samples computed directly, point by point.
std::vector<unsigned char> resampledByPoints(GreyImagerie& image, const PyramidLevel& level) {
  const int W = level.width, H = level.height;
  const double step = W * level.factor / W;  // the level's width spans W x factor picture pixels
  const int grid = std::min(6, static_cast<int>(std::ceil(step)));
  auto pixel = [&](int x, int y) { return static_cast<double>(image.data[(y + 1) * (image.width + 1) + x + 1]); };
  std::vector<unsigned char> raster(static_cast<size_t>(W + 1) * (H + 1), 0);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      double total = 0;
      for (int gy = 0; gy < grid; ++gy)
        for (int gx = 0; gx < grid; ++gx) {
          const double x = std::clamp(image.width / 2.0 + (i + (gx + 0.5) / grid - W / 2.0) * step - 0.5, 0.0,
                                      image.width - 1.0);
          const double y = std::clamp(image.height / 2.0 + (j + (gy + 0.5) / grid - H / 2.0) * step - 0.5,
                                      0.0, image.height - 1.0);
          const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
          const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
          const double fx = x - x0, fy = y - y0;
          total += (pixel(x0, y0) * (1 - fx) + pixel(x1, y0) * fx) * (1 - fy) +
                   (pixel(x0, y1) * (1 - fx) + pixel(x1, y1) * fx) * fy;
        }
      raster[(j + 1) * (W + 1) + i + 1] = static_cast<unsigned char>(std::clamp(total / (grid * grid) + 0.5, 0.0, 255.0));
    }
  return raster;
}

// The mirror image's raster: at most one grey level apart anywhere (the
// same samples summed in another order), and apart at no more than one
// pixel in a hundred.
void expectNearlyEqual(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, double factor) {
  ASSERT_EQ(a.size(), b.size());
  int apart = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_LE(std::abs(a[i] - b[i]), 1) << factor << " at " << i;
    apart += a[i] != b[i];
  }
  EXPECT_LE(apart, static_cast<int>(a.size() / 100)) << factor;
}

}  // namespace

TEST(VoteScan, ResamplingIsTheGridOfSamplesAndCommutesWithTheMirror) {
  const int W = 90, H = 70;
  const std::vector<unsigned char> raster = synthetic::photoLikeRaster(W, H, 11);
  std::vector<unsigned char> mirroredRaster = raster;
  mirrorRaster(mirroredRaster, W, H);
  EXPECT_NE(mirroredRaster, raster);
  GreyImagerie image(W, H, raster.data()), mirrored(W, H, mirroredRaster.data());
  // Down to levels of 22 x 17 pixels, where one pixel spans 4 of the picture.
  const auto levels = pyramidLevels(W, H, 2, 2);
  ASSERT_GE(levels.size(), 9u);
  const std::vector<unsigned char> full = resampledRaster(image, levels[0]);
  for (int y = 1; y <= H; ++y)
    for (int x = 1; x <= W; ++x) ASSERT_EQ(full[y * (W + 1) + x], image.data[y * (W + 1) + x]) << x << "," << y;
  for (const PyramidLevel& level : levels) {
    if (level.width < 20) break;
    EXPECT_EQ(resampledRaster(image, level), resampledByPoints(image, level)) << level.factor;
    std::vector<unsigned char> flipped = resampledRaster(image, level);
    mirrorRaster(flipped, level.width, level.height);
    expectNearlyEqual(resampledRaster(mirrored, level), flipped, level.factor);
  }
}
