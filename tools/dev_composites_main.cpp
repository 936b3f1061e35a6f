// Crowd composites for the development set: faces cut from development
// photos are placed in blocks of rows at touching distance on face-free
// development backgrounds, at one size per composite, so every face box is
// known by construction. The same seed gives the same pictures and list.
//
// vistamorra-dev-composites --faces LIST... --backgrounds LIST... --out DIR [--root DIR]
//                           [--count 24] [--sizes 24,32,40,48,64,80,100,120] [--seed 14]
//                           [--canvas 800]
//
// Writes DIR/composite-NN.png and prints the face list ("path N x y w h ...",
// paths relative to --root when DIR lies inside it) on standard output.
//
// A face is cut as a square of the listed box's width around the box's
// centre, with half a side of surroundings on each side; the surroundings
// fade into the background with an elliptic feather so no tile edge is
// left. Each face is mirrored or not and gets its own gamma and contrast.
// The face box written is the square without surroundings.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>

#include "BackgroundPictures.h"
#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

using training::Box;

struct FaceSource {
  cv::Mat tile;  // colour, the face square plus half a side on each side
};

constexpr double kSurround = 0.5;  // surroundings on each side, in face sides

std::vector<int> parseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoi(item));
  return sizes;
}

bool cutFaces(const std::vector<training::LabelledPicture>& pictures, std::vector<FaceSource>& faces,
              std::string& why) {
  for (const training::LabelledPicture& p : pictures) {
    const cv::Mat photo = cv::imread(p.path, cv::IMREAD_COLOR);
    if (photo.empty()) {
      why = p.path + ": cannot be read";
      return false;
    }
    for (const Box& b : p.faces) {
      const double side = b.width;
      const double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
      const int half = static_cast<int>(std::lround(side * (0.5 + kSurround)));
      const cv::Rect want(static_cast<int>(std::lround(cx)) - half, static_cast<int>(std::lround(cy)) - half,
                          2 * half, 2 * half);
      cv::Mat tile;
      // Faces near the photo's border keep their size: the missing part repeats the edge.
      cv::Mat padded;
      cv::copyMakeBorder(photo, padded, 2 * half, 2 * half, 2 * half, 2 * half, cv::BORDER_REPLICATE);
      padded(want + cv::Point(2 * half, 2 * half)).copyTo(tile);
      faces.push_back({tile});
    }
  }
  if (faces.empty()) why = "the face lists hold no face";
  return !faces.empty();
}

// Alpha 1 over the face square, falling smoothly to 0 at the tile's inscribed ellipse.
cv::Mat featherMask(int side) {
  cv::Mat mask(side, side, CV_32F);
  const double c = (side - 1) / 2.0;
  const double inner = 0.5 / (0.5 + kSurround) * std::sqrt(2.0);  // the square's corners stay opaque
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double r = std::hypot((x - c) / c, (y - c) / c);
      const double t = std::clamp((1.0 - r) / (1.0 - std::min(inner, 0.95)), 0.0, 1.0);
      mask.at<float>(y, x) = static_cast<float>(t * t * (3 - 2 * t));
    }
  }
  return mask;
}

cv::Mat backgroundMosaic(const std::vector<cv::Mat>& backgrounds, int canvas, std::mt19937& random) {
  // Four development backgrounds in a 2 x 2 mosaic, each cut square from its centre.
  cv::Mat out(canvas, canvas, CV_8UC3);
  std::uniform_int_distribution<size_t> pick(0, backgrounds.size() - 1);
  const int half = canvas / 2;
  for (int k = 0; k < 4; ++k) {
    const cv::Mat& b = backgrounds[pick(random)];
    const int s = std::min(b.cols, b.rows);
    cv::Mat square = b(cv::Rect((b.cols - s) / 2, (b.rows - s) / 2, s, s));
    cv::Mat part = out(cv::Rect((k % 2) * half, (k / 2) * half, half, half));
    cv::resize(square, part, part.size(), 0, 0, cv::INTER_LINEAR);
  }
  return out;
}

cv::Mat varied(const cv::Mat& tile, int size, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int side = static_cast<int>(std::lround(size * (1 + 2 * kSurround)));
  cv::Mat scaled;
  cv::resize(tile, scaled, cv::Size(side, side), 0, 0, side < tile.cols ? cv::INTER_AREA : cv::INTER_CUBIC);
  if (unit(random) < 0.5) cv::flip(scaled, scaled, 1);
  const double gamma = std::exp(std::log(0.75) + unit(random) * (std::log(1.33) - std::log(0.75)));
  const double contrast = 0.8 + 0.4 * unit(random);
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    const double g = 255.0 * std::pow(v / 255.0, gamma);
    lut.at<unsigned char>(v) = cv::saturate_cast<unsigned char>(128 + contrast * (g - 128));
  }
  cv::LUT(scaled, lut, scaled);
  return scaled;
}

void paste(cv::Mat& canvas, const cv::Mat& tile, int left, int top) {
  const cv::Mat mask = featherMask(tile.cols);
  for (int y = 0; y < tile.rows; ++y) {
    for (int x = 0; x < tile.cols; ++x) {
      const int cx = left + x, cy = top + y;
      if (cx < 0 || cy < 0 || cx >= canvas.cols || cy >= canvas.rows) continue;
      const float a = mask.at<float>(y, x);
      cv::Vec3b& out = canvas.at<cv::Vec3b>(cy, cx);
      const cv::Vec3b in = tile.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<unsigned char>(a * in[c] + (1 - a) * out[c]);
    }
  }
}

// One block of faces of one size: rows of touching faces (gaps of 15 to
// 50 % of a face between squares), at a random place that keeps every
// face square inside the canvas.
std::vector<Box> placeBlock(cv::Mat& canvas, const std::vector<FaceSource>& faces, int size,
                            std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<size_t> pickFace(0, faces.size() - 1);
  const int limit = canvas.cols - 2;
  const int columns = std::clamp(static_cast<int>(limit / (size * 1.5)), 1, 6);
  const int rows = std::clamp(static_cast<int>(canvas.rows / (size * 1.6)), 1, 4);
  const int blockWidth = static_cast<int>(columns * size * 1.5);
  const int blockHeight = static_cast<int>(rows * size * 1.6);
  const int left0 = 1 + static_cast<int>(unit(random) * std::max(0, limit - blockWidth));
  const int top0 = 1 + static_cast<int>(unit(random) * std::max(0, canvas.rows - 2 - blockHeight));
  std::vector<Box> boxes;
  int y = top0;
  for (int r = 0; r < rows; ++r) {
    int x = left0 + static_cast<int>(unit(random) * size * 0.4);
    for (int c = 0; c < columns; ++c) {
      const int jitter = static_cast<int>((unit(random) - 0.5) * 0.2 * size);
      const int fy = std::clamp(y + jitter, 1, canvas.rows - size - 1);
      if (x + size >= canvas.cols - 1) break;
      const cv::Mat tile = varied(faces[pickFace(random)].tile, size, random);
      const int margin = (tile.cols - size) / 2;
      paste(canvas, tile, x - margin, fy - margin);
      boxes.push_back({x, fy, size, size});
      x += size + static_cast<int>(size * (0.15 + 0.35 * unit(random)));
    }
    y += size + static_cast<int>(size * (0.3 + 0.3 * unit(random)));
    if (y + size >= canvas.rows - 1) break;
  }
  return boxes;
}

}  // namespace

namespace {

const char* const kHelp =
    "usage: vistamorra-dev-composites --faces LIST... --backgrounds LIST... --out DIR [options]\n"
    "\n"
    "Crowd composites for the development set: faces cut from the listed photos\n"
    "are placed in rows on face-free backgrounds, one size per composite, so\n"
    "every face box is known. Writes DIR/composite-NN.png and prints their face\n"
    "list on standard output. The lists must be regular files of at most 64 MB.\n"
    "\n"
    "  --faces LIST         face list to cut faces from (may repeat)\n"
    "  --backgrounds LIST   face-free pictures (may repeat)\n"
    "  --out DIR            folder the composites are written into\n"
    "  --root DIR           folder the lists' paths are relative to; the printed\n"
    "                       paths are relative to it when DIR lies inside\n"
    "  --count N            composites (default 24)\n"
    "  --sizes A,B,...      face sizes in pixels, one per composite in turn\n"
    "                       (default 24,32,40,48,64,80,100,120)\n"
    "  --seed N             random seed (default 14)\n"
    "  --canvas PX          side of a composite (default 800)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when every composite was written, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown =
      args.unknown({"faces", "backgrounds", "out", "root", "count", "sizes", "seed", "canvas"});
  if (!unknown.empty() || !args.operands().empty() || !args.has("out") || !args.has("faces") ||
      !args.has("backgrounds")) {
    std::fprintf(stderr,
                 "usage: %s --faces LIST... --backgrounds LIST... --out DIR [--root DIR] [--count N] "
                 "[--sizes A,B,...] [--seed N] [--canvas PX]\n",
                 argv[0]);
    return 2;
  }
  {
    std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}, {"backgrounds", training::kMaxListFileBytes}});
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
      return 1;
    }
  }
  const std::string root = args.get("root");
  std::vector<training::LabelledPicture> facePictures;
  std::string why;
  bool ok = true;
  for (const std::string& list : args.all("faces")) ok = ok && training::readFaceList(list, root, facePictures, why);
  std::vector<FaceSource> faces;
  ok = ok && cutFaces(facePictures, faces, why);
  std::vector<cv::Mat> backgrounds;
  ok = ok && tools::readBackgrounds(args.all("backgrounds"), root, backgrounds, why);
  const std::vector<int> sizes = parseSizes(args.get("sizes", "24,32,40,48,64,80,100,120"));
  const int canvasSide = static_cast<int>(args.number("canvas", 800));
  for (int s : sizes) {
    if (s < 8 || s > canvasSide / 2) {
      why = "face size " + std::to_string(s) + " is outside 8 to half the canvas";
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const std::string out = args.get("out");
  std::filesystem::create_directories(out);
  std::mt19937 random(static_cast<unsigned>(args.number("seed", 14)));
  const int count = static_cast<int>(args.number("count", 24));
  std::printf("# crowd composites: %zu development faces on development backgrounds, seed %u\n", faces.size(),
              static_cast<unsigned>(args.number("seed", 14)));
  int total = 0;
  for (int i = 0; i < count; ++i) {
    cv::Mat canvas = backgroundMosaic(backgrounds, canvasSide, random);
    const std::vector<Box> boxes = placeBlock(canvas, faces, sizes[static_cast<size_t>(i) % sizes.size()], random);
    char name[64];
    std::snprintf(name, sizeof name, "composite-%02d.png", i);
    const std::string path = out + "/" + name;
    if (!cv::imwrite(path, canvas)) {
      std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], path.c_str());
      return 1;
    }
    std::ostringstream line;
    line << training::listPath(path, root) << ' ' << boxes.size();
    for (const Box& b : boxes) line << ' ' << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height;
    std::printf("%s\n", line.str().c_str());
    total += static_cast<int>(boxes.size());
  }
  std::fprintf(stderr, "%s: %d composites, %d faces\n", argv[0], count, total);
  return 0;
}
