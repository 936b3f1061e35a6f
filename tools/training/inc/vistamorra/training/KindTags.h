#ifndef VISTAMORRA_TRAINING_KINDTAGS_H
#define VISTAMORRA_TRAINING_KINDTAGS_H

// Kinds of face tagged by eye on labelled development photos (dark skin,
// sunglasses, ...), read from a small text file kept with the tools:
//
//   vistamorra-kind-tags 1
//   # picture (relative to the data folder) then its kind
//   x/some/photo.jpg sunglasses
//
// A tag names a whole picture: every face of it is of that kind, so only
// pictures whose faces all are get a tag.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vistamorra/training/Dataset.h"

namespace training {

struct KindTag {
  std::string picture;  // resolved against the root
  std::string kind;
  int line = 0;
};

// The tags of a kind-tag file's text. False, with "FILE:LINE: what" in why,
// on a missing or unknown version line, a line that is not "PICTURE KIND",
// a kind outside `kinds`, or the same tag twice.
bool parseKindTags(const std::string& text, const std::string& file, const std::string& root,
                   const std::set<std::string>& kinds, std::vector<KindTag>& tags, std::string& why);
bool readKindTags(const std::string& file, const std::string& root, const std::set<std::string>& kinds,
                  std::vector<KindTag>& tags, std::string& why);

// The labelled pictures of each kind, every kind of `kinds` present (maybe
// empty). A tag whose picture no face list holds is an error naming the
// file and line: the tags and the labels must be of one development set.
bool picturesByKind(const std::vector<KindTag>& tags, const std::string& file,
                    const std::vector<LabelledPicture>& labelled, const std::set<std::string>& kinds,
                    std::map<std::string, std::vector<LabelledPicture>>& byKind, std::string& why);

}  // namespace training

#endif
