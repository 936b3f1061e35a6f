/*
 * Makes repeatable test pictures and cascade files from a seed. A cascade starts as a draft text
 * with random features and zero stage thresholds, which the detector loads from a temporary file.
 * Calibration then walks the loaded stages in order, carrying on only the windows that passed the
 * stages before, and changes the thresholds in place; the result is saved as the final text. A
 * random draw advances the generator it is handed, so adding or moving one changes what is drawn
 * after it for the same seed.
 */
#include "SyntheticData.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "Classifiable.h"
#include "Detector.h"
#include "Imagerie.h"

namespace synthetic {

std::vector<unsigned char> photoLikeRaster(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Blob { double x, y, radius, level; };
  std::vector<Blob> blobs(40);
  for (Blob& b : blobs)
    b = {unit(random) * width, unit(random) * height, 10 + unit(random) * width / 6.0,
         unit(random) * 160 - 80};
  std::vector<unsigned char> raster(static_cast<size_t>(width + 1) * (height + 1), 0);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 1; y <= height; ++y)
    for (int x = 1; x <= width; ++x) {
      // Gradient and wave together run from about 20 to 200, and overlapping blobs each add up to
      // 80 either way, so the sum can leave the byte range; casting such a double without the
      // clamp would be undefined.
      double v = 60 + 100.0 * x / width + 40.0 * std::sin(y * 0.02);
      for (const Blob& b : blobs) {
        const double dx = x - b.x, dy = y - b.y;
        if (dx * dx + dy * dy < b.radius * b.radius) v += b.level;
      }
      v += noise(random);
      raster[static_cast<size_t>(y) * (width + 1) + x] =
          static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
    }
  return raster;
}

namespace {

std::string randomFeature(std::mt19937& random, const CascadeShape& shape) {
  std::uniform_int_distribution<int> count(2, std::max(2, shape.maxRectangles));
  std::ostringstream text;
  const int n = count(random);
  for (int i = 0; i < n; ++i) {
    // The size is drawn first so that the position can be limited to keep the rectangle inside the
    // window: a width of 20 in a window of 20 leaves only x = 1.
    std::uniform_int_distribution<int> w(1, shape.windowWidth), h(1, shape.windowHeight);
    const int width = w(random), height = h(random);
    std::uniform_int_distribution<int> x(1, shape.windowWidth - width + 1), y(1, shape.windowHeight - height + 1);
    const double weight = i == 0 ? -1.0 : 1.0;
    text << "<rectangle> " << x(random) << " " << y(random) << " " << width << " " << height << " "
         << weight << " </rectangle>\n";
  }
  return text.str();
}

std::vector<int> weakCountsPerStage(const CascadeShape& shape) {
  // Grows linearly from stage to stage, like a trained cascade.
  std::vector<int> counts(shape.stages);
  // For 20 stages and 2000 classifiers the total is 210: the first stage gets 2000 * 1 / 210 = 9
  // and the last 190. Rounding down assigns 1990 in all, and the last stage takes the missing 10.
  const double total = shape.stages * (shape.stages + 1) / 2.0;
  int assigned = 0;
  for (int s = 0; s < shape.stages; ++s) {
    counts[s] = std::max(1, static_cast<int>(shape.weakClassifiers * (s + 1) / total));
    assigned += counts[s];
  }
  counts.back() += std::max(0, shape.weakClassifiers - assigned);
  return counts;
}

std::string header(const CascadeShape& shape) {
  std::ostringstream text;
  text << "<Vistamorra>\n<name> Synthetic </name> <kind> Cascade </kind>\n<width> " << shape.windowWidth
       << " </width> <height> " << shape.windowHeight << " </height>\n";
  return text.str();
}

// Weak thresholds are drawn near typical feature values so votes vary.
std::string randomStages(std::mt19937& random, const CascadeShape& shape) {
  std::normal_distribution<double> threshold(0.0, 150.0);
  std::uniform_real_distribution<double> alpha(0.1, 1.0);
  std::bernoulli_distribution polarity(0.5);
  std::ostringstream text;
  for (int count : weakCountsPerStage(shape)) {
    text << "<strongier>\n";
    for (int i = 0; i < count; ++i)
      text << "<weakier> <feature>\n" << randomFeature(random, shape) << "</feature> <threshold> "
           << threshold(random) << " </threshold> <alpha> " << alpha(random) << " </alpha> <polarity> "
           << polarity(random) << " </polarity> </weakier>\n";
    text << "<threshold> 0 </threshold> </strongier>\n";
  }
  return text.str();
}

struct Window {
  MOLBRIC::Rectangle rectangle;
  double sd;
};

// Windows at scale 1 on a grid, with their deviation as the detector takes it.
std::vector<Window> sampleWindows(MOLBRIC::GreyImagerie& image, int w, int h) {
  std::vector<Window> windows;
  const int stride = image.width + 1;
  for (int x = 1; x <= image.width - w; x += 3)
    for (int y = 1; y <= image.height - h; y += 3) {
      MOLBRIC::Rectangle r(x, y, w, h);
      // Offsets count from 0 while x and y count from 1. In an image 100 wide, a 20 x 20 window at
      // (4, 4) has its top-left corner at 3 * 101 + 3 = 306 and its bottom-right at 23 * 101 + 23
      // = 2346.
      r.offsetTopLeft = (y - 1) * stride + (x - 1);
      r.offsetTopRight = r.offsetTopLeft + w;
      r.offsetBottomLeft = (y - 1 + h) * stride + (x - 1);
      r.offsetBottomRight = r.offsetBottomLeft + w;
      const uint64_t* I = image.integral;
      const uint64_t* Q = image.squareIntegral;
      const double area = w * h;
      // The unsigned sum may wrap below zero midway; adding the last corner brings it back before
      // the cast.
      const double s1 = static_cast<double>(I[r.offsetBottomRight] - I[r.offsetTopRight] - I[r.offsetBottomLeft] + I[r.offsetTopLeft]);
      const double s2 = static_cast<double>(Q[r.offsetBottomRight] - Q[r.offsetTopRight] - Q[r.offsetBottomLeft] + Q[r.offsetTopLeft]);
      const double mean = s1 / area, variance = s2 / area - mean * mean;
      // A flat window has variance zero, or slightly less by rounding, and gets a deviation of 1
      // instead.
      windows.push_back({r, variance > 0 ? std::sqrt(variance) : 1.0});
    }
  return windows;
}

double stageSum(MOLBRIC::HaarStrongier& stage, MOLBRIC::GreyImagerie& image, Window& window) {
  double ratio = 1.0;
  double sum = 0.0;
  for (int i = 0; i < stage.count; ++i) sum = stage.weakiers[i]->classify(image, window.rectangle, ratio, window.sd) + sum;
  return sum;
}

// A value, or the double just below or just above it.
double withinOneUlp(double value, std::mt19937& random) {
  // The cast comes before the subtraction so that 0 gives -1 rather than wrapping. Side 0 needs
  // its own case below, as 0 * infinity is NaN.
  const int side = static_cast<int>(random() % 3) - 1;
  return side == 0 ? value : std::nextafter(value, side * std::numeric_limits<double>::infinity());
}

// Needs at least one window in reaching, and has to run before the stage sums are taken, since new
// weak thresholds change the votes.
void tieThresholds(MOLBRIC::HaarStrongier& stage, MOLBRIC::GreyImagerie& image, std::vector<Window>& reaching,
                   std::mt19937& random) {
  for (int i = 0; i < stage.count; ++i) {
    Window& window = reaching[random() % reaching.size()];
    double ratio = 1.0;
    const double value = stage.weakiers[i]->feature->compute(image, window.rectangle, ratio, window.sd);
    stage.weakiers[i]->threshold = withinOneUlp(value, random);
  }
}

void calibrate(MOLBRIC::HaarDABDetector& detector, MOLBRIC::GreyImagerie& image, const CascadeShape& shape) {
  const double passRate = shape.passRate;
  std::mt19937 random(shape.seed);
  double scale = 1.0;
  int stride = image.width + 1;
  for (MOLBRIC::Rectangle* r : detector.rectangles) r->rescale(scale, stride);
  std::vector<Window> reaching = sampleWindows(image, detector.windowWidth, detector.windowHeight);
  // Once no window is left, the remaining stages keep their draft thresholds.
  for (int s = 0; s < detector.cascade->count && !reaching.empty(); ++s) {
    MOLBRIC::HaarStrongier& stage = *detector.cascade->strongiers[s];
    if (shape.tiedThresholds) tieThresholds(stage, image, reaching, random);
    std::vector<double> sums;
    for (Window& w : reaching) sums.push_back(stageSum(stage, image, w));
    // Reordering works on a copy, because sums[i] must keep matching reaching[i] below.
    std::vector<double> sorted = sums;
    // With passRate 0.5 and 101 distinct sums, cut is 50: the 51st smallest sum becomes the
    // threshold and, when it is not nudged, 51 windows pass. A passRate outside 0 to 1 would put
    // cut out of range.
    const size_t cut = static_cast<size_t>((1.0 - passRate) * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + cut, sorted.end());
    stage.threshold = shape.tiedThresholds ? withinOneUlp(sorted[cut], random) : sorted[cut];
    std::vector<Window> passing;
    for (size_t i = 0; i < reaching.size(); ++i)
      if (sums[i] >= stage.threshold) passing.push_back(reaching[i]);
    reaching.swap(passing);
  }
}

}  // namespace

std::string cascadeText(const CascadeShape& shape, const std::vector<unsigned char>& calibration,
                        int calibrationWidth, int calibrationHeight) {
  std::mt19937 random(shape.seed);
  const std::string head = header(shape);
  const std::string draft = head + randomStages(random, shape) + "<threshold> 0 </threshold>\n</Vistamorra>\n";

  const std::string path = "/tmp/vistamorra-synthetic-" + std::to_string(shape.seed) + "-" +
                           std::to_string(reinterpret_cast<uintptr_t>(&draft)) + ".xml";
  // The unnamed stream closes at the end of this statement, so the draft is written out before the
  // detector opens it.
  std::ofstream(path) << draft;
  MOLBRIC::HaarDABDetector detector(path.c_str());
  std::remove(path.c_str());
  if (!detector.hasCascade()) return draft;

  MOLBRIC::GreyImagerie image(calibrationWidth, calibrationHeight, calibration.data());
  calibrate(detector, image, shape);
  std::ostringstream body;
  // 17 significant digits bring a double back exactly; fewer could merge thresholds that differ by
  // one ulp.
  body.precision(17);
  detector.cascade->save(body, 0);
  return head + body.str() + "</Vistamorra>\n";
}

}  // namespace synthetic
