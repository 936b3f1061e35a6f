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
#include <cmath>
#include <fstream>
#include <map>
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

bool pairsOneToOne(const std::vector<Box>& a, const std::vector<Box>& b, double minOverlap, std::string& why) {
  std::vector<int> partnerA, partnerB;
  return pairOneToOne(a, b, minOverlap, partnerA, why) && pairOneToOne(b, a, minOverlap, partnerB, why);
}

// Cut to the picture: a face that fills its picture keeps a box inside it.
std::vector<Box> haarShaped(const std::vector<Box>& neural, int pictureWidth, int pictureHeight) {
  std::vector<Box> boxes;
  for (const Box& n : neural) {
    const double side = 1.22 * n.width;
    const double centreX = n.x + n.width / 2.0, centreY = n.y + n.height / 2.0 - 0.04 * n.height;
    const int left = std::max(0, static_cast<int>(std::lround(centreX - side / 2)));
    const int top = std::max(0, static_cast<int>(std::lround(centreY - side / 2)));
    const int right = std::min(pictureWidth, static_cast<int>(std::lround(centreX + side / 2)));
    const int bottom = std::min(pictureHeight, static_cast<int>(std::lround(centreY + side / 2)));
    boxes.push_back({left, top, right - left, bottom - top});
  }
  return boxes;
}

// The agreed boxes and which detectors agreed, or empty with why not.
struct Agreement {
  std::vector<Box> boxes;
  std::string by;
};

bool agree(const std::vector<Box>& openCv, const std::vector<Box>& hog, const std::vector<Box>* neural,
           const cv::Size& picture, double minOverlap, Agreement& agreement, std::string& why) {
  if (openCv.empty() && hog.empty() && (!neural || neural->empty())) {
    why = "no face from any";
    return false;
  }
  std::string reason;
  if (!openCv.empty() && pairsOneToOne(openCv, hog, minOverlap, reason)) {
    agreement = {openCv, "alt2+hog"};
    return true;
  }
  why = "alt2 and hog: " + (openCv.empty() ? std::string("no face from alt2") : reason);
  if (!neural || neural->empty()) return false;
  if (!hog.empty() && pairsOneToOne(*neural, hog, minOverlap, reason)) {
    agreement = {haarShaped(*neural, picture.width, picture.height), "neural+hog"};
    return true;
  }
  if (!openCv.empty() && pairsOneToOne(*neural, openCv, minOverlap, reason)) {
    agreement = {openCv, "neural+alt2"};
    return true;
  }
  why += "; the neural boxes pair with neither";
  return false;
}

// With --every-box: every box any detector found (the neural ones shaped as
// the agreed neural boxes are) overlaps one agreed box by at least `minOverlap`,
// so a kept picture holds no face that only one detector saw beside the agreed
// ones; a training list must not teach such a face as a face-free window.
bool everyBoxAgreed(const std::vector<std::vector<Box>>& found, const std::vector<Box>& agreed, double minOverlap,
                    std::string& why) {
  for (const std::vector<Box>& boxes : found) {
    for (const Box& box : boxes) {
      double best = 0;
      for (const Box& a : agreed) best = std::max(best, training::intersectionOverUnion(box, a));
      if (best < minOverlap) {
        why = "a detector's box " + std::to_string(box.x) + " " + std::to_string(box.y) + " " +
              std::to_string(box.width) + " " + std::to_string(box.height) + " is no agreed face";
        return false;
      }
    }
  }
  return true;
}

const char* const kHelp =
    "usage: vistamorra-reference-label OPENCV_ALT2.xml --pictures LIST... [--root DIR] [--min-overlap R]\n"
    "                                  [--neural FACE_LIST] [--every-box R]\n"
    "\n"
    "Labels photos of people with face boxes where two independent reference\n"
    "detectors (OpenCV's alt2 cascade and dlib's HOG detector) agree box for box;\n"
    "any lone or doubly claimed box drops the picture, and so does a picture\n"
    "where neither finds anything. With --neural, a picture they disagree on\n"
    "is kept when the neural detector's boxes pair the same way with dlib's or\n"
    "with OpenCV's. Prints a face list on standard output and a comment line\n"
    "per dropped picture. The cascade and the lists must be regular files of\n"
    "at most 64 MB.\n"
    "\n"
    "  --pictures LIST     pictures, one path a line (may repeat)\n"
    "  --root DIR          folder the lists' paths are relative to\n"
    "  --min-overlap R     overlap two boxes need to pair (default 0.5)\n"
    "  --neural LIST       face list of a neural detector (tools/neural-label.cjs)\n"
    "                      naming every listed picture\n"
    "  --every-box R       keep a picture only when every box of every detector\n"
    "                      (alt2, HOG and, with --neural, the neural one) overlaps\n"
    "                      an agreed box by at least R (for training lists: no\n"
    "                      face one detector alone saw is left unlabelled)\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 when the list was written, 1 on bad input, 2 on a usage\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"pictures", "root", "min-overlap", "neural", "every-box"});
  if (!unknown.empty() || args.operands().size() != 1 || args.all("pictures").empty()) {
    std::fprintf(stderr, "usage: %s OPENCV_ALT2.xml --pictures LIST... [--root DIR] [--min-overlap 0.5]\n", argv[0]);
    return 2;
  }
  {
    std::string problem = training::inputProblem(
        args, {{"pictures", training::kMaxListFileBytes}, {"neural", training::kMaxListFileBytes}});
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
  std::map<std::string, std::vector<Box>> neuralBoxes;
  if (args.has("neural")) {
    std::vector<training::LabelledPicture> neural;
    if (!training::readFaceList(args.get("neural"), root, neural, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
    for (const training::LabelledPicture& p : neural) neuralBoxes[p.path] = p.faces;
    for (const training::LabelledPicture& p : pictures) {
      if (neuralBoxes.count(p.path) == 0) {
        std::fprintf(stderr, "%s: %s: no line for %s\n", argv[0], args.get("neural").c_str(), p.path.c_str());
        return 1;
      }
    }
  }
  cv::CascadeClassifier classifier;
  if (!classifier.load(args.operands()[0])) {
    std::fprintf(stderr, "%s: %s: cannot load the OpenCV cascade\n", argv[0], args.operands()[0].c_str());
    return 1;
  }
  dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
  const double minOverlap = args.number("min-overlap", 0.5);
  const bool everyBox = args.has("every-box");
  const double everyBoxOverlap = args.number("every-box", 0.3);
  if (everyBox && !(everyBoxOverlap > 0 && everyBoxOverlap <= 1)) {
    std::fprintf(stderr, "%s: --every-box must lie in (0, 1]\n", argv[0]);
    return 2;
  }

  std::printf("# faces on which two of OpenCV alt2, dlib HOG%s agree (overlap >= %.2f)\n",
              neuralBoxes.empty() ? "" : " and the neural detector", minOverlap);
  int kept = 0, faces = 0;
  std::map<std::string, int> keptBy;
  for (const training::LabelledPicture& p : pictures) {
    const cv::Mat grey = cv::imread(p.path, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], p.path.c_str());
      return 1;
    }
    const std::vector<Box> a = openCvFaces(classifier, grey);
    const std::vector<Box> b = dlibFaces(hog, grey);
    const auto neural = neuralBoxes.find(p.path);
    const std::string name = training::listedPath(p.path, root);
    Agreement agreement;
    std::string reason;
    bool agreed = agree(a, b, neural == neuralBoxes.end() ? nullptr : &neural->second, grey.size(), minOverlap,
                        agreement, reason);
    if (agreed && everyBox) {
      std::vector<std::vector<Box>> found = {a, b};
      if (neural != neuralBoxes.end()) found.push_back(haarShaped(neural->second, grey.cols, grey.rows));
      agreed = everyBoxAgreed(found, agreement.boxes, everyBoxOverlap, reason);
      if (!agreed) reason = "agreed by " + agreement.by + ", but " + reason;
    }
    if (!agreed) {
      std::printf("# dropped %s: %s (%zu alt2, %zu hog%s)\n", name.c_str(), reason.c_str(), a.size(), b.size(),
                  neural == neuralBoxes.end() ? "" : (", " + std::to_string(neural->second.size()) + " neural").c_str());
      continue;
    }
    std::ostringstream line;
    line << name << ' ' << agreement.boxes.size();
    for (const Box& f : agreement.boxes) line << ' ' << f.x << ' ' << f.y << ' ' << f.width << ' ' << f.height;
    if (!neuralBoxes.empty()) std::printf("# %s: %s\n", name.c_str(), agreement.by.c_str());
    std::printf("%s\n", line.str().c_str());
    ++kept;
    ++keptBy[agreement.by];
    faces += static_cast<int>(agreement.boxes.size());
  }
  for (const auto& [by, count] : keptBy) std::fprintf(stderr, "%s: %d pictures kept by %s\n", argv[0], count, by.c_str());
  std::fprintf(stderr, "%s: %d of %zu pictures kept, %d faces\n", argv[0], kept, pictures.size(), faces);
  return 0;
}
