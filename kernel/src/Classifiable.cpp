/*
 * Reads, writes and runs a cascade classifier kept as a tree: the cascade owns stages, a stage
 * owns weak classifiers, and each of those points to a feature. Every load() here consumes words
 * up to its own closing tag, hands opening child tags to fresh children, and returns null after
 * freeing its partial work if that tag never comes. classify() walks the same tree, turning signed
 * votes into a stage verdict of -1 or 1. Size limits pass between the levels through per-thread
 * state that the cascade's load() resets.
 */
#include "Classifiable.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Assert.h"
#include "TagReader.h"

namespace MOLBRIC {

// Read when a weak classifier is destroyed, not when it is made; only the value 1 lets the
// destructor free the feature.
int weakierOwnsFeature = 0;

namespace {

// The weak classifiers the cascade being read holds so far, and why it was
// refused for its size: a stage stops reading as soon as the total passes
// the bound, so an endless stage costs no more than the bound.
thread_local long weakiersRead = 0;
// Empty while no bound has been passed, which is how the cascade's load() tells a size refusal
// from other failures.
thread_local std::string sizeFault;

// Exactly kMaxCascadeWeakiers is still accepted. The count runs over all stages of the cascade,
// not per stage.
bool tooManyWeakiers() {
  if (weakiersRead <= kMaxCascadeWeakiers) return false;
  sizeFault = "it has more than " + std::to_string(kMaxCascadeWeakiers) +
              " weak classifiers, far more than any real cascade";
  return true;
}

// Reads one child element with a fresh object; a child that fails is
// released here, since no tree will ever hold it.
template <typename Child>
Child* loadChild(std::istream& in) {
  Child* child = new Child;
  if (child->load(in) == nullptr) {
    delete child;
    return nullptr;
  }
  return child;
}

// Copies pointers only, so ownership moves to the array and the vector's children must not be
// deleted afterwards.
template <typename Child>
Child** toOwnedArray(const std::vector<Child*>& children) {
  Child** array = new Child*[children.size()];
  std::copy(children.begin(), children.end(), array);
  return array;
}

template <typename Child>
void deleteAll(const std::vector<Child*>& children) {
  for (Child* child : children) delete child;
}

template <typename Child>
void deleteOwnedArray(Child** array, int count) {
  if (!array) return;
  for (int i = 0; i < count; ++i) delete array[i];
  delete[] array;
}

// The stream's precision decides how many digits survive a save and reload.
void writeTagged(std::ostream& out, int indent, const char* tag, double value) {
  writeIndent(out, indent);
  out << "<" << tag << "> " << value << " </" << tag << ">\n";
}

template <typename Child>
void writeChildren(std::ostream& out, int indent, const char* tag, Child** children, int count) {
  for (int i = 0; i < count; ++i) {
    writeIndent(out, indent);
    out << "<" << tag << ">\n";
    children[i]->save(out, indent + 1);
    writeIndent(out, indent);
    out << "</" << tag << ">\n";
  }
}

}  // namespace

// ---- weak classifier ----

HaarWeakier::HaarWeakier() : polarity(true), threshold(0.0), alpha(0.0), feature(nullptr) {}

HaarWeakier::~HaarWeakier() {
  if (weakierOwnsFeature == 1 && feature) delete feature;
}

// With polarity false, threshold 0.5 and alpha 2, a value of 0.3 votes -2 and a value of 0.5 votes
// 2, since equality counts as not below.
double HaarWeakier::classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) {
  const double v = feature->compute(image, window, ratio, sd);
  return (v < threshold) == polarity ? alpha : -alpha;
}

int HaarWeakier::save(std::ostream& out, int indent) {
  writeIndent(out, indent);
  out << "<feature>\n";
  if (feature) feature->save(out, indent + 1);
  writeIndent(out, indent);
  out << "</feature>\n";
  writeTagged(out, indent, "threshold", threshold);
  writeTagged(out, indent, "alpha", alpha);
  writeIndent(out, indent);
  out << "<polarity> " << (polarity ? 1 : 0) << " </polarity>\n";
  return 0;
}

void HaarWeakier::replaceFeature(UprightHaarFeature* replacement) {
  // A feature that is replaced belongs to nothing any more: it goes, and its
  // rectangles leave the registry before they are freed.
  if (feature) {
    feature->unregisterRectangles();
    delete feature;
  }
  feature = replacement;
}

Classifiable* HaarWeakier::load(std::istream& in) {
  std::string word;
  while (in >> word) {
    if (contains(word, "<feature>")) {
      replaceFeature(loadChild<UprightHaarFeature>(in));
    } else if (contains(word, "<threshold>")) {
      in >> threshold;
      skipWord(in);
    } else if (contains(word, "<alpha>")) {
      in >> alpha;
      skipWord(in);
    } else if (contains(word, "<polarity>")) {
      in >> polarity;
      skipWord(in);
    } else if (contains(word, "</weakier>")) {
      return this;
    }
    if (endOfInput(in)) break;
  }
  // The destructor may leave the feature alone, depending on weakierOwnsFeature, so a failed load
  // releases it here.
  replaceFeature(nullptr);
  return nullptr;
}

// ---- stage ----

HaarStrongier::HaarStrongier() : weakiers(nullptr), count(0), threshold(0.0) {}

HaarStrongier::~HaarStrongier() { deleteOwnedArray(weakiers, count); }

// A sum equal to the threshold passes: votes 0.5, -0.25 and 0.5 against 0.75 give 1. The compiled
// scan adds in this same order to reach identical doubles, so both must change together.
double HaarStrongier::classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum = weakiers[i]->classify(image, window, ratio, sd) + sum;
  return sum < threshold ? -1.0 : 1.0;
}

int HaarStrongier::save(std::ostream& out, int indent) {
  writeChildren(out, indent, "weakier", weakiers, count);
  writeTagged(out, indent, "threshold", threshold);
  return 0;
}

Classifiable* HaarStrongier::load(std::istream& in) {
  std::vector<HaarWeakier*> read;
  std::string word;
  while (in >> word) {
    if (contains(word, "<weakier>")) {
      HaarWeakier* weak = loadChild<HaarWeakier>(in);
      if (weak) {
        read.push_back(weak);
        ++weakiersRead;
      }
      if (tooManyWeakiers()) break;
    } else if (contains(word, "<threshold>")) {
      in >> threshold;
      skipWord(in);
    } else if (contains(word, "/strongier>")) {
      // Members are set only once the closing tag is seen; a failed fresh stage keeps a null
      // array, and its destructor does not free the children a second time.
      count = static_cast<int>(read.size());
      weakiers = toOwnedArray(read);
      return this;
    }
    if (endOfInput(in)) break;
  }
  deleteAll(read);
  return nullptr;
}

// ---- cascade ----

HaarCascadier::HaarCascadier() : strongiers(nullptr), count(0), threshold(0.0) {}

HaarCascadier::~HaarCascadier() { deleteOwnedArray(strongiers, count); }

// With a threshold of 0 the first stage answering -1 ends the window; a cascade without stages
// accepts every window.
double HaarCascadier::classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) {
  for (int i = 0; i < count; ++i)
    if (strongiers[i]->classify(image, window, ratio, sd) < threshold) return -1.0;
  return 1.0;
}

// The closing tag that load() waits for is not written here, so the caller must add it.
int HaarCascadier::save(std::ostream& out, int indent) {
  writeChildren(out, indent, "strongier", strongiers, count);
  writeTagged(out, indent, "threshold", threshold);
  return 0;
}

// Ask on the thread that ran the load; the next cascade load there overwrites the text.
const std::string& cascadeSizeFault() { return sizeFault; }

Classifiable* HaarCascadier::load(std::istream& in) {
  std::vector<HaarStrongier*> read;
  std::string word;
  weakiersRead = 0;
  sizeFault.clear();
  while (in >> word) {
    if (contains(word, "</Vistamorra>")) {
      count = static_cast<int>(read.size());
      strongiers = toOwnedArray(read);
      return this;
    } else if (contains(word, "<strongier>")) {
      HaarStrongier* stage = loadChild<HaarStrongier>(in);
      if (stage) read.push_back(stage);
      // The refused stage stopped midway, so reading on would take its remaining words, such as
      // its threshold, for the cascade's own.
      if (!sizeFault.empty()) break;
      // The stage over the limit is already in the vector, so the cleanup below frees it too.
      if (read.size() > static_cast<size_t>(kMaxCascadeStages)) {
        sizeFault = "it has more than " + std::to_string(kMaxCascadeStages) +
                    " stages, far more than any real cascade";
        break;
      }
    } else if (contains(word, "<threshold>")) {
      in >> threshold;
      skipWord(in);
    }
    if (endOfInput(in)) break;
  }
  deleteAll(read);
  return nullptr;
}

}  // namespace MOLBRIC
