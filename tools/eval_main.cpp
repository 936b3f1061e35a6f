// Runs a cascade file through the finder's road (picture file, grey image,
// detector) over pictures with face boxes, and prints faces, found, missed,
// false detections and milliseconds per picture and in total.
//
// vistamorra-eval CASCADE --faces LIST... [--negatives LIST...] [--root DIR]
//                 [--draw DIR] [--inner-sd]
//
// --inner-sd also measures how many weak decisions and window decisions
// change when the deviation is taken over the window less one (scaled) pixel
// on each side, as OpenCV does, instead of over the whole window.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Arguments.h"
#include "Dataset.h"
#include "Detector.h"
#include "Evaluation.h"
#include "Finder.h"
#include "Picture.h"

namespace {

using training::Box;
using training::LabelledPicture;
using training::Tally;

struct InnerSdStudy {
  long long weakDecisions = 0;
  long long weakChanged = 0;
  long long windows = 0;
  long long windowsChanged = 0;
  long long acceptedFull = 0;
  long long acceptedInner = 0;
};

double deviation(const MOLBRIC::GreyImagerie& image, int x, int y, int w, int h) {
  const int stride = image.width + 1;
  const int tl = (y - 1) * stride + (x - 1), tr = tl + w, bl = (y - 1 + h) * stride + (x - 1), br = bl + w;
  const double area = static_cast<double>(w * h);
  const double s1 = static_cast<double>(image.integral[br] - image.integral[tr] - image.integral[bl] + image.integral[tl]);
  const double s2 = static_cast<double>(image.squareIntegral[br] - image.squareIntegral[tr] -
                                        image.squareIntegral[bl] + image.squareIntegral[tl]);
  const double mean = s1 / area;
  const double variance = s2 / area - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 1.0;
}

// Follows the detector's scan and asks every stage with both deviations,
// as long as the whole-window deviation keeps the window alive.
void studyInnerDeviation(MOLBRIC::HaarDABDetector& detector, MOLBRIC::GreyImagerie& image,
                         InnerSdStudy& study) {
  const int W = image.getWidth(), H = image.getHeight();
  const double maxScale = std::min(W / detector.windowWidth, H / detector.windowHeight);
  int stride = W + 1;
  MOLBRIC::HaarCascadier& cascade = *detector.cascade;
  for (double s = 1.0; s <= maxScale; s *= 1.2) {
    for (MOLBRIC::Rectangle* r : detector.rectangles) r->rescale(s, stride);
    const int w = static_cast<int>(detector.windowWidth * s + 0.5);
    const int h = static_cast<int>(detector.windowHeight * s + 0.5);
    double ratio = static_cast<double>(w) / detector.windowWidth;
    const int step = static_cast<int>(s * 1.2 + 0.5);
    const int border = static_cast<int>(s + 0.5);
    for (int x = 1; x <= W - w; x += step) {
      for (int y = 1; y <= H - h; y += step) {
        MOLBRIC::Rectangle window(x, y, w, h);
        window.offsetTopLeft = (y - 1) * stride + (x - 1);
        double sdFull = deviation(image, x, y, w, h);
        double sdInner = deviation(image, x + border, y + border, w - 2 * border, h - 2 * border);
        ++study.windows;
        const bool full = cascade.classify(image, window, ratio, sdFull) > 0;
        const bool inner = cascade.classify(image, window, ratio, sdInner) > 0;
        study.acceptedFull += full;
        study.acceptedInner += inner;
        study.windowsChanged += full != inner;
        for (int k = 0; k < cascade.count; ++k) {
          MOLBRIC::HaarStrongier& stage = *cascade.strongiers[k];
          for (int i = 0; i < stage.count; ++i) {
            ++study.weakDecisions;
            study.weakChanged += stage.weakiers[i]->classify(image, window, ratio, sdFull) !=
                                 stage.weakiers[i]->classify(image, window, ratio, sdInner);
          }
          if (stage.classify(image, window, ratio, sdFull) < cascade.threshold) break;
        }
      }
    }
  }
}

void drawTruth(Picture& picture, const std::vector<Box>& faces) {
  // Face boxes in white beside the detector's black frames; only for
  // pictures of 24 or 32 bits, which every decoded photo here is.
  const int B = picture.bitsPerPixel() / 8;
  if (B < 3) return;
  std::vector<unsigned char> rows(static_cast<size_t>(picture.bitmapBitsSize()));
  picture.getBitmapBits(static_cast<long>(rows.size()), rows.data());
  const long R = picture.bytesPerRow();
  auto white = [&](int c, int r) {
    if (c < 0 || r < 0 || c >= picture.width() || r >= picture.height()) return;
    for (int k = 0; k < B; ++k) rows[r * R + c * B + k] = 255;
  };
  for (const Box& f : faces) {
    for (int c = f.x; c <= f.x + f.width; ++c) {
      white(c, f.y);
      white(c, f.y + f.height);
    }
    for (int r = f.y; r <= f.y + f.height; ++r) {
      white(f.x, r);
      white(f.x + f.width, r);
    }
  }
  picture.setBitmapBits(static_cast<long>(rows.size()), rows.data());
}

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {"inner-sd"});
  const std::string unknown = args.unknown({"faces", "negatives", "root", "draw", "inner-sd"});
  if (!unknown.empty() || args.operands().size() != 1) {
    std::fprintf(stderr,
                 "usage: %s CASCADE --faces LIST... [--negatives LIST...] [--root DIR] [--draw DIR] "
                 "[--inner-sd]\n",
                 argv[0]);
    return 2;
  }
  std::vector<LabelledPicture> pictures;
  std::string why;
  bool ok = training::readListedPictures(args, pictures, why);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  HaarDABFinder finder(args.operands()[0].c_str());
  if (!finder.canRun()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], finder.loadError().c_str());
    return 1;
  }
  MOLBRIC::HaarDABDetector& detector = *finder.detector;
  const std::string drawFolder = args.get("draw");
  if (!drawFolder.empty()) std::filesystem::create_directories(drawFolder);

  std::printf("%s (%s)\n%-40s %6s %6s %6s %6s %8s\n", args.operands()[0].c_str(), detector.name(),
              "picture", "faces", "found", "missed", "false", "ms");
  Tally total;
  long long totalMs = 0;
  InnerSdStudy study;
  for (const LabelledPicture& labelled : pictures) {
    Picture picture;
    if (picture.load(labelled.path) < 0) {
      std::fprintf(stderr, "%s: %s\n", labelled.path.c_str(), picture.errorString().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Face> faces;
    finder.detect(picture, faces);  // a picture it cannot search counts as one without detections
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (args.has("inner-sd")) {
      std::unique_ptr<MOLBRIC::GreyImagerie> grey(makeGreyImagerie(picture));
      if (grey) studyInnerDeviation(detector, *grey, study);
    }
    const Tally tally = training::matchDetections(labelled.faces, training::toPictureBoxes(faces));
    total += tally;
    totalMs += ms;
    const std::string name = std::filesystem::path(labelled.path).filename().string();
    std::printf("%-40s %6d %6d %6d %6d %8lld\n", name.c_str(), tally.faces, tally.found, tally.missed,
                tally.falseDetections, ms);
    if (!drawFolder.empty()) {
      drawTruth(picture, labelled.faces);
      drawDetections(picture, faces);
      picture.save(drawFolder + "/" + std::filesystem::path(name).replace_extension(".png").string());
    }
  }
  std::printf("%-40s %6d %6d %6d %6d %8lld\n", "total", total.faces, total.found, total.missed,
              total.falseDetections, totalMs);
  if (args.has("inner-sd")) {
    std::printf("inner deviation: %lld of %lld weak decisions changed (%.3f %%); %lld of %lld windows "
                "changed (%.5f %%); accepted windows %lld with the whole window, %lld with the inner one\n",
                study.weakChanged, study.weakDecisions, 100.0 * study.weakChanged / std::max(1LL, study.weakDecisions),
                study.windowsChanged, study.windows, 100.0 * study.windowsChanged / std::max(1LL, study.windows),
                study.acceptedFull, study.acceptedInner);
  }
  return 0;
}
