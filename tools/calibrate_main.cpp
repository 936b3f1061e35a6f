// Calibrates a cascade for our scan and grouping, which keep every lone
// accepted window as a face: shifts every stage threshold by each of the
// given offsets, runs the detector over the training pictures (faces and
// face-free) and keeps the offset with the most faces found less `cost`
// times the false detections.
//
// vistamorra-calibrate CASCADE OUT --faces LIST... --negatives LIST... [--root DIR]
//                      [--offsets -0.2,-0.1,0,0.1,0.2] [--cost 0.5] [--last N]
//                      [--first NAME --second NAME] [--provenance TEXT]
//
// --last N shifts only the last N stages (all by default).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "CascadeModel.h"
#include "Dataset.h"
#include "Detector.h"
#include "Evaluation.h"
#include "HaarFeature.h"
#include "Imagerie.h"

namespace {

struct Loaded {
  std::unique_ptr<MOLBRIC::GreyImagerie> image;
  std::vector<training::Box> faces;
};

std::vector<double> parseOffsets(const std::string& text) {
  std::vector<double> offsets;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) offsets.push_back(std::stod(item));
  return offsets;
}

training::Tally evaluate(const training::CascadeModel& model, std::vector<Loaded>& pictures,
                         const std::string& scratch, std::string& why) {
  training::Tally total;
  if (!training::writeCascadeFile(model, scratch, why)) return total;
  MOLBRIC::HaarDABDetector detector(scratch.c_str());
  for (Loaded& p : pictures) {
    std::vector<MOLBRIC::Rectangle> faces;
    detector.detect(p.image.get(), faces);
    if (!detector.detectError().empty()) {
      // The detector gave up (too many accepted windows): as bad as it gets.
      training::Tally failed;
      failed.faces = failed.missed = static_cast<int>(p.faces.size());
      failed.falseDetections = 1000;
      total += failed;
      continue;
    }
    total += training::matchDetections(p.faces, training::toPictureBoxes(faces));
  }
  std::remove(scratch.c_str());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  const std::string unknown = args.unknown({"faces", "negatives", "root", "offsets", "cost", "last", "first", "second", "provenance"});
  if (!unknown.empty() || args.operands().size() != 2) {
    std::fprintf(stderr,
                 "usage: %s CASCADE OUT --faces LIST... --negatives LIST... [--root DIR] "
                 "[--offsets A,B,...] [--cost C] [--last N]\n",
                 argv[0]);
    return 2;
  }
  training::CascadeModel model;
  std::string why;
  if (!training::readCascadeFile(args.operands()[0], model, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  std::vector<training::LabelledPicture> listed;
  bool ok = training::readListedPictures(args, listed, why);
  std::vector<Loaded> pictures;
  for (const auto& l : listed) {
    if (!ok) break;
    Loaded p{training::loadGreyImage(l.path, why), l.faces};
    ok = p.image != nullptr;
    pictures.push_back(std::move(p));
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const std::vector<double> offsets = parseOffsets(args.get("offsets", "-0.2,-0.1,0,0.1,0.2"));
  const double cost = args.number("cost", 0.5);
  const size_t last = static_cast<size_t>(args.number("last", static_cast<double>(model.stages.size())));
  const size_t first = model.stages.size() - std::min(last, model.stages.size());

  double bestScore = -1e300;
  double bestOffset = 0.0;
  training::CascadeModel best = model;
  std::printf("%10s %6s %6s %6s %8s\n", "offset", "faces", "found", "false", "score");
  for (double offset : offsets) {
    training::CascadeModel shifted = model;
    for (size_t s = first; s < shifted.stages.size(); ++s) shifted.stages[s].threshold += offset;
    const training::Tally t = evaluate(shifted, pictures, args.operands()[1] + ".scratch", why);
    const double score = t.found - cost * t.falseDetections;
    std::printf("%10.4f %6d %6d %6d %8.2f\n", offset, t.faces, t.found, t.falseDetections, score);
    std::fflush(stdout);
    if (score > bestScore) {
      bestScore = score;
      best = shifted;
      bestOffset = offset;
    }
  }
  best.firstName = args.get("first", best.firstName);
  best.secondName = args.get("second", best.secondName);
  if (args.has("provenance")) best.noticeLines.insert(best.noticeLines.begin(), args.get("provenance"));
  if (!training::writeCascadeFile(best, args.operands()[1], why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  std::printf("kept offset %.4f\n", bestOffset);
  return 0;
}
