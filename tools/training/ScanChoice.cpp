#include "ScanChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Arguments.h"

namespace training {

namespace {

// A line's first word, empty for a blank line.
std::string firstWord(const std::string& line) {
  std::istringstream words(line);
  std::string first;
  words >> first;
  return first;
}

bool parseNumber(const std::string& text, double& out) {
  std::istringstream in(text);
  double value = 0.0;
  char extra = 0;
  if (!(in >> value) || in >> extra || !std::isfinite(value)) return false;
  out = value;
  return true;
}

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

}  // namespace

bool scanChoiceFromArguments(const Arguments& args, const MOLBRIC::VoteCalibration& fileCalibration,
                             ScanChoice& out, std::string& why) {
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
  const ResolvedScan scan = resolveScan(choice.options, fileCalibration);
  choice.grouping = scan.grouping;
  choice.stageOffset = scan.stageOffset;
  std::ostringstream text;
  if (vote) {
    const bool fromFile = fileCalibration.present && !(args.has("stage-offset") && args.has("min-neighbours"));
    text << "neighbour vote, min-neighbours " << choice.grouping.vote.minNeighbours << ", stage offset "
         << decimal(choice.stageOffset)
         << (fromFile ? " (the file's calibration where no option gives it)"
                      : fileCalibration.present ? "" : " (the file has no vote calibration)");
  } else {
    text << "touching, stage offset " << decimal(choice.stageOffset);
  }
  choice.description = text.str();
  out = choice;
  return true;
}

std::string voteCalibrationLine(double stageOffset, int minNeighbours) {
  return std::string(MOLBRIC::kVoteLineKeyword) + " stage-offset " + decimal(stageOffset) + " min-neighbours " + std::to_string(minNeighbours);
}

void setVoteCalibration(CascadeModel& model, double stageOffset, int minNeighbours) {
  std::vector<std::string> kept;
  for (const std::string& line : model.noticeLines)
    // The kernel reads the first line whose first word is the keyword, well formed or not.
    if (firstWord(line) != MOLBRIC::kVoteLineKeyword) kept.push_back(line);
  kept.insert(kept.begin(), voteCalibrationLine(stageOffset, minNeighbours));
  model.noticeLines = kept;
}

namespace {

bool sameStump(const Stump& a, const Stump& b) {
  auto same = [](const WeightedRectangle& p, const WeightedRectangle& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height && p.weight == q.weight;
  };
  return same(a.r0, b.r0) && same(a.r1, b.r1) && a.threshold == b.threshold && a.alpha == b.alpha &&
         a.polarity == b.polarity;
}

std::string exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string rectangleWords(const WeightedRectangle& r) {
  return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
         std::to_string(r.height) + " " + exact(r.weight);
}

bool isSupplementLine(const std::string& line) {
  const std::string first = firstWord(line);
  return first == MOLBRIC::kVoteStumpKeyword || first == MOLBRIC::kVoteStageKeyword;
}

}  // namespace

bool setVoteSupplement(CascadeModel& model, const CascadeModel& distilled, std::string& why) {
  if (distilled.stages.size() != model.stages.size() || distilled.windowWidth != model.windowWidth ||
      distilled.windowHeight != model.windowHeight) {
    why = "the two cascades differ in their stages or base window";
    return false;
  }
  std::vector<std::string> supplement;
  for (size_t s = 0; s < model.stages.size(); ++s) {
    const std::vector<Stump>& own = model.stages[s].stumps;
    const std::vector<Stump>& more = distilled.stages[s].stumps;
    if (more.size() < own.size() || !std::equal(own.begin(), own.end(), more.begin(), sameStump)) {
      why = "stage " + std::to_string(s + 1) + " does not begin with the cascade's own stumps";
      return false;
    }
    const std::string stage = std::to_string(s + 1);
    for (size_t k = own.size(); k < more.size(); ++k) {
      const Stump& t = more[k];
      supplement.push_back(std::string(MOLBRIC::kVoteStumpKeyword) + " " + stage + " " + rectangleWords(t.r0) + " " + rectangleWords(t.r1) +
                           " " + exact(t.threshold) + " " + exact(t.alpha) + " " + (t.polarity ? "1" : "0"));
    }
    if (distilled.stages[s].threshold != model.stages[s].threshold)
      supplement.push_back(std::string(MOLBRIC::kVoteStageKeyword) + " " + stage + " " + exact(distilled.stages[s].threshold));
  }
  std::vector<std::string> lines;
  for (const std::string& line : model.noticeLines)
    if (!isSupplementLine(line)) lines.push_back(line);
  // After the calibration line, if the model has one, before the provenance.
  const bool calibrated = !lines.empty() && firstWord(lines.front()) == MOLBRIC::kVoteLineKeyword;
  lines.insert(lines.begin() + (calibrated ? 1 : 0), supplement.begin(), supplement.end());
  model.noticeLines = lines;
  return true;
}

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
