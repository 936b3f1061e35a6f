#ifndef VISTAMORRA_TRAINING_SCANCHOICE_H
#define VISTAMORRA_TRAINING_SCANCHOICE_H

#include <string>
#include <vector>

#include "CascadeModel.h"
#include "Detector.h"
#include "Finder.h"

namespace training {

class Arguments;

// How the tools scan and group: which grouping, the vote's parameters and
// the stage-threshold offset applied while scanning.
struct ScanChoice {
  // What the arguments ask for, as the finder takes it.
  DetectOptions options;
  // What that comes to with the file's calibration line.
  MOLBRIC::FaceGrouping grouping;
  double stageOffset = 0.0;
  // One line for the tools' reports, e.g. "neighbour vote, min-neighbours 2,
  // stage offset -0.3 (the file's calibration)".
  std::string description;
};

// From --group touching|neighbours (touching when absent), --min-neighbours N
// and --stage-offset X. The vote takes what the options do not give from the
// file's calibration line, and OpenCV's 3 neighbours and offset 0 when the
// file has none; touching takes only --stage-offset (0 when absent). False
// with the reason for an unknown grouping, a value that is not a number of
// the right kind, or --min-neighbours with the touching grouping.
bool scanChoiceFromArguments(const Arguments& args, const MOLBRIC::VoteCalibration& fileCalibration,
                             ScanChoice& out, std::string& why);

// The calibration line that the kernel reads from a cascade file's free text.
std::string voteCalibrationLine(double stageOffset, int minNeighbours);

// Puts the calibration line first in the model's free text, in place of any
// calibration line it had; classifiers and thresholds stay as they are.
void setVoteCalibration(CascadeModel& model, double stageOffset, int minNeighbours);

// Writes what `distilled` adds to the model's stages as the vote's free-text
// lines (its extra stumps, and the thresholds of the stages it changes), in
// place of any the model had; the model's classifiers and thresholds stay as
// they are. False with why when a stage of `distilled` does not begin with
// exactly the model's stumps of that stage, or when an extra stump is not a
// two-rectangle one.
bool setVoteSupplement(CascadeModel& model, const CascadeModel& distilled, std::string& why);

// Parses "a,b,c" as numbers; false with the item that is not one.
bool parseNumberList(const std::string& text, std::vector<double>& out, std::string& why);

}  // namespace training

#endif
