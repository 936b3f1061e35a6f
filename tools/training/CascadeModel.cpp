/*
 * Moves a cascade between its in-memory model and a tagged text file. Writing checks the header
 * names and notice words, prints a header and the notice, then builds a kernel cascade from the
 * stages and lets that print itself. Reading loads the file through the kernel's detector and
 * copies the stages back, while the notice is picked out of the text in a second pass. Both
 * directions rely on one layout: five header lines, then the notice, then the first stage or
 * threshold tag.
 */
#include "vistamorra/training/CascadeModel.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <utility>

#include "Detector.h"
#include "HaarFeature.h"

namespace training {

int CascadeModel::weakCount() const {
  int n = 0;
  for (const Stage& s : stages) n += static_cast<int>(s.stumps.size());
  return n;
}

namespace {

MOLBRIC::Rectangle* newRectangle(const WeightedRectangle& r) {
  return new MOLBRIC::Rectangle(r.x, r.y, r.width, r.height);
}

// Two raw arrays of length two kept in step: weights[i] belongs to rectangles[i]. Whoever receives
// the feature takes over everything allocated here.
MOLBRIC::UprightHaarFeature* newFeature(const Stump& stump) {
  auto* feature = new MOLBRIC::UprightHaarFeature;
  feature->count = 2;
  feature->rectangles = new MOLBRIC::Rectangle*[2]{newRectangle(stump.r0), newRectangle(stump.r1)};
  feature->weights = new double[2]{stump.r0.weight, stump.r1.weight};
  return feature;
}

MOLBRIC::HaarWeakier* newWeakier(const Stump& stump) {
  auto* weak = new MOLBRIC::HaarWeakier;
  weak->feature = newFeature(stump);
  weak->threshold = stump.threshold;
  weak->alpha = stump.alpha;
  weak->polarity = stump.polarity;
  return weak;
}

MOLBRIC::HaarStrongier* newStrongier(const Stage& stage) {
  auto* strong = new MOLBRIC::HaarStrongier;
  strong->count = static_cast<int>(stage.stumps.size());
  strong->weakiers = new MOLBRIC::HaarWeakier*[stage.stumps.size()];
  for (size_t i = 0; i < stage.stumps.size(); ++i) strong->weakiers[i] = newWeakier(stage.stumps[i]);
  strong->threshold = stage.threshold;
  return strong;
}

WeightedRectangle weightedRectangleOf(const MOLBRIC::Rectangle& r, double weight) {
  return WeightedRectangle{r.x, r.y, r.width, r.height, weight};
}

}  // namespace

// Builds a separate tree of kernel objects under the returned pointer. The counts come from the
// same vectors as the array lengths, and stages and stumps keep their order.
std::unique_ptr<MOLBRIC::HaarCascadier> toKernelCascade(const CascadeModel& model) {
  // The kernel's weak classifiers delete their features only while this
  // flag is 1; the detector sets it the same way.
  MOLBRIC::weakierOwnsFeature = 1;
  auto cascade = std::make_unique<MOLBRIC::HaarCascadier>();
  cascade->count = static_cast<int>(model.stages.size());
  cascade->strongiers = new MOLBRIC::HaarStrongier*[model.stages.size()];
  for (size_t i = 0; i < model.stages.size(); ++i)
    cascade->strongiers[i] = newStrongier(model.stages[i]);
  cascade->threshold = 0.0;
  return cascade;
}

// The search is by substring, so the tag name is refused inside a longer word too: "xVistamorra"
// fails just as "a<b" does.
bool isSafeNoticeWord(const std::string& word) {
  return word.find('<') == std::string::npos && word.find('>') == std::string::npos &&
         word.find("Vistamorra") == std::string::npos;
}

// Returns an empty string on success and the reason otherwise. Both checks run before the first
// output, so a refused model leaves the stream untouched.
std::string writeCascade(const CascadeModel& model, std::ostream& out) {
  for (const std::string& name : {model.firstName, model.secondName}) {
    if (name.empty() || name.find_first_of(" \t\r\n\v\f") != std::string::npos ||
        !isSafeNoticeWord(name))
      return "a header name must be one word without tag characters: \"" + name + "\"";
  }
  for (const std::string& line : model.noticeLines) {
    std::istringstream words(line);
    std::string word;
    while (words >> word)
      if (!isSafeNoticeWord(word)) return "the notice word \"" + word + "\" would be read as a tag";
  }
  // noticeOf skips these five lines by count and not by tag, so adding or removing one here shifts
  // what it takes for the notice.
  out << "<Vistamorra>\n"
      << "<name> " << model.firstName << " </name>\n"
      << "<kind> " << model.secondName << " </kind>\n"
      << "<width> " << model.windowWidth << " </width>\n"
      << "<height> " << model.windowHeight << " </height>\n";
  for (const std::string& line : model.noticeLines) out << line << "\n";
  // Seventeen significant digits make every double read back bit for bit.
  const std::streamsize oldPrecision = out.precision(std::numeric_limits<double>::max_digits10);
  toKernelCascade(model)->save(out, 0);
  out.precision(oldPrecision);
  out << "</Vistamorra>\n";
  return "";
}

// The text is finished in memory first, so a model that writeCascade refuses leaves the file at
// path as it was.
bool writeCascadeFile(const CascadeModel& model, const std::string& path, std::string& why) {
  std::ostringstream text;
  why = writeCascade(model, text);
  if (!why.empty()) return false;
  return replaceFileWith(path, text.str(), why);
}

// Writes beside the target and renames at the end, so a failed write leaves the old file in place.
// The inner block closes the stream before the rename.
bool replaceFileWith(const std::string& path, const std::string& text, std::string& why) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open shows here as well, because the stream keeps its error state. Without the
    // flush, a failure on the last buffered bytes would surface in the destructor, where nobody
    // could report it.
    if (!out.flush()) {
      why = "cannot write " + temporary;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    why = "cannot rename " + temporary + " to " + path;
    return false;
  }
  return true;
}

namespace {

// writeCascade puts the header on five lines and the notice on the lines
// after it, up to the first stage or threshold.
std::vector<std::string> noticeOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < 5 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line)) {
    // Indentation before a tag is ignored. Both tags are 11 characters long, and compare clips at
    // the end of a shorter line, which then simply differs.
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos &&
        (line.compare(start, 11, "<strongier>") == 0 || line.compare(start, 11, "<threshold>") == 0))
      break;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// Assigns to model only after the detector has loaded a cascade; on failure model keeps its old
// content and why holds the reason.
bool readCascadeFile(const std::string& path, CascadeModel& model, std::string& why) {
  {
    std::ifstream probe(path);
    if (!probe) {
      why = path + ": cannot be opened";
      return false;
    }
  }
  MOLBRIC::HaarDABDetector detector(path.c_str());
  if (!detector.hasCascade()) {
    why = detector.loadError().empty() ? path + ": no cascade" : detector.loadError();
    return false;
  }
  // The loop below appends, so stages from an earlier read have to go first.
  model = CascadeModel{};
  model.noticeLines = noticeOf(path);
  model.firstName = detector.namePrefix;
  model.secondName = detector.nameSuffix;
  model.windowWidth = detector.windowWidth;
  model.windowHeight = detector.windowHeight;
  const MOLBRIC::HaarCascadier& cascade = *detector.cascade;
  for (int s = 0; s < cascade.count; ++s) {
    const MOLBRIC::HaarStrongier& strong = *cascade.strongiers[s];
    Stage stage;
    stage.threshold = strong.threshold;
    for (int w = 0; w < strong.count; ++w) {
      const MOLBRIC::HaarWeakier& weak = *strong.weakiers[w];
      const MOLBRIC::UprightHaarFeature& f = *weak.feature;
      Stump stump;
      stump.r0 = weightedRectangleOf(*f.rectangles[0], f.weights[0]);
      stump.r1 = weightedRectangleOf(*f.rectangles[1], f.weights[1]);
      stump.threshold = weak.threshold;
      stump.alpha = weak.alpha;
      stump.polarity = weak.polarity;
      stage.stumps.push_back(stump);
    }
    model.stages.push_back(std::move(stage));
  }
  return true;
}

}  // namespace training
