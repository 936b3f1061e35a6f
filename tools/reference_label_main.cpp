// Labels photos of people with face boxes where two independent reference
// detectors agree: OpenCV's haarcascade_frontalface_alt2 (boosted Haar
// features) and dlib's HOG frontal face detector (gradient histograms and a
// linear classifier). A picture is kept only when every box of each
// detector pairs with exactly one box of the other at an overlap of at least
// --min-overlap; any lone or doubly claimed box drops the whole picture, so
// a kept picture has no face that only one of them saw. Pictures where
// neither finds anything are dropped too (a photo of people is not proof of
// a face-free picture). Built only where both OpenCV and dlib are installed;
// the program never uses either.
//
// vistamorra-reference-label OPENCV_ALT2.xml --pictures LIST... [--root DIR] [--min-overlap 0.5]
//
// Prints a face list (picture path as listed, face count, x y w h per face,
// the OpenCV box) on standard output and one comment line per dropped
// picture with the reason.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <sstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Evaluation.h"
#include "DlibFaces.h"

namespace {

using training::Box;
using tools::dlibFaces;

std::vector<Box> openCvFaces(cv::CascadeClassifier& classifier, const cv::Mat& grey) {
  cv::Mat equalised;
  cv::equalizeHist(grey, equalised);
  std::vector<cv::Rect> found;
  classifier.detectMultiScale(equalised, found, 1.1, 3, 0, cv::Size(20, 20));
  std::vector<Box> boxes;
  for (const cv::Rect& r : found) boxes.push_back({r.x, r.y, r.width, r.height});
  return boxes;
}

// Index of the one partner of each box in `mine` among `theirs`, or why the
// pairing fails.
bool pairOneToOne(const std::vector<Box>& mine, const std::vector<Box>& theirs, double minOverlap,
                  std::vector<int>& partner, std::string& why) {
  partner.assign(mine.size(), -1);
  std::vector<int> claims(theirs.size(), 0);
  for (size_t i = 0; i < mine.size(); ++i) {
    for (size_t j = 0; j < theirs.size(); ++j) {
      if (training::intersectionOverUnion(mine[i], theirs[j]) < minOverlap) continue;
      if (partner[i] >= 0) {
        why = "a box overlaps two of the other detector's";
        return false;
      }
      partner[i] = static_cast<int>(j);
      ++claims[j];
    }
    if (partner[i] < 0) {
      why = "a box has no partner";
      return false;
    }
  }
  for (int c : claims) {
    if (c != 1) {
      why = c == 0 ? "a box has no partner" : "two boxes claim one of the other detector's";
      return false;
    }
  }
  return true;
}

std::string listedPath(const std::string& resolved, const std::string& root) {
  if (!root.empty() && resolved.compare(0, root.size() + 1, root + "/") == 0) return resolved.substr(root.size() + 1);
  return resolved;
}

}  // namespace

namespace {

const char* const kHelp =
    "usage: vistamorra-reference-label OPENCV_ALT2.xml --pictures LIST... [--root DIR] [--min-overlap R]\n"
    "\n"
    "Labels photos of people with face boxes where two independent reference\n"
    "detectors (OpenCV's alt2 cascade and dlib's HOG detector) agree box for box;\n"
    "any lone or doubly claimed box drops the picture, and so does a picture\n"
    "where neither finds anything. Prints a face list on standard output and a\n"
    "comment line per dropped picture. The cascade and the lists must be\n"
    "regular files of at most 64 MB.\n"
    "\n"
    "  --pictures LIST     pictures, one path a line (may repeat)\n"
    "  --root DIR          folder the lists' paths are relative to\n"
    "  --min-overlap R     overlap two boxes need to pair (default 0.5)\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 when the list was written, 1 on bad input, 2 on a usage\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"pictures", "root", "min-overlap"});
  if (!unknown.empty() || args.operands().size() != 1 || args.all("pictures").empty()) {
    std::fprintf(stderr, "usage: %s OPENCV_ALT2.xml --pictures LIST... [--root DIR] [--min-overlap 0.5]\n", argv[0]);
    return 2;
  }
  {
    std::string problem = training::inputProblem(args, {{"pictures", training::kMaxListFileBytes}});
    if (problem.empty()) problem = training::inputFileProblem(args.operands()[0], training::kMaxCascadeFileBytes);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  const std::string root = args.get("root");
  std::vector<training::LabelledPicture> pictures;
  std::string why;
  for (const std::string& list : args.all("pictures")) {
    if (!training::readPictureList(list, root, pictures, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
  }
  cv::CascadeClassifier classifier;
  if (!classifier.load(args.operands()[0])) {
    std::fprintf(stderr, "%s: %s: cannot load the OpenCV cascade\n", argv[0], args.operands()[0].c_str());
    return 1;
  }
  dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
  const double minOverlap = args.number("min-overlap", 0.5);

  std::printf("# faces on which OpenCV alt2 and dlib HOG agree (overlap >= %.2f); box: OpenCV's\n", minOverlap);
  int kept = 0, faces = 0;
  for (const training::LabelledPicture& p : pictures) {
    const cv::Mat grey = cv::imread(p.path, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], p.path.c_str());
      return 1;
    }
    const std::vector<Box> a = openCvFaces(classifier, grey);
    const std::vector<Box> b = dlibFaces(hog, grey);
    const std::string name = listedPath(p.path, root);
    std::vector<int> partnerA, partnerB;
    std::string reason;
    if (a.empty() && b.empty()) {
      reason = "no face from either";
    } else if (!pairOneToOne(a, b, minOverlap, partnerA, reason) ||
               !pairOneToOne(b, a, minOverlap, partnerB, reason)) {
      reason += " (" + std::to_string(a.size()) + " OpenCV, " + std::to_string(b.size()) + " dlib)";
    }
    if (!reason.empty()) {
      std::printf("# dropped %s: %s\n", name.c_str(), reason.c_str());
      continue;
    }
    std::ostringstream line;
    line << name << ' ' << a.size();
    for (const Box& f : a) line << ' ' << f.x << ' ' << f.y << ' ' << f.width << ' ' << f.height;
    std::printf("%s\n", line.str().c_str());
    ++kept;
    faces += static_cast<int>(a.size());
  }
  std::fprintf(stderr, "%s: %d of %zu pictures kept, %d faces\n", argv[0], kept, pictures.size(), faces);
  return 0;
}
