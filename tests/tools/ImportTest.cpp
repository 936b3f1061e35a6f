/*
 * Checks the path from an OpenCV cascade file to this program's models, first with small inline
 * XML and then with an installed OpenCV cascade. parseOpenCvCascade turns either file layout into
 * one CvCascade, and importCascade keeps the stumps it can express exactly and moves the leaves'
 * means into the stage thresholds. Where OpenCV is built in, its own FileStorage and integral
 * images serve as the reference for single votes of the imported detector and for the stage sums
 * of TeacherCascade. Those comparisons rely on both sides listing stumps in file order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>

#include "vistamorra/training/CascadeModel.h"
#include "Detector.h"
#include "Imagerie.h"
#include "vistamorra/training/OpenCvCascade.h"
#include "vistamorra/training/Teacher.h"

#ifdef VISTAMORRA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One cascade in both of OpenCV's layouts: a stage with a two-rectangle stump
// that maps exactly (weights -1 and 2, areas 8 and 4) and a three-rectangle
// stump, and a second stage with a stump whose rectangles come in the other
// order (the part first).
const char* kOldLayout = R"(<?xml version="1.0"?>
<!-- Licence words (with brackets) and such -->
<opencv_storage>
<old_cascade type_id="opencv-haar-classifier">
  <size>20 20</size>
  <stages>
    <_>
      <trees>
        <_><_>
          <feature><rects><_>2 3 4 2 -1.</_><_>2 4 4 1 2.</_></rects><tilted>0</tilted></feature>
          <threshold>0.01</threshold><left_val>0.2</left_val><right_val>0.8</right_val></_></_>
        <_><_>
          <feature><rects><_>0 0 6 2 -1.</_><_>2 0 2 2 3.</_><_>0 0 1 1 1.</_></rects><tilted>0</tilted></feature>
          <threshold>-0.02</threshold><left_val>0.9</left_val><right_val>0.1</right_val></_></_>
      </trees>
      <stage_threshold>0.75</stage_threshold>
      <parent>-1</parent><next>-1</next></_>
    <_>
      <trees>
        <_><_>
          <feature><rects><_>7 4 3 3 3.</_><_>4 4 9 3 -1.</_></rects><tilted>0</tilted></feature>
          <threshold>0.5</threshold><left_val>0.5</left_val><right_val>-1.5</right_val></_></_>
      </trees>
      <stage_threshold>-0.3</stage_threshold>
      <parent>0</parent><next>-1</next></_>
  </stages>
</old_cascade>
</opencv_storage>
)";

// The same three stumps as in kOldLayout, with the rectangles moved to a shared features list. The
// third number of internalNodes is the index into that list and the fourth is the threshold, so 0
// -1 2 0.5 uses feature 2 with threshold 0.5. Change both texts together, as one test holds them
// to the same values.
const char* kNewLayout = R"(<?xml version="1.0"?>
<opencv_storage>
<cascade type_id="opencv-cascade-classifier"><stageType>BOOST</stageType>
  <featureType>HAAR</featureType><height>20</height><width>20</width>
  <stageNum>2</stageNum>
  <stages>
    <_><maxWeakCount>2</maxWeakCount><stageThreshold>0.75</stageThreshold>
      <weakClassifiers>
        <_><internalNodes>0 -1 0 0.01</internalNodes><leafValues>0.2 0.8</leafValues></_>
        <_><internalNodes>0 -1 1 -0.02</internalNodes><leafValues>0.9 0.1</leafValues></_></weakClassifiers></_>
    <_><maxWeakCount>1</maxWeakCount><stageThreshold>-0.3</stageThreshold>
      <weakClassifiers>
        <_><internalNodes>0 -1 2 0.5</internalNodes><leafValues>0.5 -1.5</leafValues></_></weakClassifiers></_></stages>
  <features>
    <_><rects><_>2 3 4 2 -1.</_><_>2 4 4 1 2.</_></rects></_>
    <_><rects><_>0 0 6 2 -1.</_><_>2 0 2 2 3.</_><_>0 0 1 1 1.</_></rects></_>
    <_><rects><_>7 4 3 3 3.</_><_>4 4 9 3 -1.</_></rects></_></features></cascade>
</opencv_storage>
)";

}  // namespace

TEST(ImportTest, BothLayoutsGiveTheSameCascade) {
  training::CvCascade oldOne, newOne;
  std::string why;
  ASSERT_TRUE(training::parseOpenCvCascade(kOldLayout, oldOne, why)) << why;
  ASSERT_TRUE(training::parseOpenCvCascade(kNewLayout, newOne, why)) << why;
  for (const training::CvCascade* c : {&oldOne, &newOne}) {
    EXPECT_EQ(c->windowWidth, 20);
    ASSERT_EQ(c->stages.size(), 2u);
    ASSERT_EQ(c->stages[0].stumps.size(), 2u);
    EXPECT_DOUBLE_EQ(c->stages[0].threshold, 0.75);
    EXPECT_EQ(c->stages[0].stumps[1].rects.size(), 3u);
    EXPECT_DOUBLE_EQ(c->stages[1].stumps[0].right, -1.5);
    // Parsing keeps the rectangles in file order, so the 9-wide whole is still second here;
    // importCascade is what moves it first.
    EXPECT_EQ(c->stages[1].stumps[0].rects[1].width, 9);
  }
  EXPECT_NE(oldOne.comment.find("Licence"), std::string::npos);
}

TEST(ImportTest, MapsExactStumpsFoldsMeansIntoStageThresholdsAndDropsTheRest) {
  training::CvCascade cv;
  std::string why;
  ASSERT_TRUE(training::parseOpenCvCascade(kOldLayout, cv, why)) << why;
  training::ImportReport report;
  const training::CascadeModel model = training::importCascade(cv, report);
  EXPECT_EQ(report.stumps, 3);
  EXPECT_EQ(report.kept, 2);
  EXPECT_EQ(report.droppedThreeRectangles, 1);
  ASSERT_EQ(model.stages.size(), 2u);

  // Stage 1: the kept stump, 1-based rectangles, threshold times (20-2)^2.
  ASSERT_EQ(model.stages[0].stumps.size(), 1u);
  const training::Stump& s = model.stages[0].stumps[0];
  EXPECT_EQ(s.r0.x, 3);
  EXPECT_EQ(s.r0.y, 4);
  EXPECT_EQ(s.r0.weight, -1.0);
  EXPECT_EQ(s.r1.y, 5);
  EXPECT_DOUBLE_EQ(s.threshold, 0.01 * 324);
  // Alpha is half the distance between the leaves, (0.8 - 0.2) / 2.
  EXPECT_DOUBLE_EQ(s.alpha, 0.3);
  EXPECT_FALSE(s.polarity);  // left (below) is the smaller leaf
  // Means 0.5 and 0.5 (the dropped stump's) leave the stage.
  EXPECT_DOUBLE_EQ(model.stages[0].threshold, 0.75 - 1.0);

  // Stage 2: the part came first in the file; the whole becomes r0.
  const training::Stump& t = model.stages[1].stumps[0];
  EXPECT_EQ(t.r0.width, 9);
  EXPECT_EQ(t.r0.weight, -1.0);
  EXPECT_EQ(t.r0.x, 5);
  EXPECT_EQ(t.r1.x, 8);
  EXPECT_EQ(t.r1.width, 3);
  EXPECT_TRUE(t.polarity);
  EXPECT_DOUBLE_EQ(t.alpha, 1.0);
  EXPECT_DOUBLE_EQ(model.stages[1].threshold, -0.3 - (-0.5));
}

TEST(ImportTest, RefusesTreesDeeperThanAStump) {
  std::string deep = kNewLayout;
  // The replaced text is exactly 10 characters long and belongs to the second stage's stump. The
  // new text holds two nodes of four numbers each, and the leading 1 makes the first node's left
  // branch lead to the second node instead of a leaf.
  deep.replace(deep.find("0 -1 2 0.5"), 10, "1 -1 2 0.5 0 -2 0 0.1");
  training::CvCascade cv;
  std::string why;
  EXPECT_FALSE(training::parseOpenCvCascade(deep, cv, why));
  EXPECT_NE(why.find("stump"), std::string::npos) << why;
}

#ifdef VISTAMORRA_HAVE_OPENCV

namespace {

// OpenCV's reading of its own file, through its FileStorage: every stump as
// rectangles, threshold and leaves, in file order.
struct OpenCvStump {
  std::vector<cv::Vec<double, 5>> rects;
  double threshold, left, right;
};

// Holds a count, not the stumps themselves: those of all stages lie in one flat list, walked with
// a running index.
struct OpenCvStage {
  size_t stumps;
  double threshold;
};

// Reads the newer layout only, since it looks under the cascade node. Features are loaded before
// the stages because each weak classifier names its feature by index. Pass stages to get the stage
// boundaries too.
std::vector<OpenCvStump> readWithOpenCv(const std::string& path, int& width, int& height,
                                        std::vector<OpenCvStage>* stages = nullptr) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  const cv::FileNode cascade = fs["cascade"];
  width = static_cast<int>(cascade["width"]);
  height = static_cast<int>(cascade["height"]);
  std::vector<std::vector<cv::Vec<double, 5>>> features;
  for (const cv::FileNode& f : cascade["features"]) {
    std::vector<cv::Vec<double, 5>> rects;
    for (const cv::FileNode& r : f["rects"]) {
      std::vector<double> v;
      r >> v;
      rects.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    features.push_back(rects);
  }
  std::vector<OpenCvStump> stumps;
  for (const cv::FileNode& stage : cascade["stages"]) {
    const size_t before = stumps.size();
    for (const cv::FileNode& weak : stage["weakClassifiers"]) {
      std::vector<double> nodes, leaves;
      weak["internalNodes"] >> nodes;
      weak["leafValues"] >> leaves;
      stumps.push_back({features[static_cast<size_t>(nodes[2])], nodes[3], leaves[0], leaves[1]});
    }
    if (stages) stages->push_back({stumps.size() - before, static_cast<double>(stage["stageThreshold"])});
  }
  return stumps;
}

// True when one rectangle has weight -1 and the other's weight is the ratio of their areas, in
// either order. Weights -1 and 3 fit areas 27 and 9; with 2 in place of 3 the stump would not
// qualify. This must select the same stumps as importCascade, or the two lists in the vote test no
// longer pair up.
bool expressibleExactly(const OpenCvStump& s) {
  if (s.rects.size() != 2) return false;
  for (int first = 0; first < 2; ++first) {
    const auto& a = s.rects[first];
    const auto& b = s.rects[1 - first];
    if (a[4] == -1.0 && b[4] == (a[2] * a[3]) / (b[2] * b[3])) return true;
  }
  return false;
}

// The integral image has an extra zero row and column in front, so the four corners need no minus
// one and a rectangle at the picture's edge needs no special case. Mat::at takes the row first,
// hence y before x.
double rectSum(const cv::Mat& integral, int x0, int y0, const cv::Vec<double, 5>& r) {
  const int x = x0 + static_cast<int>(r[0]), y = y0 + static_cast<int>(r[1]);
  const int w = static_cast<int>(r[2]), h = static_cast<int>(r[3]);
  return integral.at<double>(y + h, x + w) - integral.at<double>(y, x + w) -
         integral.at<double>(y + h, x) + integral.at<double>(y, x);
}

}  // namespace

// Every stump that maps exactly, on sampled windows of a textured picture:
// with the same window sums and the same deviation, our weak classifier's
// vote must be OpenCV's leaf minus the leaves' mean.
TEST(ImportTest, ExactStumpsVoteAsOpenCvOnSampledWindows) {
  const std::string source = std::string(OPENCV_HAAR_DIR) + "/haarcascade_frontalface_alt.xml";
  if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << source << " is not installed";
  int width = 0, height = 0;
  const std::vector<OpenCvStump> reference = readWithOpenCv(source, width, height);

  training::CvCascade cv;
  std::string why;
  ASSERT_TRUE(training::readOpenCvCascadeFile(source, cv, why)) << why;
  training::ImportReport report;
  training::CascadeModel model = training::importCascade(cv, report);
  // The writer refuses an empty name, so the imported model is named before it is written.
  model.firstName = "Test";
  model.secondName = "Import";
  const std::string file = testing::TempDir() + "/imported_alt.xml";
  ASSERT_TRUE(training::writeCascadeFile(model, file, why)) << why;
  MOLBRIC::HaarDABDetector detector(file.c_str());
  ASSERT_TRUE(detector.hasCascade()) << detector.loadError();

  // Both lists run in file order, ours with the inexact stumps dropped by the import and exact
  // with them filtered out, so index k means the same stump in both. The equal sizes are asserted
  // before that index is used.
  std::vector<MOLBRIC::HaarWeakier*> ours;
  for (int s = 0; s < detector.cascade->count; ++s)
    for (int w = 0; w < detector.cascade->strongiers[s]->count; ++w)
      ours.push_back(detector.cascade->strongiers[s]->weakiers[w]);
  std::vector<const OpenCvStump*> exact;
  for (const OpenCvStump& s : reference)
    if (expressibleExactly(s)) exact.push_back(&s);
  ASSERT_EQ(ours.size(), exact.size());
  ASSERT_EQ(static_cast<int>(exact.size()), report.kept);

  // A picture with structure at many sizes, so stumps fall on both sides.
  const int W = 160, H = 120;
  std::mt19937 random(7);
  std::vector<unsigned char> raster((W + 1) * (H + 1), 0);
  for (int y = 1; y <= H; ++y)
    for (int x = 1; x <= W; ++x)
      raster[y * (W + 1) + x] = static_cast<unsigned char>(
          127 + 60 * std::sin(x / 7.0) * std::cos(y / 11.0) + 40 * std::sin((x + y) / 3.0) + random() % 30);
  MOLBRIC::GreyImagerie image(W, H, raster.data());
  cv::Mat pixels(H, W, CV_8U);
  // OpenCV's copy is filled through getPixel, so both sides see the values the image class
  // reports; the + 1 turns zero-based positions into its one-based ones.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) pixels.at<unsigned char>(y, x) = static_cast<unsigned char>(image.getPixel(x + 1, y + 1));
  cv::Mat integral;
  cv::integral(pixels, integral, CV_64F);

  double scale = 1.0;
  int stride = W + 1;
  // The rectangles are set to the unscaled size and to this picture's stride, W + 1 = 161, before
  // any vote is taken.
  for (MOLBRIC::Rectangle* r : detector.rectangles) r->rescale(scale, stride);
  const double area = (width - 2.0) * (height - 2.0);  // OpenCV's normalisation window
  int belowCount = 0, aboveCount = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int x0 = static_cast<int>(random() % (W - width)), y0 = static_cast<int>(random() % (H - height));
    MOLBRIC::Rectangle window(x0 + 1, y0 + 1, width, height);
    window.offsetTopLeft = y0 * stride + x0;
    double sd = 20.0 + trial;  // any deviation, as long as both sides use it
    double ratio = 1.0;
    for (size_t k = 0; k < exact.size(); ++k) {
      const OpenCvStump& s = *exact[k];
      double n = 0;
      for (const auto& r : s.rects) n += r[4] * rectSum(integral, x0, y0, r);
      // The import has multiplied the area into our thresholds, while here it divides the sum
      // instead. Equality counts as above.
      const bool below = n / (area * sd) < s.threshold;
      (below ? belowCount : aboveCount)++;
      // With leaves 0.2 and 0.8 the mean is 0.5 and the vote is -0.3 or 0.3, which is alpha with a
      // sign.
      const double expected = (below ? s.left : s.right) - (s.left + s.right) / 2.0;
      ASSERT_NEAR(ours[k]->classify(image, window, ratio, sd), expected, 1e-12)
          << "stump " << k << " at window (" << x0 << ", " << y0 << ")";
    }
  }
  // Both leaves must have been chosen often, or an error in one branch could go unseen.
  EXPECT_GT(belowCount, 1000);
  EXPECT_GT(aboveCount, 1000);
  std::remove(file.c_str());
}

// The teacher, three-rectangle stumps included: on windows of a textured
// picture its stage sums plus the leaves' means must be OpenCV's sums of
// leaves, computed from OpenCV's own reading of the file and its integral,
// and its depth must be where those sums first fall below OpenCV's stage
// thresholds.
TEST(ImportTest, TeacherStagesSumAsOpenCvOnSampledWindows) {
  const std::string source = std::string(OPENCV_HAAR_DIR) + "/haarcascade_frontalface_alt.xml";
  if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << source << " is not installed";
  int width = 0, height = 0;
  std::vector<OpenCvStage> stages;
  const std::vector<OpenCvStump> reference = readWithOpenCv(source, width, height, &stages);
  training::CvCascade cv;
  std::string why;
  ASSERT_TRUE(training::readOpenCvCascadeFile(source, cv, why)) << why;
  const training::TeacherCascade teacher(cv);
  ASSERT_EQ(teacher.stageCount(), stages.size());
  // Each window is its own small picture here, so the stride is that of its integral, width + 1.
  const training::TeacherCascade::View view = teacher.compile(width + 1);

  std::mt19937 random(11);
  const double area = (width - 2.0) * (height - 2.0);
  size_t threeRectangleVotes = 0, deepest = 0;
  for (int trial = 0; trial < 200; ++trial) {
    // Smooth windows with structure pass the first stages; noise alone would not.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // Random wavelengths and contrast: the 1.5 added below keeps the divisors above zero when a or
    // b is 0, and c lies between 20 and 79.
    const double a = random() % 100 / 10.0, b = random() % 100 / 13.0, c = 20 + random() % 60;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[y * width + x] = static_cast<uint8_t>(
            std::clamp(128 + c * std::sin(x / (1.5 + a)) * std::cos(y / (1.5 + b)) + random() % 20, 0.0, 255.0));
    const training::WindowSample sample = training::makeSample(pixels, width, height);
    cv::Mat window(height, width, CV_8U, pixels.data()), integral;
    cv::integral(window, integral, CV_64F);
    // The index next runs through reference across all stages without a reset. A depth of
    // stages.size() stands for a window that passes every stage.
    size_t next = 0, expectedDepth = stages.size();
    for (size_t k = 0; k < stages.size(); ++k) {
      double leaves = 0, means = 0;
      for (size_t i = 0; i < stages[k].stumps; ++i, ++next) {
        const OpenCvStump& s = reference[next];
        double n = 0;
        for (const auto& r : s.rects) n += r[4] * rectSum(integral, 0, 0, r);
        leaves += n / (area * sample.sd) < s.threshold ? s.left : s.right;
        means += (s.left + s.right) / 2.0;
        threeRectangleVotes += s.rects.size() == 3;
      }
      // The teacher's votes are centred on each stump's mean, so adding the means back gives sums
      // comparable with OpenCV's leaves. Kept and dropped stumps are summed apart and only
      // together cover the stage.
      const double ours = view.keptSum(k, sample.integral.data(), sample.sd) +
                          view.droppedSum(k, sample.integral.data(), sample.sd) + means;
      ASSERT_NEAR(ours, leaves, 1e-9) << "stage " << k + 1 << ", window " << trial;
      // Only the first failing stage sets the depth; the loop goes on so that the later stages'
      // sums are compared too.
      if (expectedDepth == stages.size() && leaves < stages[k].threshold) expectedDepth = k;
    }
    EXPECT_EQ(training::teacherDepth(view, sample), expectedDepth) << "window " << trial;
    deepest = std::max(deepest, expectedDepth);
  }
  EXPECT_GT(threeRectangleVotes, 0u);
  EXPECT_GE(deepest, 3u) << "the windows should reach past the first stages";
}

#else

// Keeps the test's name in builds without OpenCV, so that the run reports a skip and its reason
// instead of leaving it out silently.
TEST(ImportTest, ExactStumpsVoteAsOpenCvOnSampledWindows) {
  GTEST_SKIP() << "OpenCV is not installed (scripts/install-deps installs it)";
}

#endif
