#include "vistamorra/training/ScanChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vistamorra/training/Arguments.h"

namespace training {

namespace {

// The second read skips spaces, so "1.5 " passes while "1.5x" fails. out is written only on
// success, which lets callers preload it with a default.
bool parseNumber(const std::string& text, double& out) {
  std::istringstream in(text);
  double value = 0.0;
  char extra = 0;
  if (!(in >> value) || in >> extra || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// Takes any spelling of a whole number, such as 3.0 or 1e3. The limits are checked before the
// cast, so the value is known to fit an int.
bool parseCount(const std::string& text, int& out) {
  double value = 0.0;
  if (!parseNumber(text, value) || value < 0 || value > 1000000 || value != std::floor(value)) return false;
  out = static_cast<int>(value);
  return true;
}

// Shortest fixed-point text that reads back as the same double, never an
// exponent, so that the line reads as the plain decimal the file format
// describes.
std::string decimal(double value) {
  // 0.1 reads back exactly after one digit and stays "0.1"; 2 is printed as "2.0" and then cut to
  // "2". At 17 digits the search ends with whatever text it has.
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string s = text;
  while (s.size() > 1 && s.back() == '0' && s.find('.') != std::string::npos) s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// The command line's reach, or what --border, --border-from, --border-fill
// and --min-window ask for instead.
bool reachFromArguments(const Arguments& args, MOLBRIC::ScanReach& reach, std::string& why) {
  // Starts from the command line's settings, so each argument changes only its own field.
  reach = commandLineReach();
  double border = reach.border, from = reach.borderFrom, minWindow = reach.minWindow;
  // Defaults pass through decimal as text, so given and missing arguments go through the same
  // checks. The fields of reach are set only after all three have passed.
  if (!parseNumber(args.get("border", decimal(border)), border) || border < 0 || border > 1 ||
      !parseNumber(args.get("border-from", decimal(from)), from) || from <= 0 ||
      !parseNumber(args.get("min-window", decimal(minWindow)), minWindow) || minWindow < 0 ||
      minWindow != std::floor(minWindow)) {
    why = "--border takes 0 to 1, --border-from more than 0 and --min-window a whole number of pixels";
    return false;
  }
  // An empty fill means the argument was not given, and the fill from commandLineReach stands.
  const std::string fill = args.get("border-fill", "");
  if (fill == "edge") reach.fill = MOLBRIC::EdgeFill::EdgePixel;
  else if (fill == "mirror") reach.fill = MOLBRIC::EdgeFill::Mirror;
  else if (fill == "grey") reach.fill = MOLBRIC::EdgeFill::MeanGrey;
  else if (!fill.empty()) {
    why = "--border-fill takes edge, mirror or grey, not \"" + fill + "\"";
    return false;
  }
  reach.border = border;
  reach.borderFrom = from;
  reach.minWindow = static_cast<int>(minWindow);
  double dense = reach.denseUpTo;
  if (!parseNumber(args.get("dense-up-to", decimal(dense)), dense) || dense < 0) {
    why = "--dense-up-to takes a window width in pixels";
    return false;
  }
  // A fraction is accepted here and cut off: 30.7 becomes 30. --min-window refuses one instead.
  reach.denseUpTo = static_cast<int>(dense);
  return true;
}

}  // namespace

bool scanChoiceFromArguments(const Arguments& args, const MOLBRIC::VoteModel* voteModel, ScanChoice& out,
                             std::string& why) {
  const std::string group = args.get("group", "touching");
  ScanChoice choice;
  if (group != "touching" && group != "neighbours") {
    why = "--group takes touching or neighbours, not \"" + group + "\"";
    return false;
  }
  const bool vote = group == "neighbours";
  choice.grouping.rule = vote ? MOLBRIC::GroupingRule::Neighbours : MOLBRIC::GroupingRule::Touching;
  if (!vote && args.has("min-neighbours")) {
    why = "--min-neighbours applies to --group neighbours only";
    return false;
  }
  choice.options.grouping = choice.grouping.rule;
  double stageOffset = 0.0;
  if (args.has("stage-offset")) {
    if (!parseNumber(args.get("stage-offset"), stageOffset)) {
      why = "--stage-offset takes a number, not \"" + args.get("stage-offset") + "\"";
      return false;
    }
    choice.options.stageOffset = stageOffset;
  }
  if (args.has("min-neighbours") && !parseCount(args.get("min-neighbours"), choice.options.minNeighbours)) {
    why = "--min-neighbours takes a whole number of 0 or more, not \"" + args.get("min-neighbours") + "\"";
    return false;
  }
  if (!vote && (args.has("tilt") || args.has("tilt-step") || args.has("turned-shrink") || args.has("mirror-turned") ||
                args.has("same-place") || args.has("square-overlap"))) {
    why = "--tilt, --tilt-step, --turned-shrink, --mirror-turned, --same-place and --square-overlap apply to --group "
          "neighbours only";
    return false;
  }
  if (vote) {
    double maxTilt = kDefaultMaxTilt, step = kTiltStep, shrink = 1.0;
    // Without --tilt the command line's default tilt, as vistamorra-find searches.
    if ((args.has("tilt") && !parseNumber(args.get("tilt"), maxTilt)) || maxTilt < 0 || maxTilt > 90 ||
        !parseNumber(args.get("tilt-step", "22.5"), step) || step <= 0 ||
        !parseNumber(args.get("turned-shrink", "1"), shrink) || shrink < 1) {
      why = "--tilt takes 0 to 90 degrees, --tilt-step more than 0 and --turned-shrink 1 or more";
      return false;
    }
    choice.options.tilt = tiltRange(maxTilt);
    if (args.has("tilt-step")) choice.options.tilt.maxStep = step;
    if (args.has("turned-shrink")) choice.options.tilt.turnedShrink = shrink;
    if (args.has("mirror-turned")) choice.options.tilt.mirrorTurned = true;
    if (args.has("same-place") &&
        (!parseNumber(args.get("same-place"), choice.options.tilt.samePlaceReach) || choice.options.tilt.samePlaceReach < 0)) {
      why = "--same-place takes a number of 0 or more";
      return false;
    }
    std::vector<double> confirm;
    if (args.has("confirm") && (!parseNumberList(args.get("confirm"), confirm, why) || confirm.size() != 2 ||
                                confirm[1] < 0)) {
      why = "--confirm takes OFFSET,WINDOWS: a stage offset and windows a neighbour, 0 or more";
      return false;
    }
    if (confirm.size() == 2) {
      choice.options.tilt.confirmOffset = confirm[0];
      choice.options.tilt.confirmWindows = confirm[1];
    }
    if (args.has("square-overlap") &&
        (!parseNumber(args.get("square-overlap"), choice.options.tilt.squareOverlap) || !(choice.options.tilt.squareOverlap > 0))) {
      why = "--square-overlap takes a number above 0 (above 1: no face is dropped for it)";
      return false;
    }
  }
  if (vote && !reachFromArguments(args, choice.options.reach, why)) return false;
  if (vote) {
    choice.options.secondBox = commandLineSecondBox();
    std::vector<double> rule;
    if (args.has("second-box") && (!parseNumberList(args.get("second-box"), rule, why) || rule.size() > 2 ||
                                   rule[0] < 0 || rule[0] > 1 || (rule.size() == 2 && (rule[1] < 0 || rule[1] > 2)))) {
      why = "--second-box takes RATIO[,REACH]: a ratio from 0 (off) to 1 and a reach from 0 to 2";
      return false;
    }
    if (!rule.empty()) choice.options.secondBox.maxSizeRatio = rule[0];
    if (rule.size() == 2) choice.options.secondBox.reach = rule[1];
    if (args.has("no-face-check")) choice.options.faceCheck = false;
  }
  const ResolvedScan scan = resolveScan(choice.options, vote ? voteModel : nullptr);
  choice.grouping = scan.grouping;
  choice.stageOffset = scan.request.stageOffset;
  std::ostringstream text;
  if (vote) {
    text << "neighbour vote, min-neighbours " << choice.grouping.vote.minNeighbours << ", stage offset "
         << decimal(choice.stageOffset)
         << (voteModel ? " (from the vote model's thresholds)" : " (no vote model: the cascade's own stages)");
    const MOLBRIC::ScanReach& reach = choice.options.reach;
    if (reach.border > 0)
      text << ", margin " << decimal(reach.border) << " of the shorter side ("
           << (reach.fill == MOLBRIC::EdgeFill::Mirror ? "mirror" : reach.fill == MOLBRIC::EdgeFill::MeanGrey ? "grey" : "edge")
           << ") for windows from " << decimal(reach.borderFrom) << " of it";
    if (reach.minWindow > 0) text << ", enlarged levels down to windows of " << reach.minWindow << " pixels";
    if (choice.options.secondBox.on())
      text << ", no second box of at most " << decimal(choice.options.secondBox.maxSizeRatio) << " of a face's width within "
           << decimal(choice.options.secondBox.reach) << " of it";
    if (choice.options.tilt.maxTilt > 0)
      text << ", tilt " << decimal(choice.options.tilt.maxTilt) << " in steps of " << decimal(choice.options.tilt.step())
           << ", turned pictures shrunk by " << decimal(choice.options.tilt.turnedShrink)
           << (choice.options.tilt.mirrorTurned ? " and mirrored" : "")
           << ", one face within " << decimal(choice.options.tilt.samePlaceReach) << " of its size";
    if (voteModel && voteModel->check.on())
      text << (choice.options.faceCheck ? ", the model's face check" : ", the model's face check off");
    if (choice.options.tilt.maxTilt > 0 && choice.options.tilt.squareOverlap <= 1)
      text << ", no square overlapping a stronger face's by " << decimal(choice.options.tilt.squareOverlap) << " of its area";
  } else {
    text << "touching, stage offset " << decimal(choice.stageOffset);
  }
  choice.description = text.str();
  out = choice;
  return true;
}

// Splits at commas. "1,,2" fails on its empty item, "1,2," passes because nothing follows the last
// comma, and an empty text is refused as an empty list. out is replaced only when all items have
// been read.
bool parseNumberList(const std::string& text, std::vector<double>& out, std::string& why) {
  std::vector<double> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    double value = 0.0;
    if (!parseNumber(item, value)) {
      why = "\"" + item + "\" in \"" + text + "\" is not a number";
      return false;
    }
    values.push_back(value);
  }
  if (values.empty()) {
    why = "an empty list of numbers";
    return false;
  }
  out = values;
  return true;
}

}  // namespace training
