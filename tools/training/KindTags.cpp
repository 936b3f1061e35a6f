/*
 * Reads a text list that tags pictures with kinds, and joins it to pictures that already carry
 * labels. parseKindTags turns each entry into a path, a kind and the line it stood on;
 * picturesByKind then looks those paths up and copies the matching pictures into one list per
 * kind. Both stop at the first bad entry, return false and name its file and line in why.
 */
#include "vistamorra/training/KindTags.h"

#include <fstream>
#include <sstream>

namespace training {

namespace {

constexpr const char* kVersionLine = "vistamorra-kind-tags 1";

std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

std::string joined(const std::set<std::string>& words) {
  std::string all;
  for (const std::string& w : words) all += (all.empty() ? "" : ", ") + w;
  return all;
}

}  // namespace

bool parseKindTags(const std::string& text, const std::string& file, const std::string& root,
                   const std::set<std::string>& kinds, std::vector<KindTag>& tags, std::string& why) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool versioned = false;
  // Keyed by path and kind together, so one picture may carry several kinds but not the same one
  // twice.
  std::set<std::pair<std::string, std::string>> seen;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string w; words >> w;) parts.push_back(w);
    // Blank and # lines are passed over even ahead of the version line, but number has counted
    // them, so messages match the file.
    if (parts.empty() || parts[0][0] == '#') continue;
    if (!versioned) {
      if (parts.size() != 2 || parts[0] + " " + parts[1] != kVersionLine) {
        why = at(file, number) + "expected \"" + kVersionLine + "\" as the first line";
        return false;
      }
      versioned = true;
      continue;
    }
    if (parts.size() != 2) {
      why = at(file, number) + "expected \"PICTURE KIND\", found " + std::to_string(parts.size()) + " words";
      return false;
    }
    if (kinds.count(parts[1]) == 0) {
      why = at(file, number) + "unknown kind \"" + parts[1] + "\" (known: " + joined(kinds) + ")";
      return false;
    }
    // With root "faces", a.png becomes faces/a.png, while /data/a.png stays as it is.
    // picturesByKind compares this text with the labelled paths directly, so both must be spelt
    // alike.
    const std::string picture = parts[0][0] == '/' || root.empty() ? parts[0] : root + "/" + parts[0];
    if (!seen.insert({picture, parts[1]}).second) {
      why = at(file, number) + parts[0] + " is tagged " + parts[1] + " twice";
      return false;
    }
    tags.push_back({picture, parts[1], number});
  }
  if (!versioned) {
    why = file + ": empty: expected \"" + kVersionLine + "\" as the first line";
    return false;
  }
  return true;
}

bool readKindTags(const std::string& file, const std::string& root, const std::set<std::string>& kinds,
                  std::vector<KindTag>& tags, std::string& why) {
  std::ifstream in(file);
  if (!in) {
    why = file + ": cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseKindTags(text.str(), file, root, kinds, tags, why);
}

bool picturesByKind(const std::vector<KindTag>& tags, const std::string& file,
                    const std::vector<LabelledPicture>& labelled, const std::set<std::string>& kinds,
                    std::map<std::string, std::vector<LabelledPicture>>& byKind, std::string& why) {
  std::map<std::string, const LabelledPicture*> byPath;
  // Of two pictures with the same path, emplace keeps the first.
  for (const LabelledPicture& p : labelled) byPath.emplace(p.path, &p);
  // Gives a kind without tagged pictures an empty list instead of no entry.
  for (const std::string& kind : kinds) byKind[kind];
  for (const KindTag& tag : tags) {
    const auto found = byPath.find(tag.picture);
    if (found == byPath.end()) {
      why = at(file, tag.line) + tag.picture + " is in no face list";
      return false;
    }
    byKind[tag.kind].push_back(*found->second);
  }
  return true;
}

}  // namespace training
