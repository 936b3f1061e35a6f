#include "vistamorra/training/Dataset.h"

#include "vistamorra/training/Arguments.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

namespace training {

namespace {

// With root "/data", "a.png" becomes "/data/a.png"; an absolute path, or any path under an empty
// root, stays as it is.
std::string resolve(const std::string& path, const std::string& root) {
  if (path.empty() || path[0] == '/' || root.empty()) return path;
  return root + "/" + path;
}

bool readText(const std::string& path, std::string& text, std::string& why) {
  std::ifstream in(path);
  if (!in) {
    why = path + ": cannot be opened";
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

using ListParser = bool (*)(const std::string& text, const std::string& root, std::vector<LabelledPicture>& pictures,
                            std::string& why);

// A list file read whole and parsed, a parse error naming the file first.
bool readList(const std::string& path, const std::string& root, ListParser parse,
              std::vector<LabelledPicture>& pictures, std::string& why) {
  std::string text;
  if (!readText(path, text, why)) return false;
  if (!parse(text, root, pictures, why)) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

// A line holds a path, a count and four numbers per face: "a.png 1 10 20 30 30" gives one 30 by 30
// box at (10, 20), and "a.png 0" a picture without faces. Parsing stops at the first bad line,
// with the pictures before it already appended.
bool parseFaceList(const std::string& text, const std::string& root,
                   std::vector<LabelledPicture>& pictures, std::string& why) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++number;
    std::istringstream words(line);
    std::string path;
    if (!(words >> path) || path[0] == '#') continue;
    LabelledPicture picture;
    picture.path = resolve(path, root);
    int count = 0;
    if (!(words >> count) || count < 0) {
      why = "line " + std::to_string(number) + ": no face count after the path";
      return false;
    }
    for (int i = 0; i < count; ++i) {
      Box b;
      if (!(words >> b.x >> b.y >> b.width >> b.height) || b.width <= 0 || b.height <= 0) {
        why = "line " + std::to_string(number) + ": face " + std::to_string(i + 1) +
              " is not four numbers x y w h with a positive size";
        return false;
      }
      picture.faces.push_back(b);
    }
    std::string extra;
    if (words >> extra) {
      why = "line " + std::to_string(number) + ": more numbers than " + std::to_string(count) + " faces";
      return false;
    }
    pictures.push_back(std::move(picture));
  }
  return true;
}

bool readFaceList(const std::string& path, const std::string& root,
                  std::vector<LabelledPicture>& pictures, std::string& why) {
  return readList(path, root, parseFaceList, pictures, why);
}

bool parsePictureList(const std::string& text, const std::string& root,
                      std::vector<LabelledPicture>& pictures, std::string& why) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string picture, extra;
    if (!(words >> picture) || picture[0] == '#') continue;
    if (words >> extra) {
      why = "line " + std::to_string(number) + ": more than one picture path";
      return false;
    }
    pictures.push_back({resolve(picture, root), {}});
  }
  return true;
}

bool readPictureList(const std::string& path, const std::string& root,
                     std::vector<LabelledPicture>& pictures, std::string& why) {
  return readList(path, root, parsePictureList, pictures, why);
}

std::unique_ptr<MOLBRIC::GreyImagerie> loadGreyImage(const std::string& path, std::string& why) {
  Picture picture;
  if (picture.load(path) < 0) {
    why = path + ": " + picture.errorString();
    return nullptr;
  }
  std::unique_ptr<MOLBRIC::GreyImagerie> grey(makeGreyImagerie(picture));
  if (!grey) why = path + ": fewer than 8 bits per pixel";
  return grey;
}

// Works on the text of the paths alone. With root "/data", "/data/a/b.png" becomes "a/b.png",
// while "/other/c.png" would need a leading ".." and is returned unchanged.
std::string listPath(const std::string& path, const std::string& root) {
  if (root.empty()) return path;
  const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(root);
  return relative.empty() || *relative.begin() == ".." ? path : relative.string();
}

std::string listedPath(const std::string& resolved, const std::string& root) {
  if (!root.empty() && resolved.compare(0, root.size() + 1, root + "/") == 0) return resolved.substr(root.size() + 1);
  return resolved;
}

bool readListedPictures(const Arguments& args, std::vector<LabelledPicture>& pictures, std::string& why) {
  for (const std::string& list : args.all("faces"))
    if (!readFaceList(list, args.get("root"), pictures, why)) return false;
  for (const std::string& list : args.all("negatives"))
    if (!readPictureList(list, args.get("root"), pictures, why)) return false;
  return true;
}

}  // namespace training
