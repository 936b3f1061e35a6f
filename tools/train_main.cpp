// Trains a cascade (or one large strong classifier) of upright two-rectangle
// Haar features with Discrete AdaBoost and writes it as a cascade file.
//
// vistamorra-train --out FILE [--root DIR] --faces LIST... [--lfw FILE.npy]
//                  --negatives LIST... [--resume FILE] [--single-stage]
//                  [--stages N] [--hit R] [--false-alarm R] [--max-weak N]
//                  [--rounds N] [--augment N] [--negatives-per-stage N]
//                  [--detector-positives] [--face-side R] [--window N] [--max-features N] [--threads N] [--seed N]
//                  [--recalibrate HIT] [--minutes M] [--first NAME --second NAME] [--notice FILE]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Boost.h"
#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Features.h"
#include "vistamorra/training/Samples.h"
#include "vistamorra/training/Trainer.h"

namespace {

using training::Arguments;

// Ends with std::endl so that each line is flushed at once and a long run shows its progress even
// when the output goes to a pipe or a file. It is also handed to the training functions as their
// progress callback.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Fills data from the repeatable face lists, the optional crop file and the repeatable face-free
// lists, in that order, and stops at the first failure with the reason in why. options.window and
// the seed of data.random must be settled before the call, because the face windows are made here
// from those options. On failure data may hold what was read before the bad list, so the caller
// gives up instead of going on with it.
bool loadData(const Arguments& args, const training::TrainerOptions& options,
              training::TrainingData& data, std::string& why) {
  const std::string root = args.get("root");
  for (const std::string& list : args.all("faces")) {
    std::vector<training::LabelledPicture> pictures;
    if (!training::readFaceList(list, root, pictures, why) ||
        !data.addFacePictures(pictures, options, why))
      return false;
  }
  // The crops come on top of the windows from --faces, so either source alone is enough. The path
  // goes through lfwPath here as it does in main's size check, so both look at the same file.
  if (args.has("lfw")) {
    std::vector<training::GreyPicture> crops;
    if (!training::readNpyFaces(training::lfwPath(args), 100, crops, why)) return false;
    data.addFaceCrops(crops, options);
  }
  for (const std::string& list : args.all("negatives")) {
    std::vector<training::LabelledPicture> pictures;
    if (!training::readPictureList(list, root, pictures, why) ||
        !data.addNegativePictures(pictures, why))
      return false;
  }
  // Training needs both sets: the stage trainer spreads half of the starting weight over each,
  // dividing by its size. Lists that are readable but yield nothing end here with a message.
  if (data.positives.empty() || data.negatives.empty()) {
    why = "need face windows (--faces or --lfw) and face-free pictures (--negatives)";
    return false;
  }
  return true;
}

// Returns the lines without their newlines. A last line with no newline still counts, and a file
// that cannot be opened gives an empty list, so main checks --notice with inputProblem first.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

namespace {

// The defaults named in this text are typed by hand and have to agree with the fallbacks passed to
// args.number in main; change the two together.
const char* const kHelp =
    "usage: vistamorra-train --out FILE --faces LIST... --negatives LIST... [options]\n"
    "\n"
    "Trains a cascade (or one large strong classifier) of upright two-rectangle\n"
    "Haar features with Discrete AdaBoost and writes it as a cascade file.\n"
    "Lists and --notice must be regular files of at most 64 MB, --resume a\n"
    "cascade file of at most 64 MB, --lfw a .npy file of at most 4 GB.\n"
    "\n"
    "Data\n"
    "  --out FILE                the cascade file written (after every stage too)\n"
    "  --root DIR                folder the lists' picture paths are relative to\n"
    "  --faces LIST              face list: picture path, count, x y w h per face\n"
    "                            (may repeat)\n"
    "  --lfw FILE.npy            100 x 100 grey face crops as more face windows\n"
    "  --negatives LIST          face-free pictures, one path a line (may repeat)\n"
    "  --resume FILE             go on training from this cascade file\n"
    "Cascade\n"
    "  --stages N                stages to train (default 12)\n"
    "  --hit R                   face windows each stage must keep (default 0.995)\n"
    "  --false-alarm R           face-free windows a stage may pass (default 0.5)\n"
    "  --max-weak N              most weak classifiers in a stage (default 100)\n"
    "  --single-stage            one strong classifier instead of a cascade\n"
    "  --rounds N                rounds of mining hard negatives (single stage;\n"
    "                            default 3)\n"
    "  --recalibrate HIT         first move the resumed stages' thresholds so they\n"
    "                            keep HIT of the face windows\n"
    "Samples and features\n"
    "  --window N                base window side in pixels (default 20)\n"
    "  --augment N               jittered copies of each face window (default 20)\n"
    "  --face-side R             the face window's side as a share of the box\n"
    "                            (default 1.0)\n"
    "  --detector-positives      take face windows as the scan would place them\n"
    "  --negatives-per-stage N   face-free windows per stage (default 6000)\n"
    "  --max-features N          features drawn at random (default 0: all)\n"
    "  --min-part N              smallest rectangle side of a feature (default 1)\n"
    "  --position-step N         step between feature positions (default 1)\n"
    "Run\n"
    "  --threads N               threads (default 2)\n"
    "  --seed N                  random seed (default 1)\n"
    "  --minutes M               stop after M minutes with what is done (0: no limit)\n"
    "  --first NAME, --second NAME  the finder's name (FIRST_SECOND)\n"
    "  --notice FILE             lines of provenance written into the file's notice\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 when the file was written, 1 on bad data, 2 on a usage error.\n";

}  // namespace

// Runs in a fixed order: parse and check the options, check the input files, settle the model and
// its window size, load the samples, recalibrate if asked, then train and write. Usage errors
// return 2 and later failures return 1, each with one line on stderr.
int main(int argc, char** argv) {
  // Options that take no value must be named here. Otherwise the parser would take the next word
  // as their value: "--single-stage --stages 5" would store "--stages" under single-stage and
  // leave 5 as an operand.
  const Arguments args(argc, argv, {"single-stage", "detector-positives"});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  // A new option has to be added to this list as well as read below, or the program refuses it as
  // unknown.
  const std::string unknown = args.unknown(
      {"out", "root", "faces", "lfw", "negatives", "resume", "single-stage", "stages", "hit",
       "false-alarm", "max-weak", "rounds", "augment", "negatives-per-stage", "window",
       "max-features", "threads", "seed", "minutes", "first", "second", "notice", "min-part",
       "position-step", "recalibrate", "face-side", "detector-positives"});
  if (!unknown.empty() || !args.has("out")) {
    std::fprintf(stderr, "%s: %s\n", argv[0],
                 unknown.empty() ? "--out FILE is needed" : ("unknown option " + unknown).c_str());
    return 2;
  }
  {
    // Tests every listed input before any is read, so a wrong path in the last option shows up
    // before time is spent loading the others.
    std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}, {"negatives", training::kMaxListFileBytes}, {"notice", training::kMaxListFileBytes}, {"resume", training::kMaxCascadeFileBytes}});
    // --lfw is checked apart from the rest because its path may first have to be joined to --root,
    // while inputProblem takes the paths as they were typed.
    if (problem.empty() && args.has("lfw")) {
      problem = training::inputFileProblem(training::lfwPath(args), training::kMaxArrayFileBytes);
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  training::TrainerOptions options;
  // Numbers are read as double and cut to int, so "--window 20.7" gives 20. This value holds only
  // for a new cascade; a resumed one replaces it below.
  options.window = static_cast<int>(args.number("window", 20));
  options.augment = static_cast<int>(args.number("augment", 20));
  options.faceSide = args.number("face-side", 1.0);
  options.detectorPositives = args.has("detector-positives");
  options.negativesPerStage = static_cast<int>(args.number("negatives-per-stage", 6000));
  options.stages = static_cast<int>(args.number("stages", 12));
  options.singleStage = args.has("single-stage");
  options.rounds = static_cast<int>(args.number("rounds", 3));
  // Both targets apply to one stage and multiply along a cascade. With the defaults, 12 stages
  // that each keep 0.995 of the faces reaching them keep about 0.94 in all, and 12 that each pass
  // 0.5 of the face-free windows pass about 0.00024.
  options.targets.hitRate = args.number("hit", 0.995);
  options.targets.falseAlarmRate = args.number("false-alarm", 0.5);
  options.targets.maxWeak = static_cast<int>(args.number("max-weak", 100));
  options.threads = static_cast<int>(args.number("threads", 2));
  options.seed = static_cast<unsigned>(args.number("seed", 1));
  options.minPart = static_cast<int>(args.number("min-part", 1));
  options.positionStep = static_cast<int>(args.number("position-step", 1));
  options.maxFeatures = static_cast<size_t>(args.number("max-features", 0));
  options.minutes = args.number("minutes", 0);

  training::CascadeModel model;
  std::string why;
  if (args.has("resume")) {
    if (!training::readCascadeFile(args.get("resume"), model, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
    // The resumed stages hold rectangles laid out for their own window size, so the file's size
    // overrides --window. This has to happen before loadData, which makes its samples from these
    // options.
    options.window = model.windowWidth;
    say("resuming from " + args.get("resume") + " with " + std::to_string(model.stages.size()) + " stages");
  } else {
    // A new cascade starts with a square window and no stages.
    model.windowWidth = model.windowHeight = options.window;
  }
  // The option wins, then the name in the resumed file, and the built-in word is used only when
  // both are missing. The same holds for the second name.
  model.firstName = args.get("first", model.firstName.empty() ? "Trained" : model.firstName);
  model.secondName = args.get("second", model.secondName.empty() ? "Cascade" : model.secondName);
  // Replaces the notice lines that came with a resumed cascade; without --notice those are kept.
  if (args.has("notice")) model.noticeLines = readLines(args.get("notice"));

  training::TrainingData data;
  // Seeded before loading, so that whatever is drawn from data.random during loading and training
  // starts from --seed.
  data.random.seed(options.seed);
  if (!loadData(args, options, data, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  say("loaded " + std::to_string(data.positives.size()) + " face windows and " +
      std::to_string(data.negatives.size()) + " face-free pictures");
  // Runs before training, so that new stages are added behind the moved thresholds. The passing
  // windows are counted first, with a cascade compiled from the old thresholds, to give a figure
  // to compare against.
  if (args.has("recalibrate")) {
    const training::CompiledCascade before(model);
    size_t passed = 0;
    for (const training::WindowSample& s : data.positives) passed += before.accepts(s);
    say("before recalibration the cascade passes " + std::to_string(passed) + " of " +
        std::to_string(data.positives.size()) + " face windows");
    // The fallback 0.995 takes effect when --recalibrate is the last word and so has no value.
    training::recalibrateStages(model, data.positives, args.number("recalibrate", 0.995), say);
  }
  // Both trainers work on model in place, so a resumed cascade is extended, and both receive the
  // output path as well as the progress callback.
  const bool ok = options.singleStage
                      ? training::trainSingleStage(data, model, options, args.get("out"), say, why)
                      : training::trainCascade(data, model, options, args.get("out"), say, why);
  // The final write happens only when training succeeded, since || skips it otherwise. Either
  // failure leaves its reason in why, which is printed below.
  if (!ok || !training::writeCascadeFile(model, args.get("out"), why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  say("wrote " + args.get("out") + ": " + std::to_string(model.stages.size()) + " stages, " +
      std::to_string(model.weakCount()) + " weak classifiers");
  return 0;
}
