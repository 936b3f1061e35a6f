#ifndef VISTAMORRA_TRAINING_SCANCHOICE_H
#define VISTAMORRA_TRAINING_SCANCHOICE_H

#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"
#include "VoteModel.h"

namespace training {

class Arguments;

// How the tools scan and group: which grouping, the vote's parameters and
// the stage-threshold offset applied while scanning.
struct ScanChoice {
  // What the arguments ask for, as the finder takes it.
  DetectOptions options;
  // What that comes to with the finder's vote model.
  MOLBRIC::FaceGrouping grouping;
  double stageOffset = 0.0;
  // One line for the tools' reports, e.g. "neighbour vote, min-neighbours 2,
  // stage offset -0.3 (from the vote model's thresholds)".
  std::string description;
};

// From --group touching|neighbours (touching when absent), --min-neighbours N
// and --stage-offset X. The vote takes minNeighbours from the vote model when
// no option gives it (OpenCV's 3 without a model), and the offset moves the
// thresholds the search runs with (0 when absent). False with the reason for
// an unknown grouping, a value that is not a number of the right kind, or
// --min-neighbours with the touching grouping.
bool scanChoiceFromArguments(const Arguments& args, const MOLBRIC::VoteModel* voteModel, ScanChoice& out,
                             std::string& why);

// Parses "a,b,c" as numbers; false with the item that is not one.
bool parseNumberList(const std::string& text, std::vector<double>& out, std::string& why);

}  // namespace training

#endif
