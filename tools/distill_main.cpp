// Learns from a complete OpenCV cascade (three-rectangle stumps included)
// with our own two-rectangle features. Every window of the given pictures,
// at every scale, and jittered face windows, is judged by that teacher;
// each stage then gets its exactly mapped stumps plus new stumps fitted to
// what the dropped ones add, on windows that reach the stage. No face labels
// are used: the boxes of --faces only place extra jittered windows.
//
// vistamorra-distill OPENCV.xml OUT.xml --faces LIST... --negatives LIST... [--root DIR]
//     [--lfw FILE.npy] [--augment N] [--step N] [--per-depth N] [--accepted N] [--held-every N]
//     [--stumps-per-dropped R] [--windows-per-stage N] [--max-features N] [--threads N] [--seed N]
//     [--first NAME --second NAME] [--vote-model OUT.vote] [--measure FILE.xml...]
//     [--single-stage OUT2.xml [--single-only] --max-weak N --hit R --negatives-per-round N --positives N
//      --rounds N --mined N]
//
// --single-stage also trains one strong classifier on the teacher's
// decisions; with --single-only the cascade is not distilled (OUT.xml is
// not written).
//
// --vote-model also writes the distilled cascade as a neighbour-vote model
// (its stages and thresholds as made, 3 neighbours, the vote's scan), read
// back through the kernel's reader; calibrate it with vistamorra-calibrate
// --group neighbours.
//
// --measure compares the whole-cascade decisions of cascade files of ours
// with the teacher's on the held-aside windows, and fits nothing.
//
// One picture in --held-every (and one face crop in as many) gives windows
// that only measure how often the stages agree with the teacher.

#include <cstdio>
#include <iostream>
#include <sstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"
#include "vistamorra/training/Distill.h"
#include "vistamorra/training/Trainer.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

using training::Arguments;

// Passed as the log callback to both training calls too. The flush at each line makes progress
// visible at once even when standard output goes to a file or a pipe.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// One harvest fills both sides. A picture or crop goes wholly to one of them with all its jittered
// copies, so near-identical windows are never both fitted on and measured on.
struct Harvest {
  training::DepthReservoirs training;
  training::DepthReservoirs held;
  std::vector<training::MiningPicture> pictures;  // the training ones, for mining
};

// Face windows jittered around each box: looser and tighter squares,
// shifted, turned, mirrored, with photometric changes.
void offerJitteredFaces(const training::GreyPicture& picture, const std::vector<training::Box>& faces,
                        int augment, const training::TeacherCascade& teacher,
                        const training::TeacherCascade::View& view, std::mt19937& random,
                        training::DepthReservoirs& reservoirs) {
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  // Factor on the side of the square set around a box, drawn anew for each window.
  std::uniform_real_distribution<double> side(0.9, 1.6);
  for (const training::Box& face : faces)
    for (int k = 0; k < augment; ++k) {
      // The box serves only to place the square. A single generator feeds the side, the placement
      // and the photometry in this order, so reordering these steps changes every later window for
      // the same seed.
      const training::Placement square =
          training::squareAroundFace(face.x, face.y, face.width, face.height, side(random));
      std::vector<uint8_t> w = training::cutWindow(picture, training::jitterPlacement(square, random), W, H);
      training::jitterPhotometry(w, W, H, random);
      // Only the pixels go in, with no word that they came from a face box: the window is sorted
      // by what the teacher decides about it.
      training::harvestWindow(w, teacher, view, reservoirs);
    }
}

// Fills both reservoirs and the list of mining pictures. Returns false with the reason in why at
// the first list, picture or array that fails to load; out is then partly filled, and main stops
// without using it.
bool harvest(const Arguments& args, const training::TeacherCascade& teacher, Harvest& out, std::string& why) {
  std::vector<training::LabelledPicture> pictures;
  if (!training::readListedPictures(args, pictures, why)) return false;
  const int step = static_cast<int>(args.number("step", 2));
  const int augment = static_cast<int>(args.number("augment", 40));
  // 0 switches holding aside off in this function, because the tests below ask for heldEvery > 0
  // before they take the remainder; without that order the remainder would divide by zero.
  const size_t heldEvery = static_cast<size_t>(args.number("held-every", 5));
  const int W = teacher.windowWidth(), H = teacher.windowHeight();
  // Compiled once and used for all windows judged singly, those around boxes as well as those from
  // the crops. The scan of whole pictures takes the teacher itself.
  const training::TeacherCascade::View view = teacher.compile(W + 1);
  // One generator runs through all pictures and then the crops, so changing the order of the lists
  // or --augment also changes the jitter of everything that follows.
  std::mt19937 random(static_cast<unsigned>(args.number("seed", 1)));
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::unique_ptr<MOLBRIC::GreyImagerie> grey = training::loadGreyImage(pictures[i].path, why);
    if (!grey) return false;
    training::GreyPicture pixels = training::equalisedPixels(*grey);
    // Chosen by position in the list, not at random: with 5, the pictures at indices 4, 9, 14 and
    // so on are held aside, and the same lists give the same split in every run.
    const bool held = heldEvery > 0 && i % heldEvery == heldEvery - 1;
    training::DepthReservoirs& reservoirs = held ? out.held : out.training;
    training::harvestPicture(pixels, teacher, step, reservoirs);
    // Adds nothing for a picture without boxes, since the loop over its faces is then empty.
    offerJitteredFaces(pixels, pictures[i].faces, augment, teacher, view, random, reservoirs);
    // Must come after both harvesting calls, because the moves leave grey and pixels empty. Held
    // pictures are not kept, so mining cannot draw training windows from them.
    if (!held) out.pictures.push_back({std::move(grey), std::move(pixels)});
    say("harvested " + pictures[i].path + (held ? " (held aside)" : ""));
  }
  if (args.has("lfw")) {
    std::vector<training::GreyPicture> crops;
    if (!training::readNpyFaces(training::lfwPath(args), 100, crops, why)) return false;
    for (size_t i = 0; i < crops.size(); ++i) {
      // The crops come from an array and do not pass through equalisedPixels as the pictures do,
      // so they are equalised here, before any window is cut.
      training::equaliseLikeKernel(crops[i]);
      // The largest centred square of the crop: for 100 x 100 pixels, centre (50, 50) and side
      // 100.
      training::Placement whole;
      whole.centreX = crops[i].width / 2.0;
      whole.centreY = crops[i].height / 2.0;
      whole.side = std::min(crops[i].width, crops[i].height);
      // Crops are counted from zero again, independently of the pictures. The choice is made
      // outside the loop over k so that all variants of one crop land on the same side.
      const bool held = heldEvery > 0 && i % heldEvery == heldEvery - 1;
      for (int k = 0; k < augment; ++k) {
        // The first window is the crop as it stands, with neither placement nor photometry
        // changed; the other augment - 1 are jittered. With --augment 0 the crops give no windows
        // at all.
        std::vector<uint8_t> w =
            training::cutWindow(crops[i], k == 0 ? whole : training::jitterPlacement(whole, random), W, H);
        if (k > 0) training::jitterPhotometry(w, W, H, random);
        training::harvestWindow(w, teacher, view, held ? out.held : out.training);
      }
    }
  }
  return true;
}

// Compares, for each teacher depth, the windows offered with those kept under the reservoir's
// limit. A depth with few windows seen leaves little to fit or to measure there. Both reservoirs
// must have the same number of depths, as main builds them.
void reportDepths(const Harvest& h) {
  std::printf("%6s %14s %10s %14s %10s\n", "depth", "seen", "kept", "held seen", "held kept");
  for (size_t d = 0; d < h.training.depths(); ++d)
    std::printf("%6zu %14zu %10zu %14zu %10zu\n", d, h.training.seen(d), h.training.at(d).size(), h.held.seen(d),
                h.held.at(d).size());
  // Redirected output is held in a buffer, and the long fitting follows; without the flush the
  // table could stay unseen until much later.
  std::fflush(stdout);
}

// Per stage: windows, teacher passes, then for the import and the distilled
// stage the share of the teacher's passes they pass too, the share of its
// rejections they reject too, and the mean of the two.
void reportAgreement(const char* what, const std::vector<training::StageAgreement>& stages) {
  std::printf("%s\n%6s %8s %8s | %8s %8s %8s | %8s %8s %8s\n", what, "stage", "windows", "passes", "imp.pass",
              "imp.rej", "imp.bal", "dis.pass", "dis.rej", "dis.bal");
  auto row = [](const char* name, const training::StageAgreement& a) {
    // The lower bound of 1 prevents a division by zero when the teacher passes all windows of a
    // stage or none; the share concerned then prints as 0.
    const double passes = std::max<size_t>(1, a.teacherPasses);
    const double rejects = std::max<size_t>(1, a.windows - a.teacherPasses);
    // Agreement on rejections is total agreement less agreement on passes. With 1000 windows, 400
    // teacher passes, 900 agreements and 380 of them on passes, the import shows 380 / 400 = 0.95
    // and 520 / 600 = 0.8667.
    std::printf("%6s %8zu %8zu | %8.4f %8.4f %8.4f | %8.4f %8.4f %8.4f\n", name, a.windows, a.teacherPasses,
                a.importAgreesOnPasses / passes, (a.importAgrees - a.importAgreesOnPasses) / rejects,
                a.importBalanced(), a.distilledAgreesOnPasses / passes,
                (a.distilledAgrees - a.distilledAgreesOnPasses) / rejects, a.distilledBalanced());
  };
  // The last row is worked out from the stages' records added together, not from the mean of the
  // printed shares, so a stage with many windows weighs more in it.
  training::StageAgreement all;
  for (size_t k = 0; k < stages.size(); ++k) {
    row(std::to_string(k + 1).c_str(), stages[k]);
    all += stages[k];
  }
  row("all", all);
  std::fflush(stdout);
}

// Whole-cascade decisions on the held-aside windows: per teacher depth, the
// share each cascade accepts (the teacher accepts exactly the last depth).
void reportCascades(const std::vector<std::string>& names, const std::vector<training::CascadeModel>& models,
                    const training::DepthReservoirs& held) {
  // Indexed by model, then by teacher depth; each pair holds the windows at that depth and how
  // many of them the model accepts. Names and models must come in the same order, as they are
  // matched only by position.
  std::vector<std::vector<std::pair<size_t, size_t>>> counts;
  for (const training::CascadeModel& m : models) counts.push_back(training::acceptedByDepth(m, held));
  std::printf("whole-cascade acceptance on held-aside windows, by the teacher's depth\n%6s %8s", "depth", "windows");
  // Keeps the last 14 characters so that the heading fits its column: "frontal_distilled.xml"
  // becomes "_distilled.xml".
  for (const std::string& n : names) std::printf(" %14s", n.substr(n.size() > 14 ? n.size() - 14 : 0).c_str());
  std::printf("\n");
  std::vector<double> rejectedShare(models.size(), 0.0);
  for (size_t d = 0; d < held.depths(); ++d) {
    // The window count is taken from the first model, since all models are run on the same held
    // windows.
    std::printf("%6zu %8zu", d, counts.empty() ? size_t{0} : counts[0][d].first);
    for (size_t m = 0; m < models.size(); ++m) {
      const double share = counts[m][d].second / std::max(1.0, double(counts[m][d].first));
      std::printf(" %14.4f", share);
      // Leaves out the last depth, whose windows the teacher accepts. The depths count equally
      // whatever their number of windows: shares 0.1, 0.2 and 0.9 over three depths give 0.1 / 2 +
      // 0.2 / 2 = 0.15. An empty depth adds 0 but still counts in the divisor, which pulls the
      // mean down. With a single depth the test also prevents a division by zero.
      if (d + 1 < held.depths()) rejectedShare[m] += share / (held.depths() - 1);
    }
    std::printf("\n");
  }
  std::printf("%6s %8s", "reject", "");
  for (double share : rejectedShare) std::printf(" %14.4f", share);
  std::printf("   (mean share accepted over the depths the teacher rejects at)\n");
  std::fflush(stdout);
}

// Shortens paths for provenance lines and table headings, so these carry no folder names:
// "models/a.xml" gives "a.xml", and a path without a slash comes back whole.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fits the cascade, prints how well it follows the teacher, then names and writes it. Returns
// false with the reason in why when a file cannot be written; if only the vote model fails, the
// cascade file has already been written. Relies on main having checked that there are two
// operands.
bool distillAndWrite(const Arguments& args, const training::CvCascade& cv, const training::TeacherCascade& teacher,
                     const Harvest& h, const std::vector<training::FeatureShape>& pool, int threads,
                     std::string& why) {
  training::DistillOptions options;
  options.stumpsPerDropped = args.number("stumps-per-dropped", 1.5);
  options.windowsPerStage = static_cast<size_t>(args.number("windows-per-stage", 12000));
  options.threads = threads;
  options.seed = static_cast<unsigned>(args.number("seed", 1));
  std::vector<training::StageAgreement> trainingAgreement, heldAgreement;
  // The two agreement lists are filled by this call, so the reports must follow it. Agreement that
  // is clearly better on the training windows than on the held ones means the new stumps fit the
  // sample rather than the teacher.
  training::CascadeModel model =
      training::distillCascade(teacher, h.training, h.held, pool, options, say, trainingAgreement, heldAgreement);
  reportAgreement("agreement with the teacher on the training windows", trainingAgreement);
  reportAgreement("agreement with the teacher on held-aside windows", heldAgreement);
  // The import, which has only the exactly mapped stumps, stands beside the result to show what
  // the fitted stumps gain.
  reportCascades({"import", "distilled"}, {teacher.imported(), model}, h.held);

  model.firstName = args.get("first", "Distilled");
  model.secondName = args.get("second", "Cascade");
  std::ostringstream summary;
  // The fitted stumps are counted as a difference, which holds as long as the model contains all
  // the imported ones: 1100 weak classifiers against 800 imported are reported as 300. A step that
  // pruned imported stumps would make this sentence wrong.
  summary << "Provenance: made by vistamorra-distill from " << baseName(args.operands()[0])
          << " (Debian package opencv-data): its exactly mapped stumps and "
          << model.weakCount() - teacher.imported().weakCount()
          << " two-rectangle stumps fitted to reproduce its stage decisions, three-rectangle stumps included.";
  // The provenance must stay first and the source file's own notice must follow the line that
  // announces it. Names and notice are set before writing because the file is made from the model
  // as it stands at that moment.
  model.noticeLines = {summary.str(), "Notice of the original file follows."};
  for (const std::string& line : training::noticeLinesOf(cv.comment)) model.noticeLines.push_back(line);
  if (!training::writeCascadeFile(model, args.operands()[1], why)) return false;
  say("wrote " + args.operands()[1] + ": " + std::to_string(model.stages.size()) + " stages, " +
      std::to_string(model.weakCount()) + " weak classifiers");
  if (args.has("vote-model")) {
    // Made from the model just written, with 3 as the neighbour count. The assignment to notes
    // below replaces any notes already there.
    MOLBRIC::VoteModel vote = training::voteModelOf(model, 3);
    vote.notes = {summary.str()};
    if (!training::writeVoteModelFile(vote, args.get("vote-model"), why)) return false;
    say("wrote " + args.get("vote-model") + ": the vote model of the same stages");
  }
  return true;
}

}  // namespace

namespace {

// The defaults in this text are plain words; the values in force are the literals in the
// args.number calls, so a change must be made in both places. The seed's default is read in main,
// in harvest and in distillAndWrite.
const char* const kHelp =
    "usage: vistamorra-distill OPENCV.xml OUT.xml --faces LIST... --negatives LIST... [options]\n"
    "\n"
    "Learns from a complete OpenCV cascade (three-rectangle stumps included)\n"
    "with our own two-rectangle features. Every window of the given pictures,\n"
    "at every scale, and jittered face windows, is judged by that teacher; each\n"
    "stage gets its exactly mapped stumps plus new stumps fitted to what the\n"
    "dropped ones add, on windows that reach the stage. No face labels are used:\n"
    "the boxes of --faces only place extra jittered windows. OPENCV.xml, the\n"
    "lists and --measure files must be regular files of at most 64 MB, --lfw a\n"
    ".npy file of at most 4 GB.\n"
    "\n"
    "Windows\n"
    "  --faces LIST              face list (may repeat)\n"
    "  --negatives LIST          pictures to harvest windows from (may repeat)\n"
    "  --root DIR                folder the lists' picture paths are relative to\n"
    "  --lfw FILE.npy            100 x 100 grey face crops, jittered as well\n"
    "  --augment N               jittered windows per face (default 40)\n"
    "  --step N                  scan step in pixels (default 2)\n"
    "  --per-depth N             windows kept per teacher depth (default 3000)\n"
    "  --accepted N              windows the teacher accepts, kept (default 20000)\n"
    "  --held-every N            one picture in N only measures (default 5)\n"
    "Distilling\n"
    "  --stumps-per-dropped R    new stumps per dropped teacher stump (default 1.5)\n"
    "  --windows-per-stage N     windows each stage is fitted on (default 12000)\n"
    "  --max-features N          features drawn at random (default 15000)\n"
    "  --threads N               threads (default 2)\n"
    "  --seed N                  random seed (default 1)\n"
    "  --first NAME, --second NAME  the finder's name (default Distilled_Cascade)\n"
    "  --measure FILE.xml        compare these cascade files with the teacher on\n"
    "                            the held-aside windows, fit nothing (may repeat)\n"
    "One strong classifier on the teacher's decisions\n"
    "  --single-stage OUT2.xml   also train it, written to OUT2.xml\n"
    "  --single-only             train only it (OUT.xml is not written)\n"
    "  --max-weak N              its weak classifiers (default 200)\n"
    "  --hit R                   face windows it keeps (default 0.98)\n"
    "  --negatives-per-round N   face-free windows per round (default 8000)\n"
    "  --positives N             accepted windows it learns from (default 20000)\n"
    "  --rounds N                rounds of mining (default 3)\n"
    "  --mined N                 windows mined per round (default 4000)\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 when the files were written, 1 on bad input, 2 on a usage\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
  const Arguments args(argc, argv, {"single-only"});
  // Comes before the usage checks, so that --help works without the two operands.
  if (args.wantsHelp()) return training::printHelp(kHelp);
  // Has to name each option read anywhere in this program: one that is read but not listed here is
  // refused as unknown, with exit status 2.
  const std::string unknown = args.unknown(
      {"faces", "negatives", "root", "lfw", "augment", "step", "per-depth", "accepted", "held-every",
       "stumps-per-dropped", "windows-per-stage", "max-features", "threads", "seed", "first", "second",
       "single-stage", "single-only", "max-weak", "hit", "negatives-per-round", "rounds", "mined", "positives", "measure",
       "vote-model"});
  // Two operands are required in every mode, even with --measure or --single-only, where OUT.xml
  // is not written.
  if (!unknown.empty() || args.operands().size() != 2) {
    std::fprintf(stderr,
                 "usage: %s OPENCV.xml OUT.xml --faces LIST... --negatives LIST... [--root DIR] [--lfw FILE.npy] "
                 "[--single-stage OUT2.xml] (--help for the rest)%s%s\n",
                 argv[0], unknown.empty() ? "" : "; unknown option ", unknown.c_str());
    return 2;
  }
  {
    // All input files are checked before the harvest, so a bad path is reported at once and not
    // after a long scan. The first problem found is kept, as each later check runs only while
    // there is none.
    std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}, {"negatives", training::kMaxListFileBytes}, {"measure", training::kMaxCascadeFileBytes}});
    if (problem.empty()) problem = training::inputFileProblem(args.operands()[0], training::kMaxCascadeFileBytes);
    if (problem.empty() && args.has("lfw")) {
      problem = training::inputFileProblem(training::lfwPath(args), training::kMaxArrayFileBytes);
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  const std::string source = args.operands()[0];
  // Kept until the end of main, because its comment supplies the notice lines of the files written
  // below.
  training::CvCascade cv;
  std::string why;
  if (!training::readOpenCvCascadeFile(source, cv, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const training::TeacherCascade teacher(cv);
  // One depth for each stage that can reject a window and a last one for windows that pass them
  // all: 20 stages give depths 0 to 20, and 20 means accepted.
  const size_t depths = teacher.stageCount() + 1;
  const unsigned seed = static_cast<unsigned>(args.number("seed", 1));
  const size_t perDepth = static_cast<size_t>(args.number("per-depth", 3000));
  const size_t acceptedCap = static_cast<size_t>(args.number("accepted", 20000));
  // Bounded below by 1 because it serves as a divisor in the sizes below. The harvest reads the
  // option again without this bound, and there 0 means that nothing is held aside.
  const size_t heldEvery = static_cast<size_t>(std::max(1.0, args.number("held-every", 5)));
  // The held reservoir is sized to its share of the pictures. With the defaults, four pictures
  // train for each one held, so it keeps 3000 / 4 + 1 = 751 windows per depth and 20000 / 5 + 1 =
  // 4001 accepted ones. The inner choice avoids dividing by zero when heldEvery is 1, and the
  // added 1 keeps small settings from rounding down to no room at all.
  Harvest h{training::DepthReservoirs(depths, perDepth, acceptedCap, seed),
            training::DepthReservoirs(depths, perDepth / (heldEvery - 1 > 0 ? heldEvery - 1 : 1) + 1,
                                      acceptedCap / heldEvery + 1, seed + 1),
            {}};
  if (!harvest(args, teacher, h, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  reportDepths(h);

  training::TrainerOptions poolOptions;
  poolOptions.window = teacher.windowWidth();
  poolOptions.maxFeatures = static_cast<size_t>(args.number("max-features", 15000));
  poolOptions.seed = seed;
  // Drawn once, so the cascade and the single strong classifier choose from the same features.
  const std::vector<training::FeatureShape> pool = training::featurePool(poolOptions);
  const int threads = static_cast<int>(args.number("threads", 2));

  // Returns before either kind of training, so --single-stage and --vote-model have no effect
  // together with --measure. The teacher's import is always the first column, as the baseline. One
  // unreadable file ends the run before any table is printed.
  if (args.has("measure")) {
    std::vector<std::string> names{"import"};
    std::vector<training::CascadeModel> models{teacher.imported()};
    for (const std::string& file : args.all("measure")) {
      training::CascadeModel m;
      if (!training::readCascadeFile(file, m, why)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
      }
      names.push_back(baseName(file));
      models.push_back(std::move(m));
    }
    reportCascades(names, models, h.held);
    return 0;
  }
  // With --single-only the function is not even called, so the --vote-model file is not written
  // either.
  if (!args.has("single-only") && !distillAndWrite(args, cv, teacher, h, pool, threads, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }

  if (args.has("single-stage")) {
    training::SingleStageOptions single;
    single.maxWeak = static_cast<int>(args.number("max-weak", 200));
    single.hitRate = args.number("hit", 0.98);
    single.negatives = static_cast<size_t>(args.number("negatives-per-round", 8000));
    single.positives = static_cast<size_t>(args.number("positives", 20000));
    single.rounds = static_cast<int>(args.number("rounds", 3));
    single.minedPerRound = static_cast<size_t>(args.number("mined", 4000));
    single.threads = threads;
    single.seed = seed;
    const std::string out = args.get("single-stage");
    // Takes the model by value, so a round's classifier is labelled in a copy while the training
    // goes on with its own. Round files and the final file both pass through here and so carry the
    // same names and notice.
    auto named = [&](training::CascadeModel one) {
      one.firstName = "Frontal";
      one.secondName = "SingleStage";
      std::ostringstream provenance;
      // The count is read from the model passed in, so each round's file states its own size.
      provenance << "Provenance: one strong classifier of " << one.weakCount()
                 << " weak classifiers trained by vistamorra-distill on the decisions of " << baseName(source)
                 << " (Debian package opencv-data) over windows of face-free and face pictures; no face labels.";
      // Learnt from the teacher's decisions, so the teacher's notice goes with it.
      one.noticeLines = {provenance.str(), "Notice of the teacher's file follows."};
      for (const std::string& line : training::noticeLinesOf(cv.comment)) one.noticeLines.push_back(line);
      return one;
    };
    // Each round's classifier is kept beside the final one, so a long run
    // can be stopped and its last round used.
    const training::CascadeModel one = training::trainSingleStageFromTeacher(
        teacher, h.training, h.pictures, pool, single, out + ".scratch", say,
        [&](const training::CascadeModel& model, int round) {
          // A round file that cannot be written does not stop the training; only the final write
          // below is checked. For OUT2.xml, round 2 goes to "OUT2.xml.round2".
          std::string ignored;
          training::writeCascadeFile(named(model), out + ".round" + std::to_string(round), ignored);
        });
    if (!training::writeCascadeFile(named(one), out, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
    say("wrote " + out);
  }
  return 0;
}
