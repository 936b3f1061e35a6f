// Development pictures of the kinds a finder misses most, made from labelled
// development photos so that every box is carried over, not guessed:
//
//   --kind closeups  crops around each labelled face so that the face (the
//                    larger side of its box) fills 100, 90, 80 and 70 % of
//                    the crop's shorter side; square, portrait (4:5) and
//                    landscape (5:4) crops in turn. A crop that would cut
//                    another face's box is not written.
//   --kind small     each photo scaled so its narrowest face box is 20 to 24
//                    pixels wide (in turn), pasted at a random place on a
//                    face-free picture when it is smaller than the canvas
//                    (--canvas, 240 pixels by default), so that a face never
//                    fills its picture.
//   --kind faded     each photo as a faded print (contrast 0.35, lifted), a
//                    sepia print (brown tones, contrast 0.55) and a dim
//                    low-contrast one (contrast 0.4, darker midtones).
//
// vistamorra-dev-kinds --kind KIND --faces LIST... --out DIR [--root DIR]
//                      [--backgrounds LIST...] [--seed 23] [--canvas 240]
//
// Writes the pictures into DIR and prints their face list ("path N x y w h
// ...", paths relative to --root when DIR lies inside it) on standard output.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <sstream>

#include "BackgroundPictures.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

using training::Box;
using training::LabelledPicture;

struct Made {
  cv::Mat picture;
  std::vector<Box> faces;
  std::string name;  // file name without folder
};

using Sink = std::function<bool(const Made&)>;

cv::Rect asRect(const Box& b) { return cv::Rect(b.x, b.y, b.width, b.height); }

std::string stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Each photo's base name for the pictures made from it: its file's stem,
// or, where photos in different folders share a stem (portraits named 1.jpg,
// 2.jpg, ... in every template), its folder's name and the stem, so that no
// made picture overwrites another's.
std::vector<std::string> madeNames(const std::vector<LabelledPicture>& photos) {
  std::map<std::string, std::set<std::string>> pathsOf;
  for (const LabelledPicture& photo : photos) pathsOf[stem(photo.path)].insert(photo.path);
  std::vector<std::string> names;
  for (const LabelledPicture& photo : photos) {
    const std::string own = stem(photo.path);
    names.push_back(pathsOf[own].size() > 1
                        ? std::filesystem::path(photo.path).parent_path().filename().string() + "-" + own
                        : own);
  }
  return names;
}

// The crop of the given size around the box's centre, moved to lie inside
// the photo; empty when the photo is too small for it.
cv::Rect cropAround(const Box& face, int width, int height, const cv::Size& photo) {
  if (width > photo.width || height > photo.height) return {};
  const int left = static_cast<int>(std::lround(face.x + face.width / 2.0 - width / 2.0));
  const int top = static_cast<int>(std::lround(face.y + face.height / 2.0 - height / 2.0));
  return cv::Rect(std::clamp(left, 0, photo.width - width), std::clamp(top, 0, photo.height - height), width, height);
}

// The boxes inside the crop in its coordinates, or false when the crop cuts one.
bool boxesInside(const std::vector<Box>& faces, const cv::Rect& crop, std::vector<Box>& inside) {
  inside.clear();
  for (const Box& b : faces) {
    const cv::Rect r = asRect(b);
    const cv::Rect common = r & crop;
    if (common.area() == 0) continue;
    if (common != r) return false;
    inside.push_back({b.x - crop.x, b.y - crop.y, b.width, b.height});
  }
  return true;
}

bool makeCloseups(const LabelledPicture& labelled, const std::string& base, const cv::Mat& photo, const Sink& sink,
                  int& skipped) {
  static const double kFills[] = {1.0, 0.9, 0.8, 0.7};
  static const double kAspects[][2] = {{1.0, 1.0}, {1.0, 1.25}, {1.25, 1.0}};  // width, height over the shorter side
  int made = 0;
  for (size_t i = 0; i < labelled.faces.size(); ++i) {
    const Box& face = labelled.faces[i];
    const double size = std::max(face.width, face.height);
    for (size_t k = 0; k < std::size(kFills); ++k) {
      const double* aspect = kAspects[(i + k) % std::size(kAspects)];
      const double shorter = size / kFills[k];
      const cv::Rect crop = cropAround(face, static_cast<int>(std::lround(shorter * aspect[0])),
                                       static_cast<int>(std::lround(shorter * aspect[1])), photo.size());
      std::vector<Box> inside;
      if (crop.empty() || !boxesInside(labelled.faces, crop, inside)) {
        ++skipped;
        continue;
      }
      char name[256];
      std::snprintf(name, sizeof name, "%s-face%zu-fill%03d.png", base.c_str(), i + 1,
                    static_cast<int>(std::lround(kFills[k] * 100)));
      if (!sink({photo(crop).clone(), inside, name})) return false;
      ++made;
    }
  }
  return true;
}

cv::Mat coverWith(const cv::Mat& background, const cv::Size& canvas) {
  const double scale = std::max(static_cast<double>(canvas.width) / background.cols,
                                static_cast<double>(canvas.height) / background.rows);
  cv::Mat scaled;
  cv::resize(background, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  const int width = std::min(scaled.cols, canvas.width), height = std::min(scaled.rows, canvas.height);
  return scaled(cv::Rect((scaled.cols - width) / 2, (scaled.rows - height) / 2, width, height)).clone();
}

bool makeSmall(const LabelledPicture& labelled, const std::string& base, const cv::Mat& photo, const std::vector<cv::Mat>& backgrounds,
               int canvasSide, int index, std::mt19937& random, const Sink& sink) {
  const int target = 20 + index % 5;
  int narrowest = labelled.faces.front().width;
  for (const Box& b : labelled.faces) narrowest = std::min(narrowest, b.width);
  const double scale = static_cast<double>(target) / narrowest;
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  const cv::Size canvasSize(std::max(canvasSide, scaled.cols), std::max(canvasSide, scaled.rows));
  cv::Mat canvas = scaled;
  int left = 0, top = 0;
  if (canvasSize != scaled.size()) {
    std::uniform_int_distribution<size_t> pick(0, backgrounds.size() - 1);
    canvas = coverWith(backgrounds[pick(random)], canvasSize);
    left = std::uniform_int_distribution<int>(0, canvasSize.width - scaled.cols)(random);
    top = std::uniform_int_distribution<int>(0, canvasSize.height - scaled.rows)(random);
    scaled.copyTo(canvas(cv::Rect(left, top, scaled.cols, scaled.rows)));
  }
  std::vector<Box> faces;
  for (const Box& b : labelled.faces)
    faces.push_back({left + static_cast<int>(std::lround(b.x * scale)), top + static_cast<int>(std::lround(b.y * scale)),
                     static_cast<int>(std::lround(b.width * scale)), static_cast<int>(std::lround(b.height * scale))});
  return sink({canvas, faces, base + "-small" + std::to_string(target) + ".png"});
}

// One tone curve per channel (blue, green, red) from the picture's grey value.
cv::Mat toned(const cv::Mat& photo, const std::function<cv::Vec3d(double)>& curve) {
  cv::Mat grey;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  cv::Mat out(photo.size(), CV_8UC3);
  cv::Vec3b table[256];
  for (int v = 0; v < 256; ++v) {
    const cv::Vec3d c = curve(v / 255.0);
    for (int k = 0; k < 3; ++k) table[v][k] = cv::saturate_cast<unsigned char>(255.0 * c[k]);
  }
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x) out.at<cv::Vec3b>(y, x) = table[grey.at<unsigned char>(y, x)];
  return out;
}

bool makeFaded(const LabelledPicture& labelled, const std::string& base, const cv::Mat& photo, const Sink& sink) {
  const cv::Mat faded = toned(photo, [](double v) {
    const double g = 0.62 + 0.35 * (v - 0.5);
    return cv::Vec3d(g, g, g);
  });
  const cv::Mat sepia = toned(photo, [](double v) {
    const double g = 0.5 + 0.55 * (v - 0.5);
    return cv::Vec3d(0.72 * g, 0.9 * g + 0.02, g + 0.06);
  });
  const cv::Mat dim = toned(photo, [](double v) {
    const double g = 0.35 + 0.4 * (std::pow(v, 1.6) - 0.5);
    return cv::Vec3d(g, g, g);
  });
  return sink({faded, labelled.faces, base + "-faded.png"}) && sink({sepia, labelled.faces, base + "-sepia.png"}) &&
         sink({dim, labelled.faces, base + "-dim.png"});
}

const char* const kHelp =
    "usage: vistamorra-dev-kinds --kind closeups|small|faded --faces LIST... --out DIR [options]\n"
    "\n"
    "Development pictures of one kind made from labelled development photos,\n"
    "their boxes carried over: close-ups (the face fills 70 to 100 % of the\n"
    "crop's shorter side), small faces (photos scaled so their narrowest face\n"
    "is 20 to 24 pixels wide, on a face-free picture when smaller than the\n"
    "canvas) or faded, sepia and dim prints. Writes the pictures into DIR and\n"
    "prints their face list on standard output. The lists must be regular\n"
    "files of at most 64 MB.\n"
    "\n"
    "  --kind KIND          closeups, small or faded\n"
    "  --faces LIST         face list of the photos to use (may repeat)\n"
    "  --backgrounds LIST   face-free pictures for --kind small (may repeat)\n"
    "  --out DIR            folder the pictures are written into\n"
    "  --root DIR           folder the lists' paths are relative to; the printed\n"
    "                       paths are relative to it when DIR lies inside\n"
    "  --seed N             random seed for --kind small (default 23)\n"
    "  --canvas PX          least side of a small-face picture (default 240)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string kind = args.get("kind");
  const std::string unknown = args.unknown({"kind", "faces", "backgrounds", "out", "root", "seed", "canvas"});
  if (!unknown.empty() || !args.operands().empty() || !args.has("out") || !args.has("faces") ||
      (kind != "closeups" && kind != "small" && kind != "faded") || (kind == "small" && !args.has("backgrounds"))) {
    std::fprintf(stderr,
                 "usage: %s --kind closeups|small|faded --faces LIST... --out DIR [--root DIR]\n"
                 "       [--backgrounds LIST... (for small)] [--seed N] [--canvas PX]\n",
                 argv[0]);
    return 2;
  }
  {
    const std::string problem = training::inputProblem(
        args, {{"faces", training::kMaxListFileBytes}, {"backgrounds", training::kMaxListFileBytes}});
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  const std::string root = args.get("root");
  std::vector<LabelledPicture> photos;
  std::string why;
  bool ok = true;
  for (const std::string& list : args.all("faces")) ok = ok && training::readFaceList(list, root, photos, why);
  std::vector<cv::Mat> backgrounds;
  if (ok && kind == "small") ok = tools::readBackgrounds(args.all("backgrounds"), root, backgrounds, why);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const std::string out = args.get("out");
  std::filesystem::create_directories(out);
  std::mt19937 random(static_cast<unsigned>(args.number("seed", 23)));
  const int canvas = static_cast<int>(args.number("canvas", 240));
  int pictures = 0, faces = 0, skipped = 0;
  std::set<std::string> written;
  const Sink sink = [&](const Made& made) {
    const std::string path = out + "/" + made.name;
    if (!written.insert(made.name).second) {
      std::fprintf(stderr, "%s: %s: made twice, from two photos of the same name in folders of the same name\n",
                   argv[0], path.c_str());
      return false;
    }
    if (!cv::imwrite(path, made.picture)) {
      std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], path.c_str());
      return false;
    }
    std::ostringstream line;
    line << training::listPath(path, root) << ' ' << made.faces.size();
    for (const Box& b : made.faces) line << ' ' << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height;
    std::printf("%s\n", line.str().c_str());
    ++pictures;
    faces += static_cast<int>(made.faces.size());
    return true;
  };
  std::printf("# development %s made from the listed development photos, boxes carried over\n", kind.c_str());
  int index = 0;
  const std::vector<std::string> names = madeNames(photos);
  for (size_t p = 0; p < photos.size(); ++p) {
    const LabelledPicture& labelled = photos[p];
    const std::string& base = names[p];
    if (labelled.faces.empty()) continue;
    const cv::Mat photo = cv::imread(labelled.path, cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], labelled.path.c_str());
      return 1;
    }
    const bool made = kind == "closeups" ? makeCloseups(labelled, base, photo, sink, skipped)
                      : kind == "small"  ? makeSmall(labelled, base, photo, backgrounds, canvas, index, random, sink)
                                         : makeFaded(labelled, base, photo, sink);
    if (!made) return 1;
    ++index;
  }
  std::fprintf(stderr, "%s: %d %s pictures with %d faces", argv[0], pictures, kind.c_str(), faces);
  if (kind == "closeups") std::fprintf(stderr, " (%d crops left out: they would cut another face or the photo)", skipped);
  std::fprintf(stderr, "\n");
  return 0;
}
