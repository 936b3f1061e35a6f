// Runs a cascade file through the finder's road (picture file, grey image,
// scan, grouping) over pictures with face boxes, and prints faces, found,
// missed, false detections and milliseconds per picture and in total.
//
// vistamorra-eval CASCADE --faces LIST... [--negatives LIST...] [--root DIR] [--draw DIR]
//                 [--group touching|neighbours] [--min-neighbours N] [--stage-offset X]
//                 [--tilt DEGREES] [--tilt-step DEGREES] [--turned-shrink F] [--mirror-turned]
//
// --group touching (the default) is the desktop program's grouping; with
// --group neighbours the vote runs the vote model beside CASCADE (CASCADE's
// name ending in .vote instead of .xml) when there is one, else the
// cascade's own stages; --min-neighbours replaces the model's, and
// --stage-offset moves the thresholds the search runs with.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"
#include "Detector.h"
#include "vistamorra/training/Evaluation.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/finder/GreyValue.h"
#include "vistamorra/picture/Picture.h"
#include "vistamorra/training/ScanChoice.h"

namespace {

using training::Box;
using training::LabelledPicture;
using training::Tally;

// Draws the listed boxes into the picture itself, so main calls this only after the search and
// only for pictures that are then saved.
void drawTruth(Picture& picture, const std::vector<Box>& faces) {
  // Face boxes in white beside the detector's black frames; only for
  // pictures of 24 or 32 bits, which every decoded photo here is.
  const int B = picture.bitsPerPixel() / 8;
  // With fewer than three bytes a pixel, nothing is drawn and the picture stays as it was.
  if (B < 3) return;
  PixelRows rows(picture);
  // Clips point by point, so a listed box that reaches over the picture's edge still gets the part
  // of its frame that lies inside. The fill sets all B bytes to 255, in a 32-bit picture the
  // fourth byte too.
  auto white = [&](int c, int r) {
    if (c < 0 || r < 0 || c >= picture.width() || r >= picture.height()) return;
    std::fill_n(rows.pixel(c, r), B, 255);
  };
  for (const Box& f : faces) {
    // Both ends are included, so the right and bottom lines lie just outside the box: with x 10
    // and width 20 the columns 10 to 30 are drawn, 21 of them.
    for (int c = f.x; c <= f.x + f.width; ++c) {
      white(c, f.y);
      white(c, f.y + f.height);
    }
    for (int r = f.y; r <= f.y + f.height; ++r) {
      white(f.x, r);
      white(f.x + f.width, r);
    }
  }
  // Once for all faces, after the last frame is drawn into the rows.
  rows.writeBack(picture);
}

// One line a face, for looking at which faces match and which are false.
void writeBoxes(std::FILE* out, const std::string& picture, const std::vector<Face>& faces,
                const std::vector<bool>& matched) {
  // matched is read by the index of faces, so it needs an entry for each face, in the same order.
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    // A turned width above zero marks a face with a turned square of its own. Its centre and size
    // are then printed from the turned fields; otherwise the centre is worked out from the upright
    // box, so x 10 and width 25 give 22.50.
    const bool turned = f.turnedWidth > 0.0;
    std::fprintf(out, "%s %.2f %.2f %.2f %.2f %.2f %d %d\n", picture.c_str(),
                 turned ? f.centreX : f.x + f.width / 2.0, turned ? f.centreY : f.y + f.height / 2.0,
                 turned ? f.turnedWidth : f.width, turned ? f.turnedHeight : f.height, f.angle, f.score,
                 matched[i] ? 1 : 0);
  }
}

}  // namespace

namespace {

const char* const kHelp =
    "usage: vistamorra-eval CASCADE --faces LIST... [--negatives LIST...] [options]\n"
    "\n"
    "Runs a cascade file through the finder's road (picture file, grey image,\n"
    "scan, grouping) over pictures with face boxes, and prints faces, found,\n"
    "missed, false detections and milliseconds per picture and in total.\n"
    "CASCADE and the lists must be regular files of at most 64 MB.\n"
    "\n"
    "  --faces LIST           face list: picture path, count, x y w h per face\n"
    "                         (may repeat)\n"
    "  --negatives LIST       face-free pictures, one path a line (may repeat)\n"
    "  --root DIR             folder the lists' picture paths are relative to\n"
    "  --draw DIR             write each picture with its faces framed into DIR\n"
    "  --boxes FILE           write every face found, one a line: picture, centre\n"
    "                         x and y, width, height, angle, score, and 1 when it\n"
    "                         matches a face of the list, else 0\n"
    "  --group touching       the desktop program's grouping (default)\n"
    "  --group neighbours     the neighbour vote, with the file's calibration line\n"
    "                         for what the next two options do not give\n"
    "  --min-neighbours N     the vote's N\n"
    "  --stage-offset X       move every stage threshold by X\n"
    "  --tilt DEGREES         with the vote: search faces tilted up to DEGREES\n"
    "                         either way (default 45, as vistamorra-find; 0:\n"
    "                         upright only)\n"
    "  --tilt-step DEGREES    the largest step between angles (default 22.5,\n"
    "                         as vistamorra-find)\n"
    "  --turned-shrink F      turned pictures scanned shrunk by F (default 1)\n"
    "  --mirror-turned        scan turned pictures' mirror images too\n"
    "  --same-place R         a face outvoted by one whose centre lies within R\n"
    "                         times the smaller face's size is dropped (0.75)\n"
    "  --square-overlap X     a face whose turned square lies X of its area or\n"
    "                         more inside a stronger face's is dropped (0.3;\n"
    "                         above 1: none)\n"
    "  --confirm X,N          with a tilt, a face stays when N windows for each\n"
    "                         neighbour the vote asks for lie on it in a dense\n"
    "                         scan of it turned upright by its angle, the stages\n"
    "                         X stricter (default 0,3; N 0: off)\n"
    "  --border F             with the vote: the coarse levels scanned on the\n"
    "                         picture widened by F of its shorter side on every\n"
    "                         side (default: vistamorra-find's; 0: none)\n"
    "  --border-from F        ... the levels whose window is at least F of the\n"
    "                         shorter side\n"
    "  --border-fill KIND     edge, mirror or grey: what fills the margin\n"
    "  --min-window PX        with the vote: enlarged levels down to windows of\n"
    "                         PX pixels (default: vistamorra-find's; 0: none)\n"
    "  --second-box R[,S]     with the vote: drop a face at most R times as wide\n"
    "                         as one with more votes whose centre lies within\n"
    "                         that face widened by S (default 0.5) of its size\n"
    "                         (default: vistamorra-find's; 0: off)\n"
    "  --no-face-check        with the vote: the faces as the vote found them,\n"
    "                         without the vote model's face check\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit status: 0 when every picture was searched, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {"mirror-turned", "no-face-check"});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown =
      args.unknown({"faces", "negatives", "root", "draw", "boxes", "group", "min-neighbours", "stage-offset", "tilt",
                    "tilt-step", "turned-shrink", "mirror-turned", "same-place", "square-overlap", "confirm", "border", "border-from", "border-fill",
                    "min-window", "dense-up-to", "second-box", "no-face-check"});
  if (!unknown.empty() || args.operands().size() != 1) {
    std::fprintf(stderr,
                 "usage: %s CASCADE --faces LIST... [--negatives LIST...] [--root DIR] [--draw DIR]\n"
                 "       [--group touching|neighbours] [--min-neighbours N] [--stage-offset X]\n",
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
  std::vector<LabelledPicture> pictures;
  std::string why;
  bool ok = training::readListedPictures(args, pictures, why);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  std::optional<training::QuietKernelChecks> quiet(std::in_place);
  HaarDABFinder finder(args.operands()[0].c_str());
  quiet.reset();
  if (!finder.canRun()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], finder.loadError().c_str());
    return 1;
  }
  // The vote reads the model beside the cascade, when there is one, whole.
  const std::string modelPath = MOLBRIC::voteModelPathFor(args.operands()[0]);
  std::error_code missing;
  if (args.get("group", "touching") == "neighbours" && std::filesystem::exists(modelPath, missing) &&
      !finder.loadVoteModel(modelPath, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  training::ScanChoice choice;
  if (!training::scanChoiceFromArguments(args, finder.voteModel(), choice, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 2;
  }
  const DetectOptions& options = choice.options;
  const std::string drawFolder = args.get("draw");
  if (!drawFolder.empty()) std::filesystem::create_directories(drawFolder);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> boxes(nullptr, std::fclose);
  if (args.has("boxes")) {
    boxes.reset(std::fopen(args.get("boxes").c_str(), "w"));
    if (!boxes) {
      std::fprintf(stderr, "%s: %s cannot be written\n", argv[0], args.get("boxes").c_str());
      return 1;
    }
  }

  std::printf("%s (%s), %s\n%-40s %6s %6s %6s %6s %8s\n", args.operands()[0].c_str(), finder.name(),
              choice.description.c_str(), "picture", "faces", "found", "missed", "false", "ms");
  Tally total;
  long long totalMs = 0;
  for (const LabelledPicture& labelled : pictures) {
    Picture picture;
    if (picture.load(labelled.path) < 0) {
      std::fprintf(stderr, "%s: %s\n", labelled.path.c_str(), picture.errorString().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Face> faces;
    // A picture that cannot be searched counts as one without detections.
    if (!finder.detect(picture, faces, options))
      std::fprintf(stderr, "%s: not searched: %s\n", labelled.path.c_str(), finder.lastError().c_str());
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    const std::vector<Box> found = training::toPictureBoxes(faces);
    const Tally tally = training::matchDetections(labelled.faces, found);
    total += tally;
    totalMs += ms;
    const std::string name = std::filesystem::path(labelled.path).filename().string();
    std::printf("%-40s %6d %6d %6d %6d %8lld\n", name.c_str(), tally.faces, tally.found, tally.missed,
                tally.falseDetections, ms);
    if (boxes) writeBoxes(boxes.get(), labelled.path, faces, training::matchedDetections(labelled.faces, found));
    if (!drawFolder.empty()) {
      drawTruth(picture, labelled.faces);
      drawDetections(picture, faces);
      picture.save(drawFolder + "/" + std::filesystem::path(name).replace_extension(".png").string());
    }
  }
  std::printf("%-40s %6d %6d %6d %6d %8lld\n", "total", total.faces, total.found, total.missed,
              total.falseDetections, totalMs);
  return 0;
}
