// The yardstick: OpenCV's own cascade detector run over the same pictures and
// judged by the same matching as vistamorra-eval. Built only where OpenCV is
// installed; nothing in the program uses OpenCV.
//
// vistamorra-opencv-compare OPENCV_CASCADE.xml --faces LIST... [--negatives LIST...]
//                           [--root DIR] [--neighbours N] [--scale 1.2]
//                           [--no-equalise]
//
// The grey picture is histogram-equalised first, as OpenCV's examples do,
// unless --no-equalise.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Evaluation.h"
#include "ReferenceCompare.h"

namespace {

const char* const kHelp =
    "usage: vistamorra-opencv-compare OPENCV_CASCADE.xml --faces LIST... [--negatives LIST...] [options]\n"
    "\n"
    "The yardstick: OpenCV's own cascade detector over the same pictures,\n"
    "judged by the same matching as vistamorra-eval. The cascade and the lists\n"
    "must be regular files of at most 64 MB.\n"
    "\n"
    "  --faces LIST        face list (may repeat)\n"
    "  --negatives LIST    face-free pictures (may repeat)\n"
    "  --root DIR          folder the lists' picture paths are relative to\n"
    "  --neighbours N      OpenCV's minNeighbors (default 3)\n"
    "  --scale F           OpenCV's scaleFactor between window sizes (default 1.2)\n"
    "  --no-equalise       do not equalise the grey picture's histogram first\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 when every picture was searched, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {"no-equalise"});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"faces", "negatives", "root", "neighbours", "scale", "no-equalise"});
  if (!unknown.empty() || args.operands().size() != 1) {
    std::fprintf(stderr, "usage: %s OPENCV_CASCADE --faces LIST... [--negatives LIST...] [--root DIR] [--neighbours N] "
                 "[--scale F] [--no-equalise]\n",
                 argv[0]);
    return 2;
  }
  {
    std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}, {"negatives", training::kMaxListFileBytes}});
    if (problem.empty()) problem = training::inputFileProblem(args.operands()[0], training::kMaxCascadeFileBytes);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  std::vector<training::LabelledPicture> pictures;
  std::string why;
  bool ok = training::readListedPictures(args, pictures, why);
  cv::CascadeClassifier classifier;
  if (!ok || !classifier.load(args.operands()[0])) {
    std::fprintf(stderr, "%s: %s\n", argv[0], ok ? "cannot load the OpenCV cascade" : why.c_str());
    return 1;
  }
  const int neighbours = static_cast<int>(args.number("neighbours", 3));
  const double scale = args.number("scale", 1.2);
  if (!(scale > 1.0 && scale <= 4.0)) {
    std::fprintf(stderr, "%s: --scale must lie above 1 and at most 4\n", argv[0]);
    return 2;
  }
  const bool equalise = !args.has("no-equalise");
  std::printf("%s (OpenCV, scale step %g, %d neighbours)\n", args.operands()[0].c_str(), scale, neighbours);
  return tools::compareOver(pictures, argv[0], [&](const cv::Mat& grey) {
    cv::Mat input = grey;
    if (equalise) cv::equalizeHist(grey, input);
    std::vector<cv::Rect> found;
    classifier.detectMultiScale(input, found, scale, neighbours, 0, cv::Size(20, 20));
    std::vector<training::Box> boxes;
    for (const cv::Rect& r : found) boxes.push_back({r.x, r.y, r.width, r.height});
    return boxes;
  });
}
