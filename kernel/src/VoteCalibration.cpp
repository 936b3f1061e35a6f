#include <cmath>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "Detector.h"

namespace MOLBRIC {

namespace {

const char* const kKeyword = "neighbour-vote:";

// A plain decimal number: sign, digits, point, exponent; nothing else.
bool readDecimal(const std::string& word, double& value) {
  if (word.empty() || word.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size() && std::isfinite(value);
}

bool readCount(const std::string& word, int& value) {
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
  if (words.size() != 5 || words[0] != kKeyword || words[1] != "stage-offset" || !readDecimal(words[2], offset) ||
      words[3] != "min-neighbours" || !readCount(words[4], neighbours))
    return false;
  if (std::fabs(offset) > 100.0 || neighbours > 1000) return false;
  out.present = true;
  out.stageOffset = offset;
  out.minNeighbours = neighbours;
  return true;
}

VoteCalibration readVoteCalibration(std::istream& in) {
  VoteCalibration calibration;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<strongier>") != std::string::npos || line.find("</Vistamorra>") != std::string::npos) break;
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty() || words[0] != kKeyword) continue;
    parseVoteCalibration(line, calibration);
    break;
  }
  return calibration;
}

}  // namespace MOLBRIC
