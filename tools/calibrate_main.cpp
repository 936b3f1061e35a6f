// Calibrates a cascade for one of the two groupings on training pictures
// (faces and face-free).
//
// Touching (the default): the desktop program's grouping keeps every lone
// accepted window as a face, so the stage thresholds themselves are moved:
// each of the given offsets is tried and the one with the most faces found
// less `cost` times the false detections is written into OUT's thresholds.
//
// Neighbours: the vote runs a vote model of its own (see VoteModel.h), read
// from MODEL (a vote model file, or a cascade file taken as the model of its
// own stages). Every pair of a stage offset (relative to MODEL's thresholds)
// and a minNeighbours is scored the same way on the vote's scan, and the
// best, or the one --keep names (chosen on development pictures between the
// best few; only it is scored then), is written to OUT as a vote model with
// the offset added to every stage threshold and that minNeighbours.
//
// vistamorra-calibrate CASCADE OUT --faces LIST... --negatives LIST... [--root DIR]
//                      [--offsets A,B,...] [--cost 0.5] [--last N]
//                      [--first NAME --second NAME] [--provenance TEXT]
// vistamorra-calibrate MODEL OUT.vote --group neighbours --faces LIST... --negatives LIST...
//                      [--root DIR] [--offsets A,B,...] [--cost 0.5]
//                      [--min-neighbours A,B,...] [--keep OFFSET,N] [--provenance TEXT]
//
// vistamorra-calibrate CASCADE OUT.vote --vote-stages DISTILLED
//
// writes the vote model of DISTILLED's stages (a cascade whose every stage
// begins with CASCADE's stumps, as vistamorra-distill writes one: the vote's
// added stumps follow them) with DISTILLED's stage thresholds and 3
// neighbours; nothing is scanned. Calibrate OUT for the vote afterwards: the
// vote's offsets are then relative to those stage thresholds.
//
// vistamorra-calibrate MODEL OUT.vote --append-stages STAGES.vote [--provenance TEXT]
//
// writes MODEL (a vote model, or a cascade taken as one) with the stages of
// STAGES (a vote model file, as vistamorra-hardneg writes one) after its own,
// thresholds as they are; nothing is scanned. Calibrate OUT afterwards.
//
// --last N shifts only the last N stages (touching only; all by default).
// --min-neighbours lists the vote's candidates (default 1,2,3,4).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/Dataset.h"
#include "CascadeScan.h"
#include "Detector.h"
#include "vistamorra/training/Evaluation.h"
#include "HaarFeature.h"
#include "Imagerie.h"
#include "vistamorra/training/ScanChoice.h"
#include "vistamorra/training/VoteModelFile.h"

namespace {

struct Loaded {
  std::unique_ptr<MOLBRIC::GreyImagerie> image;
  std::vector<training::Box> faces;
};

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

struct VoteCandidate {
  double offset;
  int minNeighbours;
  training::Tally tally;
  double score;
};

// One scan per offset; every minNeighbours votes on the same accepted windows.
// The offset moves the last `last` stages only.
std::vector<VoteCandidate> sweepVote(const MOLBRIC::VoteModel& model, std::vector<Loaded>& pictures,
                                     const std::vector<double>& offsets, const std::vector<int>& neighbours,
                                     double cost, size_t last) {
  MOLBRIC::ScanRequest request = MOLBRIC::ScanRequest::vote(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  request.places = model.places;
  request.mirror = model.mirror;
  std::vector<VoteCandidate> candidates;
  std::printf("%10s %6s %6s %6s %6s %8s\n", "offset", "min-n", "faces", "found", "false", "score");
  for (double offset : offsets) {
    // The thresholds moved as the written model will hold them.
    MOLBRIC::VoteModel shifted = model;
    training::calibrateVoteModel(shifted, offset, shifted.minNeighbours, last);
    const MOLBRIC::CascadeScan stages(model.windowWidth, model.windowHeight, std::move(shifted.stages));
    std::vector<training::Tally> tallies(neighbours.size());
    for (Loaded& p : pictures) {
      std::vector<MOLBRIC::Rectangle> accepted;
      stages.collect(*p.image, request, accepted);
      for (size_t k = 0; k < neighbours.size(); ++k) {
        MOLBRIC::NeighbourVote vote;
        vote.minNeighbours = neighbours[k];
        std::vector<MOLBRIC::Detection> faces;
        MOLBRIC::groupByNeighbours(accepted, vote, faces);
        tallies[k] += training::matchDetections(p.faces, training::toPictureBoxes(faces));
      }
    }
    for (size_t k = 0; k < neighbours.size(); ++k) {
      const training::Tally& t = tallies[k];
      const double score = t.found - cost * t.falseDetections;
      std::printf("%10.4f %6d %6d %6d %6d %8.2f\n", offset, neighbours[k], t.faces, t.found, t.falseDetections, score);
      candidates.push_back({offset, neighbours[k], t, score});
    }
    std::fflush(stdout);
  }
  return candidates;
}

int fail(const char* program, const std::string& why, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return status;
}

int calibrateVote(const training::Arguments& args, MOLBRIC::VoteModel model, std::vector<Loaded>& pictures,
                  const char* program) {
  std::string why;
  std::vector<double> offsets, neighbourValues, keep;
  if (!training::parseNumberList(args.get("offsets", "-0.45,-0.35,-0.25,-0.15,0"), offsets, why) ||
      !training::parseNumberList(args.get("min-neighbours", "1,2,3,4"), neighbourValues, why) ||
      (args.has("keep") && !training::parseNumberList(args.get("keep"), keep, why)))
    return fail(program, why, 2);
  std::vector<int> neighbours;
  for (double n : neighbourValues) {
    if (n < 0 || n > 1000 || n != static_cast<int>(n)) return fail(program, "--min-neighbours takes whole numbers 0 to 1000", 2);
    neighbours.push_back(static_cast<int>(n));
  }
  if (args.has("keep") && (keep.size() != 2 || keep[1] < 0 || keep[1] > 1000 || keep[1] != static_cast<int>(keep[1])))
    return fail(program, "--keep takes OFFSET,N with N a whole number 0 to 1000", 2);
  const double lastStages = args.number("last", static_cast<double>(model.stages.size()));
  if (lastStages < 1 || lastStages != static_cast<size_t>(lastStages))
    return fail(program, "--last takes a whole number of stages, 1 or more", 2);
  const size_t last = static_cast<size_t>(lastStages);

  // A kept candidate is only scored (its training figures), not swept around.
  if (args.has("keep")) {
    offsets = {keep[0]};
    neighbours = {static_cast<int>(keep[1])};
  }
  const std::vector<VoteCandidate> candidates =
      sweepVote(model, pictures, offsets, neighbours, args.number("cost", 0.5), last);
  VoteCandidate chosen = candidates.front();
  for (const VoteCandidate& c : candidates)
    if (c.score > chosen.score) chosen = c;

  training::calibrateVoteModel(model, chosen.offset, chosen.minNeighbours, last);
  if (args.has("provenance")) model.notes.insert(model.notes.begin(), args.get("provenance"));
  if (!training::writeVoteModelFile(model, args.operands()[1], why)) return fail(program, why);
  std::printf("kept stage offset %.17g, min-neighbours %d%s\n", chosen.offset, chosen.minNeighbours,
              args.has("keep") ? " (named by --keep)" : "");
  return 0;
}

int calibrateTouching(const training::Arguments& args, const training::CascadeModel& model,
                      std::vector<Loaded>& pictures, const char* program) {
  std::string why;
  std::vector<double> offsets;
  if (!training::parseNumberList(args.get("offsets", "-0.2,-0.1,0,0.1,0.2"), offsets, why))
    return fail(program, why, 2);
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
  if (!training::writeCascadeFile(best, args.operands()[1], why)) return fail(program, why);
  std::printf("kept offset %.4f\n", bestOffset);
  return 0;
}

}  // namespace

int writeVoteStages(const training::Arguments& args, const training::CascadeModel& model, const char* program) {
  training::CascadeModel distilled;
  MOLBRIC::VoteModel vote;
  std::string why;
  if (!training::readCascadeFile(args.get("vote-stages"), distilled, why) ||
      !training::voteModelFromDistilled(model, distilled, 3, vote, why) ||
      !training::writeVoteModelFile(vote, args.operands()[1], why))
    return fail(program, why);
  std::printf("%d vote stumps (%d added to the cascade's) in %zu stages written\n", distilled.weakCount(),
              distilled.weakCount() - model.weakCount(), vote.stages.size());
  return 0;
}

int appendStages(const training::Arguments& args, const char* program) {
  MOLBRIC::VoteModel model, more;
  std::string why;
  if (!training::readVoteModelOrCascade(args.operands()[0], model, why) ||
      !MOLBRIC::readVoteModel(args.get("append-stages"), more, why) ||
      !training::appendVoteStages(model, more, why))
    return fail(program, why);
  if (args.has("provenance")) model.notes.push_back(args.get("provenance"));
  if (!training::writeVoteModelFile(model, args.operands()[1], why)) return fail(program, why);
  std::printf("%zu stages appended: %zu stages written\n", more.stages.size(), model.stages.size());
  return 0;
}

namespace {

const char* const kHelp =
    "usage: vistamorra-calibrate CASCADE OUT --faces LIST... --negatives LIST... [options]\n"
    "       vistamorra-calibrate CASCADE OUT --vote-stages DISTILLED\n"
    "       vistamorra-calibrate MODEL OUT --append-stages STAGES\n"
    "\n"
    "Calibrates a cascade for one of the two groupings on training pictures and\n"
    "writes it to OUT. Touching (the default): each stage-threshold offset is\n"
    "tried and the one with the most faces found less COST times the false\n"
    "detections is written into OUT's thresholds. Neighbours: the classifiers\n"
    "and thresholds stay byte for byte; the best pair of a stage offset and a\n"
    "minNeighbours (or the one --keep names) is written as the calibration line.\n"
    "With --vote-stages, CASCADE is written with what DISTILLED adds to its\n"
    "stages as the vote's lines; nothing is scanned. With --append-stages, the\n"
    "vote model MODEL is written with the stages of the vote model file STAGES\n"
    "after its own; nothing is scanned. CASCADE, DISTILLED and the\n"
    "lists must be regular files of at most 64 MB.\n"
    "\n"
    "  --faces LIST              face list (may repeat)\n"
    "  --negatives LIST          face-free pictures (may repeat)\n"
    "  --root DIR                folder the lists' picture paths are relative to\n"
    "  --group touching|neighbours  the grouping calibrated for (default touching)\n"
    "  --offsets A,B,...         stage offsets tried (default -0.45,-0.35,-0.25,\n"
    "                            -0.15,0 for touching; -0.2,-0.1,0,0.1,0.2 for the\n"
    "                            vote)\n"
    "  --cost C                  weight of a false detection (default 0.5)\n"
    "  --last N                  shift only the last N stages (default all)\n"
    "  --min-neighbours A,B,...  the vote's candidates (default 1,2,3,4)\n"
    "  --keep OFFSET,N           write this pair, scored alone (neighbours only)\n"
    "  --vote-stages DISTILLED   see above\n"
    "  --append-stages STAGES    see above\n"
    "  --first NAME, --second NAME  the finder's name (FIRST_SECOND)\n"
    "  --provenance TEXT         a line of provenance for OUT's notice\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on bad input, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"faces", "negatives", "root", "offsets", "cost", "last", "first", "second",
                                             "provenance", "group", "min-neighbours", "keep", "vote-stages",
                                             "append-stages"});
  const std::string group = args.get("group", "touching");
  if (!unknown.empty() || args.operands().size() != 2 || (group != "touching" && group != "neighbours")) {
    std::fprintf(stderr,
                 "usage: %s CASCADE OUT --faces LIST... --negatives LIST... [--root DIR] "
                 "[--offsets A,B,...] [--cost C] [--last N] [--first NAME --second NAME] [--provenance TEXT]\n"
                 "       %s MODEL OUT.vote --group neighbours --faces LIST... --negatives LIST... [--root DIR] "
                 "[--offsets A,B,...] [--cost C] [--min-neighbours A,B,...] [--keep OFFSET,N] [--provenance TEXT]\n"
                 "       %s CASCADE OUT.vote --vote-stages DISTILLED.xml\n"
                 "       %s MODEL OUT.vote --append-stages STAGES.vote\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  {
    std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}, {"negatives", training::kMaxListFileBytes}, {"vote-stages", training::kMaxCascadeFileBytes}, {"append-stages", MOLBRIC::kMaxVoteModelBytes}});
    if (problem.empty()) problem = training::inputFileProblem(args.operands()[0], training::kMaxCascadeFileBytes);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  if (args.has("append-stages")) return appendStages(args, argv[0]);
  if (group == "touching" && (args.has("min-neighbours") || args.has("keep"))) {
    std::fprintf(stderr, "%s: --min-neighbours and --keep apply to --group neighbours only\n", argv[0]);
    return 2;
  }
  training::CascadeModel model;
  MOLBRIC::VoteModel vote;
  std::string why;
  const bool read = group == "neighbours" && !args.has("vote-stages")
                        ? training::readVoteModelOrCascade(args.operands()[0], vote, why)
                        : training::readCascadeFile(args.operands()[0], model, why);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  if (args.has("vote-stages")) return writeVoteStages(args, model, argv[0]);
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
  if (group == "neighbours") return calibrateVote(args, vote, pictures, argv[0]);
  return calibrateTouching(args, model, pictures, argv[0]);
}
