#include "VoteModel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace MOLBRIC {

namespace {

constexpr int kMaxWindowSide = 4096;
constexpr int kMaxNeighbours = 1000;
constexpr int kMaxStumpsPerStage = 100000;
constexpr int kMaxCheckSide = 256;
constexpr int kMaxCheckBins = 36;

const char* scanName(ScanPlaces places, bool mirror) {
  if (places == ScanPlaces::Ladder) return mirror ? "mirrored-ladder" : "ladder";
  return mirror ? "resampled-mirrored-pyramid" : "resampled-pyramid";
}

// A fault in one line: where and why.
struct Fault {
  int line;
  std::string reason;
};

// The file's lines as words, read one after the other.
class Lines {
 public:
  explicit Lines(const std::string& text) : in(text) {}

  // The next line's words; false at the end of the text.
  bool next(std::vector<std::string>& words) {
    std::string line;
    if (!std::getline(in, line)) return false;
    ++number;
    raw = line;
    words.clear();
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    return true;
  }
  int lineNumber() const { return number; }
  const std::string& rawLine() const { return raw; }

 private:
  std::istringstream in;
  int number = 0;
  std::string raw;
};

// A whole number in [low, high]: an optional minus sign and digits only.
bool readWhole(const std::string& word, long long low, long long high, long long& value) {
  const size_t digits = word.size() - (!word.empty() && word[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > 12 || word.find_first_not_of("-0123456789", word[0] == '-' ? 1 : 0) != std::string::npos ||
      word.find('-', 1) != std::string::npos)
    return false;
  value = std::strtoll(word.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// A finite decimal number: sign, digits, point, exponent; nothing else.
bool readReal(const std::string& word, double& value) {
  if (word.empty() || word.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size() && std::isfinite(value) && errno != ERANGE;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : lines(text) {}

  bool parse(VoteModel& model, Fault& fault) {
    try {
      readHeader(model);
      readStages(model);
      if (version == 2) readCheck(model.check);
      expectEnd();
      return true;
    } catch (const Fault& f) {
      fault = f;
      return false;
    }
  }

 private:
  [[noreturn]] void refuse(const std::string& reason) { throw Fault{lines.lineNumber(), reason}; }

  // The next line, which must exist.
  const std::vector<std::string>& line(const char* expected) {
    if (!lines.next(words)) {
      throw Fault{lines.lineNumber() + 1, std::string("the file ends where ") + expected + " was expected"};
    }
    if (words.empty()) refuse("an empty line where " + std::string(expected) + " was expected");
    return words;
  }

  // A line "KEYWORD value..." of exactly `count` words.
  const std::vector<std::string>& keyed(const char* keyword, size_t count) {
    line(("\"" + std::string(keyword) + "\"").c_str());
    if (words[0] != keyword) refuse("\"" + words[0] + "\" where \"" + keyword + "\" was expected");
    if (words.size() != count)
      refuse("\"" + std::string(keyword) + "\" takes " + std::to_string(count - 1) + " value(s), not " +
             std::to_string(words.size() - 1));
    return words;
  }

  long long whole(const std::string& word, const char* what, long long low, long long high) {
    long long value = 0;
    if (!readWhole(word, low, high, value))
      refuse(std::string(what) + " \"" + word + "\" is not a whole number from " + std::to_string(low) + " to " +
             std::to_string(high));
    return value;
  }

  double real(const std::string& word, const char* what) {
    double value = 0.0;
    if (!readReal(word, value)) refuse(std::string(what) + " \"" + word + "\" is not a finite decimal number");
    return value;
  }

  void readHeader(VoteModel& model) {
    line("the name and version");
    if (words[0] != kVoteModelName)
      refuse("the file does not begin with \"" + std::string(kVoteModelName) + "\": it is not a vote model");
    if (words.size() != 2) refuse("the first line holds the name and one version number");
    if (!readWhole(words[1], 0, 1000000, version) || version < 1 || version > kVoteModelVersion)
      refuse("version \"" + words[1] + "\" is not one this program reads (it reads versions 1 to " +
             std::to_string(kVoteModelVersion) + ")");
    for (;;) {
      line("\"note\" or \"window\"");
      if (words[0] != "note") break;
      const std::string& raw = lines.rawLine();
      model.notes.push_back(raw.size() > 5 ? raw.substr(raw.find("note") + 5) : "");
    }
    if (words[0] != "window") refuse("\"" + words[0] + "\" where \"window\" was expected");
    if (words.size() != 3) refuse("\"window\" takes 2 value(s), not " + std::to_string(words.size() - 1));
    model.windowWidth = static_cast<int>(whole(words[1], "the window width", 1, kMaxWindowSide));
    model.windowHeight = static_cast<int>(whole(words[2], "the window height", 1, kMaxWindowSide));
    keyed("scan", 2);
    bool known = false;
    for (ScanPlaces places : {ScanPlaces::Ladder, ScanPlaces::ResampledPyramid})
      for (bool mirror : {false, true})
        if (words[1] == scanName(places, mirror)) {
          model.places = places;
          model.mirror = mirror;
          known = true;
        }
    if (!known) refuse("the scan \"" + words[1] + "\" is not one this program knows");
    model.minNeighbours = static_cast<int>(whole(keyed("min-neighbours", 2)[1], "min-neighbours", 0, kMaxNeighbours));
    stageCount = static_cast<int>(whole(keyed("stages", 2)[1], "the number of stages", 1, kMaxVoteModelStages));
  }

  void readStages(VoteModel& model) {
    long long stumps = 0;
    for (int s = 1; s <= stageCount; ++s) {
      keyed("stage", 4);
      const long long number = whole(words[1], "the stage number", 1, kMaxVoteModelStages);
      if (number != s)
        refuse("stage " + std::to_string(number) + " where stage " + std::to_string(s) +
               (number < s ? " was expected: a stage given twice or out of order" : " was expected: a stage is missing"));
      ModelStage stage;
      stage.threshold = real(words[2], "the stage threshold");
      const int count = static_cast<int>(whole(words[3], "the number of stumps", 0, kMaxStumpsPerStage));
      if ((stumps += count) > kMaxVoteModelStumps)
        refuse("more than " + std::to_string(kMaxVoteModelStumps) + " stumps in all");
      for (int k = 0; k < count; ++k) stage.stumps.push_back(readStump(model));
      model.stages.push_back(std::move(stage));
    }
  }

  ModelStump readStump(const VoteModel& model) {
    keyed("stump", 14);
    ModelStump stump;
    for (int r = 0; r < 2; ++r) {
      int* box = stump.rectangles[r];
      const int first = 1 + r * 5;
      box[0] = static_cast<int>(whole(words[first], "x", 1, model.windowWidth));
      box[1] = static_cast<int>(whole(words[first + 1], "y", 1, model.windowHeight));
      box[2] = static_cast<int>(whole(words[first + 2], "the width", 1, model.windowWidth));
      box[3] = static_cast<int>(whole(words[first + 3], "the height", 1, model.windowHeight));
      if (box[0] - 1 + box[2] > model.windowWidth || box[1] - 1 + box[3] > model.windowHeight)
        refuse("the rectangle " + std::to_string(box[0]) + " " + std::to_string(box[1]) + " " +
               std::to_string(box[2]) + " " + std::to_string(box[3]) + " does not lie inside the " +
               std::to_string(model.windowWidth) + " x " + std::to_string(model.windowHeight) + " window");
      stump.weights[r] = real(words[first + 4], "the weight");
    }
    stump.threshold = real(words[11], "the stump threshold");
    stump.alpha = real(words[12], "alpha");
    stump.polarity = whole(words[13], "the polarity", 0, 1) == 1;
    return stump;
  }

  void readCheck(FaceCheck& check) {
    keyed("check", 8);
    if (words[1] != "gradients") refuse("the check \"" + words[1] + "\" is not one this program knows");
    check.side = static_cast<int>(whole(words[2], "the check's side", 4, kMaxCheckSide));
    check.cell = static_cast<int>(whole(words[3], "the check's cell", 1, kMaxCheckSide));
    check.bins = static_cast<int>(whole(words[4], "the check's bins", 1, kMaxCheckBins));
    check.margin = real(words[5], "the check's margin");
    if (!(check.margin >= 0.5 && check.margin <= 4.0)) refuse("the check's margin is not from 0.5 to 4");
    check.threshold = real(words[6], "the check's threshold");
    check.bias = real(words[7], "the check's bias");
    const int length = check.descriptorLength();
    if (length == 0) refuse("the check's side is not a multiple of its cell of at least 2 cells");
    line("\"weights\"");
    if (words[0] != "weights") refuse("\"" + words[0] + "\" where \"weights\" was expected");
    if (words.size() < 2) refuse("\"weights\" takes their number and the weights");
    const long long count = whole(words[1], "the number of weights", 1, 1000000);
    if (count != length)
      refuse(std::to_string(count) + " weights where the check's descriptor has " + std::to_string(length) +
             " values");
    if (words.size() != static_cast<size_t>(count) + 2)
      refuse("\"weights\" names " + std::to_string(count) + " weights and gives " +
             std::to_string(words.size() - 2));
    check.weights.clear();
    for (size_t k = 2; k < words.size(); ++k) check.weights.push_back(real(words[k], "a weight"));
  }

  void expectEnd() {
    keyed("end", 1);
    std::vector<std::string> extra;
    while (lines.next(extra))
      if (!extra.empty()) throw Fault{lines.lineNumber(), "\"" + extra[0] + "\" after \"end\""};
  }

  Lines lines;
  std::vector<std::string> words;
  long long version = 0;
  int stageCount = 0;
};

std::string exactDecimal(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string voteModelPathFor(const std::string& cascadePath) {
  const std::string suffix = ".xml";
  const bool xml = cascadePath.size() > suffix.size() &&
                   cascadePath.compare(cascadePath.size() - suffix.size(), suffix.size(), suffix) == 0;
  return (xml ? cascadePath.substr(0, cascadePath.size() - suffix.size()) : cascadePath) + ".vote";
}

bool parseVoteModel(const std::string& text, const std::string& name, VoteModel& out, std::string& why) {
  VoteModel model;
  Fault fault;
  if (text.find('\0') != std::string::npos) {
    why = name + ": holds a NUL byte: it is not a vote model";
    return false;
  }
  if (!Parser(text).parse(model, fault)) {
    why = name + ":" + std::to_string(fault.line) + ": " + fault.reason;
    return false;
  }
  out = std::move(model);
  return true;
}

bool readVoteModel(const std::string& path, VoteModel& out, std::string& why) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    why = path + ": cannot be read: " + (error ? error.message() : "not a regular file");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = path + ": cannot be opened: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (static_cast<long long>(text.size()) > kMaxVoteModelBytes) {
      why = path + ": is larger than " + std::to_string(kMaxVoteModelBytes >> 20) + " MB: it is not a vote model";
      return false;
    }
  }
  if (in.bad()) {
    why = path + ": cannot be read whole";
    return false;
  }
  return parseVoteModel(text, path, out, why);
}

void writeVoteModel(std::ostream& out, const VoteModel& model) {
  out << kVoteModelName << " " << (model.check.on() ? 2 : 1) << "\n";
  for (const std::string& note : model.notes) out << "note " << note << "\n";
  out << "window " << model.windowWidth << " " << model.windowHeight << "\n";
  out << "scan " << scanName(model.places, model.mirror) << "\n";
  out << "min-neighbours " << model.minNeighbours << "\n";
  out << "stages " << model.stages.size() << "\n";
  for (size_t s = 0; s < model.stages.size(); ++s) {
    const ModelStage& stage = model.stages[s];
    out << "stage " << s + 1 << " " << exactDecimal(stage.threshold) << " " << stage.stumps.size() << "\n";
    for (const ModelStump& stump : stage.stumps) {
      out << "stump";
      for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 4; ++k) out << " " << stump.rectangles[r][k];
        out << " " << exactDecimal(stump.weights[r]);
      }
      out << " " << exactDecimal(stump.threshold) << " " << exactDecimal(stump.alpha) << " "
          << (stump.polarity ? 1 : 0) << "\n";
    }
  }
  if (model.check.on()) {
    const FaceCheck& check = model.check;
    out << "check gradients " << check.side << " " << check.cell << " " << check.bins << " "
        << exactDecimal(check.margin) << " " << exactDecimal(check.threshold) << " " << exactDecimal(check.bias)
        << "\n";
    out << "weights " << check.weights.size();
    for (double w : check.weights) out << " " << exactDecimal(w);
    out << "\n";
  }
  out << "end\n";
}

}  // namespace MOLBRIC
