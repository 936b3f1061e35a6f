// The second yardstick: dlib's HOG frontal face detector over the same
// pictures, judged by the same matching as vistamorra-eval. Pictures under
// 1000 pixels on their longer side are doubled first, as the reference
// labelling does (the model looks for faces of 80 pixels and more). Built
// only where OpenCV and dlib are installed; nothing in the program uses them.
//
// vistamorra-dlib-compare --faces LIST... [--negatives LIST...] [--root DIR]

#include <cstdio>

#include "DlibFaces.h"
#include "ReferenceCompare.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

const char* const kHelp =
    "usage: vistamorra-dlib-compare --faces LIST... [--negatives LIST...] [--root DIR]\n"
    "\n"
    "The second yardstick: dlib's HOG frontal face detector over the same\n"
    "pictures (doubled first when under 1000 pixels), judged by the same\n"
    "matching as vistamorra-eval. The lists must be regular files of at most\n"
    "64 MB.\n"
    "\n"
    "  --faces LIST        face list (may repeat)\n"
    "  --negatives LIST    face-free pictures (may repeat)\n"
    "  --root DIR          folder the lists' picture paths are relative to\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 when every picture was searched, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  if (!args.unknown({"faces", "negatives", "root"}).empty() || !args.operands().empty() || !args.has("faces")) {
    std::fprintf(stderr, "usage: %s --faces LIST... [--negatives LIST...] [--root DIR]\n", argv[0]);
    return 2;
  }
  std::string problem = training::inputProblem(
      args, {{"faces", training::kMaxListFileBytes}, {"negatives", training::kMaxListFileBytes}});
  std::vector<training::LabelledPicture> pictures;
  if (problem.empty()) training::readListedPictures(args, pictures, problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    return 1;
  }
  dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
  std::printf("dlib HOG frontal face detector (pictures under 1000 pixels doubled)\n");
  return tools::compareOver(pictures, argv[0], [&](const cv::Mat& grey) { return tools::dlibFaces(hog, grey); });
}
