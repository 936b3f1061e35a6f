// Trains the vote model's face check on the boxes the vote found on
// training pictures, and writes the model with it.
//
// vistamorra-face-check MODEL OUT --boxes FILE... [options]
//
// The boxes come from vistamorra-eval MODEL's cascade --group neighbours
// --no-face-check --boxes FILE on training pictures: those matching a
// listed face teach the check what a face is, the others what fools the
// stages. Each face is also cut a few times moved, resized, turned and
// mirrored a little, each false box once mirrored.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FaceCheck.h"
#include "Threads.h"
#include "VoteModel.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/FaceCheckTraining.h"
#include "vistamorra/training/ScanChoice.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

using training::FoundBox;

const char* const kHelp =
    "usage: vistamorra-face-check MODEL OUT --boxes FILE... [options]\n"
    "\n"
    "Trains the vote model MODEL's face check (gradient histograms of each\n"
    "face's square, judged by a linear score) on boxes of vistamorra-eval\n"
    "--no-face-check --boxes on training pictures, and writes MODEL with it\n"
    "to OUT.\n"
    "\n"
    "  --boxes FILE        boxes found: picture, centre x and y, width, height,\n"
    "                      angle, score, 1 for a face else 0 (may repeat)\n"
    "  --keep-faces F      the training faces the threshold keeps (default 0.995)\n"
    "  --jitter N          moved copies of each face (default 4)\n"
    "  --regularisation L  weight of the squared weights (default 0.001)\n"
    "  --side PX, --cell PX, --margin M\n"
    "                      the square resampled to PX x PX, cells of PX, the\n"
    "                      square M times the face's width (32, 8, 1)\n"
    "  --threads N         threads (default 4)\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on bad input, 2 on a usage error.\n";

// An option's number, or the fallback when it is not given; false when it
// is given but is not one number.
bool optionNumber(const training::Arguments& args, const std::string& name, double fallback, double& value) {
  value = fallback;
  if (!args.has(name)) return true;
  std::vector<double> numbers;
  std::string why;
  if (!training::parseNumberList(args.get(name), numbers, why) || numbers.size() != 1) return false;
  value = numbers[0];
  return true;
}

int fail(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return 1;
}

// A face moved by up to 5 % of its width, resized by up to 8 %, turned by up
// to 8 degrees; every second copy mirrored.
MOLBRIC::SamplePlacement jittered(MOLBRIC::SamplePlacement at, double width, int copy, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  at.side *= 1.0 + 0.08 * unit(random);
  at.centreX += 0.05 * width * unit(random);
  at.centreY += 0.05 * width * unit(random);
  at.angle += 8.0 * M_PI / 180.0 * unit(random);
  at.mirror = copy % 2 == 0;
  return at;
}

struct Described {
  std::vector<std::vector<float>> descriptors;
  std::vector<bool> faces;
};

// The descriptors of one picture's boxes and their copies.
bool describePicture(const std::string& path, const std::vector<FoundBox>& boxes, size_t firstIndex,
                     const MOLBRIC::FaceCheck& check, int jitter, Described& out, std::string& why) {
  Picture picture;
  if (picture.load(path) < 0) {
    why = path + ": " + picture.errorString();
    return false;
  }
  std::vector<unsigned char> raster;
  if (!makeGreyRaster(picture, raster)) {
    why = path + ": cannot be made grey";
    return false;
  }
  const size_t stride = static_cast<size_t>(picture.width()) + 1;
  const MOLBRIC::GreyPlane<uint8_t> grey{raster.data() + stride + 1, picture.width(), picture.height(), stride};
  auto add = [&](const MOLBRIC::SamplePlacement& at, bool face) {
    const std::vector<unsigned char> window = MOLBRIC::faceCheckWindow(grey, at, check.side);
    out.descriptors.push_back(MOLBRIC::gradientDescriptor(window.data(), check.side, check.cell, check.bins));
    out.faces.push_back(face);
  };
  for (size_t i = 0; i < boxes.size(); ++i) {
    const FoundBox& box = boxes[i];
    const MOLBRIC::SamplePlacement at =
        MOLBRIC::faceCheckPlacement(check, box.centreX, box.centreY, box.width, box.angle);
    add(at, box.face);
    std::mt19937 random(static_cast<unsigned>(firstIndex + i) * 7919u + 13u);
    if (box.face) {
      for (int copy = 0; copy < jitter; ++copy) add(jittered(at, box.width, copy, random), true);
    } else {
      MOLBRIC::SamplePlacement mirrored = at;
      mirrored.mirror = true;
      add(mirrored, false);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  if (!args.unknown({"boxes", "keep-faces", "jitter", "regularisation", "side", "cell", "margin", "threads"}).empty() ||
      args.operands().size() != 2 || !args.has("boxes")) {
    std::fprintf(stderr, "usage: %s MODEL OUT --boxes FILE... [options]\n", program);
    return 2;
  }
  std::string why = training::inputProblem(args, {{"boxes", training::kMaxListFileBytes}});
  if (why.empty()) why = training::inputFileProblem(args.operands()[0], MOLBRIC::kMaxVoteModelBytes);
  if (!why.empty()) return fail(program, why);
  MOLBRIC::VoteModel model;
  if (!MOLBRIC::readVoteModel(args.operands()[0], model, why)) return fail(program, why);

  MOLBRIC::FaceCheck check;
  training::CheckTrainingOptions options;
  double side = 0, cell = 0, jitter = 0, threads = 0;
  const bool numbers = optionNumber(args, "side", 32, side) && optionNumber(args, "cell", 8, cell) &&
                       optionNumber(args, "margin", 1.0, check.margin) &&
                       optionNumber(args, "keep-faces", 0.995, options.keptFaces) &&
                       optionNumber(args, "regularisation", 1e-3, options.regularisation) &&
                       optionNumber(args, "jitter", 4, jitter) && optionNumber(args, "threads", 4, threads);
  const auto whole = [](double v, double low, double high) { return v >= low && v <= high && v == std::floor(v); };
  if (numbers && whole(side, 4, 256) && whole(cell, 1, 256)) {
    check.side = static_cast<int>(side);
    check.cell = static_cast<int>(cell);
  }
  if (!numbers || check.descriptorLength() == 0 || check.side != side || check.cell != cell ||
      !(check.margin >= 0.5 && check.margin <= 4.0) || !(options.keptFaces > 0 && options.keptFaces <= 1) ||
      !(options.regularisation >= 0) || !whole(jitter, 0, 100) || !whole(threads, 1, 1024)) {
    std::fprintf(stderr,
                 "%s: --side must be a multiple of --cell of at least 2 cells (4 to 256), --margin 0.5 to 4, "
                 "--keep-faces above 0 and at most 1, --regularisation 0 or more, --jitter 0 to 100, --threads 1 to 1024 "
                 "(whole numbers for all but the margin, share and weight)\n",
                 program);
    return 2;
  }

  std::map<std::string, std::vector<FoundBox>> byPicture;
  size_t faces = 0, others = 0;
  for (const std::string& file : args.all("boxes")) {
    std::vector<FoundBox> boxes;
    if (!training::readFoundBoxes(file, boxes, why)) return fail(program, why);
    for (const FoundBox& box : boxes) {
      byPicture[box.path].push_back(box);
      ++(box.face ? faces : others);
    }
  }
  std::vector<const std::pair<const std::string, std::vector<FoundBox>>*> pictures;
  for (const auto& entry : byPicture) pictures.push_back(&entry);
  std::vector<Described> described(pictures.size());
  std::vector<std::string> problems(pictures.size());
  std::vector<size_t> firstIndex(pictures.size(), 0);
  for (size_t p = 1; p < pictures.size(); ++p) firstIndex[p] = firstIndex[p - 1] + pictures[p - 1]->second.size();
  MOLBRIC::runTasks(pictures.size(), static_cast<int>(threads), [&](size_t p) {
    describePicture(pictures[p]->first, pictures[p]->second, firstIndex[p], check, static_cast<int>(jitter),
                    described[p], problems[p]);
  });
  Described all;
  for (size_t p = 0; p < pictures.size(); ++p) {
    if (!problems[p].empty()) return fail(program, problems[p]);
    all.descriptors.insert(all.descriptors.end(), described[p].descriptors.begin(), described[p].descriptors.end());
    all.faces.insert(all.faces.end(), described[p].faces.begin(), described[p].faces.end());
  }
  if (!training::trainFaceCheck(all.descriptors, all.faces, options, check, why)) return fail(program, why);
  size_t othersKept = 0;
  for (size_t i = 0; i < all.descriptors.size(); ++i)
    if (!all.faces[i]) othersKept += check.descriptorScore(all.descriptors[i]) >= check.threshold;
  const size_t otherWindows = all.faces.size() - static_cast<size_t>(std::count(all.faces.begin(), all.faces.end(), true));
  std::printf("%zu pictures, %zu faces and %zu false boxes (%zu windows with the copies); the threshold keeps %.4g of "
              "the faces' windows and %zu of %zu false ones\n",
              pictures.size(), faces, others, all.faces.size(), options.keptFaces, othersKept, otherWindows);
  model.check = check;
  char note[200];
  std::snprintf(note, sizeof note,
                "Face check by vistamorra-face-check: %zu faces and %zu false boxes, %d moved copies of each face, "
                "threshold keeping %.4g of them",
                faces, others, static_cast<int>(jitter), options.keptFaces);
  model.notes.push_back(note);
  if (!training::writeVoteModelFile(model, args.operands()[1], why)) return fail(program, why);
  return 0;
}
