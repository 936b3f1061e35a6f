/*
 * Reads vote settings from a text stream, one line at a time, into a VoteCalibration. Each line is
 * split at whitespace and its first word picks the parser: the offset line, a stump or a stage
 * threshold. The small readers at the top check single words strictly, and the line parsers build
 * on them. One malformed stump or threshold line voids the whole result, leaving only a
 * description of the first such line.
 */
#include <cmath>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "Detector.h"

namespace MOLBRIC {

namespace {

// A plain decimal number: sign, digits, point, exponent; nothing else.
bool readDecimal(const std::string& word, double& value) {
  // The character filter keeps out the hex, inf and nan forms that strtod would accept.
  if (word.empty() || word.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  // Leftover text, as in 1.2.3, fails the end test, and an overflow such as 1e999 fails isfinite.
  return end == word.c_str() + word.size() && std::isfinite(value);
}

bool readCount(const std::string& word, int& value) {
  // Four digits at most, so the value stays within 9999 and atoi cannot overflow.
  if (word.empty() || word.size() > 4 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::atoi(word.c_str());
  return true;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

bool parseVoteCalibration(const std::string& line, VoteCalibration& out) {
  const std::vector<std::string> words = wordsOf(line);
  double offset = 0.0;
  int neighbours = 0;
  if (words.size() != 5 || words[0] != kVoteLineKeyword || words[1] != "stage-offset" || !readDecimal(words[2], offset) ||
      words[3] != "min-neighbours" || !readCount(words[4], neighbours))
    return false;
  // Both limits are checked before out is touched, so a rejected line leaves it as it was.
  if (std::fabs(offset) > 100.0 || neighbours > 1000) return false;
  out.present = true;
  out.stageOffset = offset;
  out.minNeighbours = neighbours;
  return true;
}

namespace {

bool readStage(const std::string& word, int& stage) { return readCount(word, stage) && stage >= 1; }

bool readInteger(const std::string& word, int& value) {
  double d = 0.0;
  // Forms such as 12.0 and 1e3 pass as integers; the size limit keeps the cast to int in range.
  if (!readDecimal(word, d) || d != std::floor(d) || std::fabs(d) > 1e6) return false;
  value = static_cast<int>(d);
  return true;
}

bool parseVoteStump(const std::vector<std::string>& words, VoteStump& stump) {
  if (words.size() != 15 || !readStage(words[1], stump.stage)) return false;
  for (int r = 0; r < 2; ++r) {
    // Each rectangle takes five words, four integers and a weight: words 2 to 6 for the first, 7
    // to 11 for the second.
    for (int k = 0; k < 4; ++k)
      if (!readInteger(words[2 + r * 5 + k], stump.rectangles[r][k])) return false;
    if (!readDecimal(words[6 + r * 5], stump.weights[r])) return false;
  }
  int polarity = 0;
  if (!readDecimal(words[12], stump.threshold) || !readDecimal(words[13], stump.alpha) ||
      !readCount(words[14], polarity) || polarity > 1)
    return false;
  stump.polarity = polarity == 1;
  return true;
}

bool parseStageThreshold(const std::vector<std::string>& words, std::pair<int, double>& out) {
  return words.size() == 3 && readStage(words[1], out.first) && readDecimal(words[2], out.second);
}

}  // namespace

VoteCalibration readVoteCalibration(std::istream& in) {
  VoteCalibration calibration;
  bool lineSeen = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<strongier>") != std::string::npos || line.find("</Vistamorra>") != std::string::npos) break;
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty()) continue;
    bool wellFormed = true;
    if (words[0] == kVoteLineKeyword && !lineSeen) {
      // Set before parsing, so the first such line uses up the turn even if it is rejected.
      lineSeen = true;
      parseVoteCalibration(line, calibration);
    } else if (words[0] == kVoteStumpKeyword) {
      VoteStump stump;
      wellFormed = parseVoteStump(words, stump);
      if (wellFormed) calibration.stumps.push_back(stump);
    } else if (words[0] == kVoteStageKeyword) {
      std::pair<int, double> threshold;
      wellFormed = parseStageThreshold(words, threshold);
      if (wellFormed) calibration.stageThresholds.push_back(threshold);
    }
    if (!wellFormed && calibration.problem.empty()) {
      std::string quoted;
      for (const std::string& word : words) quoted += (quoted.empty() ? "" : " ") + word;
      // 77 characters plus the three dots make 80.
      if (quoted.size() > 80) quoted = quoted.substr(0, 77) + "...";
      calibration.problem = "the line \"" + quoted + "\" is not well formed";
    }
  }
  if (!calibration.problem.empty()) {
    // Copied first, because the reset on the next line clears it along with the stumps and
    // thresholds already read.
    const std::string problem = calibration.problem;
    calibration = VoteCalibration();
    calibration.problem = problem;
  }
  return calibration;
}

}  // namespace MOLBRIC
