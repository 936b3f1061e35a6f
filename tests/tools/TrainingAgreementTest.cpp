/*
 * Compares the training code's arithmetic with the kernel's on the same windows and demands equal
 * doubles, not close ones. The training side works on the equalised pixels of a textured image,
 * from which sampleAt cuts a window; the kernel side works on the image itself. One test compares
 * single feature values, one sends a cascade through a file into the detector, and one checks the
 * geometry of the feature pool. Training pictures count pixels from 0 and kernel rectangles from
 * 1, which is why a 1 is added when a window passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "vistamorra/training/CascadeModel.h"
#include "Detector.h"
#include "vistamorra/training/Features.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "vistamorra/training/Samples.h"

namespace {

// The raster carries a zero row and column in front of the pixels, hence the W + 1 and H + 1. The
// same seed gives the same picture on each run, so a failure can be repeated.
std::unique_ptr<MOLBRIC::GreyImagerie> texturedImage(int W, int H, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> raster((W + 1) * (H + 1), 0);
  for (int y = 1; y <= H; ++y)
    for (int x = 1; x <= W; ++x)
      raster[y * (W + 1) + x] = static_cast<unsigned char>(
          120 + 70 * std::sin(x / 5.0 + y / 9.0) + 50 * std::cos(x * y / 40.0) + random() % 20);
  return std::make_unique<MOLBRIC::GreyImagerie>(W, H, raster.data());
}

// The window at 0-based (x0, y0) cut out as a training window.
training::WindowSample sampleAt(const training::GreyPicture& picture, int x0, int y0, int window) {
  training::Placement p;
  p.side = window;
  // With a side equal to the window a sample is one pixel wide, and this centre puts the sample
  // points on whole pixels. For x0 = 13 and a window of 20 the centre is 23, and column i is read
  // at 13 + i, so nothing is interpolated.
  p.centreX = x0 + window / 2.0;
  p.centreY = y0 + window / 2.0;
  return training::makeSample(training::cutWindow(picture, p, window, window), window, window);
}

// A kernel feature with the pool shape's rectangles, rescaled at scale 1.
struct KernelFeature {
  MOLBRIC::UprightHaarFeature feature;
  KernelFeature(const training::FeatureShape& shape, int stride) {
    // Has to match the length of both arrays allocated below.
    feature.count = 2;
    feature.rectangles = new MOLBRIC::Rectangle*[2]{
        new MOLBRIC::Rectangle(shape.r0.x, shape.r0.y, shape.r0.width, shape.r0.height),
        new MOLBRIC::Rectangle(shape.r1.x, shape.r1.y, shape.r1.width, shape.r1.height)};
    feature.weights = new double[2]{shape.r0.weight, shape.r1.weight};
    double scale = 1.0;
    // Prepares the rectangles for one row length, so the feature may only be used on images whose
    // stride is the one given here.
    for (int i = 0; i < 2; ++i) feature.rectangles[i]->rescale(scale, stride);
  }
};

}  // namespace

// Every feature of the training pool, on windows of a picture: the training
// code's value must be the kernel's compute(), bit for bit.
TEST(TrainingAgreementTest, EveryPoolFeatureAgreesWithComputeOnEveryWindow) {
  const int W = 64, H = 48, window = 20;
  auto image = texturedImage(W, H, 3);
  const training::GreyPicture picture = training::equalisedPixels(*image);
  const std::vector<training::FeatureShape> pool = training::enumerateFeatures(window, window, 1, 1);
  // Guards against a pool that came out empty or small, with which the loops below would pass
  // while comparing little.
  ASSERT_GT(pool.size(), 50000u);
  int stride = W + 1;
  std::vector<std::unique_ptr<KernelFeature>> kernel;
  for (const auto& shape : pool) kernel.push_back(std::make_unique<KernelFeature>(shape, stride));

  // The first two are the extreme corners: 44 + 20 = 64 and 28 + 20 = 48, so the second window
  // ends exactly at the right and bottom edges. The other two lie inside.
  for (const auto& [x0, y0] : {std::pair{0, 0}, {44, 28}, {13, 7}, {30, 21}}) {
    const training::WindowSample sample = sampleAt(picture, x0, y0, window);
    MOLBRIC::Rectangle win(x0 + 1, y0 + 1, window, window);
    // The raster index one row above and one column left of the window's first pixel. For (13, 7)
    // and a stride of 65 that is 7 * 65 + 13 = 468, while the first pixel, (14, 8), is at 534.
    win.offsetTopLeft = y0 * stride + x0;
    double ratio = 1.0;
    // The kernel is handed the deviation computed by the training code, so this test compares the
    // feature values alone; the detector works out its own in the next test.
    double sd = sample.sd;
    for (size_t f = 0; f < pool.size(); ++f) {
      const training::CompiledFeature c = training::compileFeature(pool[f].r0, pool[f].r1, window);
      const double ours = training::featureValue(c, sample);
      const double theirs = kernel[f]->feature.compute(*image, win, ratio, sd);
      ASSERT_EQ(ours, theirs) << "feature " << f << " at (" << x0 << ", " << y0 << ")";
    }
  }
}

// The deviation too: a one-stump cascade whose threshold is exactly the
// training code's value on a window (so "value < threshold" is false) is
// rejected there by the detector itself, and accepted one step above it.
TEST(TrainingAgreementTest, DetectorDecidesAtTheTrainingThresholdExactlyAsTraining) {
  const int window = 20;
  const std::vector<training::FeatureShape> pool = training::enumerateFeatures(window, window, 1, 1);
  std::mt19937 random(11);
  const std::string file = testing::TempDir() + "/agreement.xml";
  for (int trial = 0; trial < 40; ++trial) {
    // A picture one pixel larger than the window has exactly one window, at (1, 1).
    auto image = texturedImage(window + 1, window + 1, 100 + trial);
    const training::GreyPicture picture = training::equalisedPixels(*image);
    const training::WindowSample sample = sampleAt(picture, 0, 0, window);
    // Each trial has its own picture and draws one feature from the pool; the fixed seed of random
    // makes the draws the same on each run.
    const training::FeatureShape& shape = pool[random() % pool.size()];
    const double value =
        training::featureValue(training::compileFeature(shape.r0, shape.r1, window), sample);

    for (const bool above : {false, true}) {
      training::CascadeModel model;
      model.firstName = "Agreement";
      model.secondName = "Test";
      model.windowWidth = model.windowHeight = window;
      // nextafter gives the smallest double above value, so the two thresholds differ by a single
      // step, and "value < threshold" is false for the first and true for the second.
      training::Stump stump{shape.r0, shape.r1, above ? std::nextafter(value, 1e300) : value, 1.0, true};
      model.stages = {training::Stage{{stump}, 0.0}};
      std::string why;
      // The file is overwritten for each threshold and has to be complete before the detector
      // opens it. It must also keep the threshold to the last bit, or the two cases could no
      // longer be told apart.
      ASSERT_TRUE(training::writeCascadeFile(model, file, why)) << why;
      MOLBRIC::HaarDABDetector detector(file.c_str());
      ASSERT_TRUE(detector.hasCascade()) << detector.loadError();
      std::vector<MOLBRIC::Rectangle> accepted;
      detector.collectAccepted(*image, accepted);
      EXPECT_EQ(accepted.size(), above ? 1u : 0u) << "trial " << trial << ", value " << value;
      // The same model, compiled in memory without the file, has to reach the same verdict on the
      // training window.
      EXPECT_EQ(training::CompiledCascade(model).accepts(sample), above);
    }
  }
  std::remove(file.c_str());
}

TEST(TrainingAgreementTest, PoolShapesAreExactTwoRectangleFeaturesInsideTheWindow) {
  const std::vector<training::FeatureShape> pool = training::enumerateFeatures(20, 20, 1, 1);
  for (const auto& f : pool) {
    ASSERT_EQ(f.r0.weight, -1.0);
    // The weight is the ratio of the two areas, so the rectangles cancel on a flat window: 4 x 6
    // against 2 x 6 gives 24 / 12 = 2, and -24 + 2 * 12 = 0. The cast keeps the division from
    // being done in integers.
    ASSERT_EQ(f.r1.weight, static_cast<double>(f.r0.width * f.r0.height) / (f.r1.width * f.r1.height));
    // These four bounds put r1 inside r0, so only r0 has to be held against the window afterwards.
    ASSERT_GE(f.r1.x, f.r0.x);
    ASSERT_GE(f.r1.y, f.r0.y);
    ASSERT_LE(f.r1.x + f.r1.width, f.r0.x + f.r0.width);
    ASSERT_LE(f.r1.y + f.r1.height, f.r0.y + f.r0.height);
    // Rectangles count from 1, so the 1 is taken off again: x = 1 with width 20 gives 20 and just
    // fits, while x = 2 with the same width would not.
    ASSERT_LE(f.r0.x - 1 + f.r0.width, 20);
    ASSERT_LE(f.r0.y - 1 + f.r0.height, 20);
  }
}
