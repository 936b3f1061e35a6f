#ifndef VISTAMORRA_TRAINING_CASCADEMODEL_H
#define VISTAMORRA_TRAINING_CASCADEMODEL_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Classifiable.h"

namespace training {

// One rectangle of a feature, in base-window pixels, 1-based as in the file.
struct WeightedRectangle {
  int x = 1;
  int y = 1;
  int width = 1;
  int height = 1;
  double weight = 0.0;
};

// A weak classifier as the kernel evaluates it: the feature value is
// (sum(r1) * area(r0) / area(r1) + weight(r0) * sum(r0)) / (ratio^2 * sd),
// and the vote is +alpha when (value < threshold) equals polarity.
struct Stump {
  WeightedRectangle r0;
  WeightedRectangle r1;
  double threshold = 0.0;
  double alpha = 0.0;
  bool polarity = true;
};

struct Stage {
  std::vector<Stump> stumps;
  double threshold = 0.0;
};

// A whole cascade file: header names, base window, stages and free text
// (provenance, licence notice) that the reader skips.
struct CascadeModel {
  std::string firstName;
  std::string secondName;
  int windowWidth = 20;
  int windowHeight = 20;
  std::vector<Stage> stages;
  std::vector<std::string> noticeLines;
  int weakCount() const;
};

// The kernel tree for a model, for its writer. The weak classifiers own
// their features whatever weakierOwnsFeature says, so nothing leaks.
std::unique_ptr<MOLBRIC::HaarCascadier> toKernelCascade(const CascadeModel& model);

// Root word, twelve header words, the notice, the body as the kernel's save
// writes it (with enough digits that every real reads back exactly) and the
// closing root word. Returns an empty string, or why the notice is refused.
std::string writeCascade(const CascadeModel& model, std::ostream& out);
bool writeCascadeFile(const CascadeModel& model, const std::string& path, std::string& why);

// Writes the text beside path and renames it into place, so a reader never
// sees half a file. False, with why, when it cannot.
bool replaceFileWith(const std::string& path, const std::string& text, std::string& why);

// Reads a cascade file through the detector (so exactly what the finders
// would read). False with a reason when the detector keeps no cascade. The
// free text between the header and the body comes back as noticeLines when
// the file was laid out by writeCascade.
bool readCascadeFile(const std::string& path, CascadeModel& model, std::string& why);

// Words of free text that would be taken for a tag by the reader: any word
// containing '<' or '>' or the root text.
bool isSafeNoticeWord(const std::string& word);

}  // namespace training

#endif
