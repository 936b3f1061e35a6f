#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "Detector.h"
#include "KernelFixtures.h"
#include "SyntheticData.h"

using namespace MOLBRIC;

namespace {

using fixtures::boxes;

struct Scan {
  std::vector<Rectangle> accepted;
  std::vector<Rectangle> faces;
};

Scan grouped(std::vector<Rectangle> accepted) {
  Scan result;
  result.accepted = accepted;
  groupRectangles(accepted, result.faces);
  return result;
}

Scan scan(const HaarDABDetector& detector, GreyImagerie& image, bool compiled, int threads, bool wideLanes = true) {
  ScanRequest request = ScanRequest::desktop(threads);
  request.compiled = compiled;
  request.wideLanes = wideLanes;
  std::vector<Rectangle> accepted;
  detector.collectAccepted(image, request, accepted);
  return grouped(accepted);
}

// The ladder scan written out with the tree the file was read into: every
// window of every scale through the cascade's own classify(), its feature
// rectangles rescaled in place per scale (what the scans must match).
Scan treeScan(HaarDABDetector& detector, GreyImagerie& image) {
  std::vector<Rectangle> accepted;
  for (const ScanScale& at : scaleLadder(image.getWidth(), image.getHeight(), detector.windowWidth,
                                         detector.windowHeight)) {
    double scale = at.scale, ratio = at.ratio;
    int stride = at.stride;
    for (Rectangle* r : detector.rectangles) r->rescale(scale, stride);
    for (int column = 0; column < at.columns(image.getWidth()); ++column)
      for (int row = 0; row < at.rows(image.getHeight()); ++row) {
        Rectangle window = at.windowAt(1 + column * at.step, 1 + row * at.step);
        double sd = windowDeviation(image, at, window.offsetTopLeft);
        if (detector.cascade->classify(image, window, ratio, sd) > 0.0) accepted.push_back(window);
      }
  }
  return grouped(accepted);
}

// Random cascades of many shapes on random pictures: the compiled scan, on
// one thread or several (in the same order, however its blocks of windows
// are dealt out), in wide vector registers or baseline ones, and the
// scan through a private tree's classify(), accept exactly the windows that
// the file's own tree accepts through classify().
TEST(CompiledScan, AcceptsExactlyWhatClassifyAccepts) {
  std::mt19937 random(2024);
  int nonEmpty = 0;
  for (int trial = 0; trial < 16; ++trial) {
    synthetic::CascadeShape shape;
    shape.seed = 100 + trial;
    shape.windowWidth = 8 + static_cast<int>(random() % 20);
    shape.windowHeight = 8 + static_cast<int>(random() % 20);
    shape.stages = 1 + static_cast<int>(random() % 8);
    shape.weakClassifiers = shape.stages + static_cast<int>(random() % 60);
    shape.passRate = 0.2 + 0.5 * (random() % 100) / 100.0;
    shape.maxRectangles = 2 + static_cast<int>(random() % 3);
    shape.tiedThresholds = trial % 2 == 0;
    // Accept-all cascades stay on small pictures: grouping is quadratic.
    const bool acceptsAll = trial % 8 == 7;
    const int width = acceptsAll ? 48 : 40 + static_cast<int>(random() % 80);
    const int height = acceptsAll ? 40 : 40 + static_cast<int>(random() % 80);
    const auto raster = synthetic::photoLikeRaster(width, height, shape.seed);
    std::string text = synthetic::cascadeText(shape, raster, width, height);
    if (trial % 4 == 3) {
      // Cascade thresholds that make every stage result reject, or none.
      const std::string last = "<threshold> 0 </threshold>\n</Vistamorra>";
      const auto at = text.rfind(last);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, last.size(), acceptsAll ? "<threshold> -1 </threshold>\n</Vistamorra>"
                                               : "<threshold> 1.5 </threshold>\n</Vistamorra>");
    }
    fixtures::TempFile file(text);
    HaarDABDetector detector(file.path.c_str());
    ASSERT_TRUE(detector.hasCascade()) << detector.loadError();
    GreyImagerie image(width, height, raster.data());

    const Scan plain = treeScan(detector, image);
    const Scan privateTree = scan(detector, image, false, 1);
    const Scan oneThread = scan(detector, image, true, 1);
    const Scan twoThreads = scan(detector, image, true, 2);
    const Scan threeThreads = scan(detector, image, true, 3);
    const Scan baselineLanes = scan(detector, image, true, 1, false);
    EXPECT_EQ(boxes(privateTree.accepted), boxes(plain.accepted)) << "trial " << trial;
    EXPECT_EQ(boxes(oneThread.accepted), boxes(plain.accepted)) << "trial " << trial;
    EXPECT_EQ(boxes(baselineLanes.accepted), boxes(plain.accepted)) << "trial " << trial;
    EXPECT_EQ(boxes(twoThreads.accepted), boxes(plain.accepted)) << "trial " << trial;
    EXPECT_EQ(boxes(twoThreads.faces), boxes(plain.faces)) << "trial " << trial;
    EXPECT_EQ(boxes(threeThreads.accepted), boxes(plain.accepted)) << "trial " << trial;
    if (!plain.accepted.empty()) ++nonEmpty;
  }
  EXPECT_GE(nonEmpty, 8);  // the comparison must cover real acceptances
}

// Values a float cannot hold (or holds only roughly, below its normal
// range) in one weak classifier among ordinary ones: the scan must still
// accept exactly what classify() accepts, on every instruction set.
TEST(CompiledScan, ValuesBeyondSinglePrecisionStillMatchClassify) {
  struct Case {
    const char* what;
    double threshold, alpha, weight0;
  };
  // Thresholds near the feature's typical values, so that its vote varies.
  const Case cases[] = {
      {"vote beyond float", 0.0, 1e39, -1.0},
      {"threshold beyond float", 1.4e39, 0.7, 1e37},
      {"weight beyond float", 1.4e41, 0.7, 1e39},
      {"weight below float's normal range", 280.0, 0.7, 1e-42},
      {"tiny threshold", 1e-300, 0.7, -1.0},
  };
  const int width = 96, height = 80;
  const auto raster = synthetic::photoLikeRaster(width, height, 5);
  GreyImagerie image(width, height, raster.data());
  for (const Case& c : cases) {
    std::ostringstream unusual;
    unusual.precision(17);
    unusual << "<weakier> <feature> <rectangle> 3 3 14 8 " << c.weight0 << " </rectangle> <rectangle> 3 7 14 4 1 "
            << "</rectangle> </feature> <threshold> " << c.threshold << " </threshold> <alpha> " << c.alpha
            << " </alpha> <polarity> 1 </polarity> </weakier> ";
    const std::string body =
        fixtures::stage(fixtures::weak({"1 1 20 20 -1", "1 1 10 20 2"}, 0.0, 0.5, 1) + unusual.str() +
                            fixtures::weak({"5 1 10 20 -1", "5 1 5 20 2"}, 2.0, 0.4, 0),
                        -0.1) +
        fixtures::stage(unusual.str() + fixtures::weak({"1 5 20 10 -1", "1 5 20 5 2"}, -1.0, 0.6, 1), 0.0);
    fixtures::TempFile file(fixtures::cascadeFile(body));
    HaarDABDetector detector(file.path.c_str());
    ASSERT_TRUE(detector.hasCascade()) << c.what << ": " << detector.loadError();
    const Scan plain = treeScan(detector, image);
    EXPECT_EQ(boxes(scan(detector, image, true, 1).accepted), boxes(plain.accepted)) << c.what;
    EXPECT_EQ(boxes(scan(detector, image, true, 2).accepted), boxes(plain.accepted)) << c.what;
    EXPECT_EQ(boxes(scan(detector, image, true, 1, false).accepted), boxes(plain.accepted)) << c.what;
  }
}

}  // namespace
