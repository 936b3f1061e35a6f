// Turned copies of labelled pictures, for measuring faces at a tilt: each
// picture turned counter-clockwise (as it is seen) by one angle, on a black
// canvas large enough that no pixel is cut, and each face box moved with its
// centre while keeping its size. A box that would cross the canvas's edge
// is dropped.
//
// vistamorra-turn-dev-set --faces LIST... --out DIR --angle DEGREES [--root DIR]
//
// Writes DIR/NAME.png for each listed picture (names made distinct by their
// place in the list) and prints the face list of the copies, with the angle
// in its first comment line, on standard output.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

using training::Box;

constexpr double kPi = 3.14159265358979323846;

// A turn of the picture about its centre onto a canvas that holds it,
// in coordinates whose pixel edges lie at whole numbers.
struct Turn {
  double c, s;
  double pictureCentreX, pictureCentreY;
  int canvasWidth, canvasHeight;

  Turn(int width, int height, double degrees)
      : c(std::cos(degrees * kPi / 180)),
        s(std::sin(degrees * kPi / 180)),
        pictureCentreX(width / 2.0),
        pictureCentreY(height / 2.0),
        canvasWidth(static_cast<int>(std::ceil(width * std::fabs(c) + height * std::fabs(s) - 1e-9))),
        canvasHeight(static_cast<int>(std::ceil(width * std::fabs(s) + height * std::fabs(c) - 1e-9))) {}

  // Counter-clockwise on the picture as seen, with y growing downwards.
  cv::Point2d operator()(double x, double y) const {
    const double dx = x - pictureCentreX, dy = y - pictureCentreY;
    return {canvasWidth / 2.0 + c * dx + s * dy, canvasHeight / 2.0 - s * dx + c * dy};
  }

  // The same map for OpenCV, whose pixel centres lie at whole numbers.
  cv::Mat matrix() const {
    const cv::Point2d origin = (*this)(0.5, 0.5);
    cv::Mat m = (cv::Mat_<double>(2, 3) << c, s, origin.x - 0.5, -s, c, origin.y - 0.5);
    return m;
  }
};

const char* const kHelp =
    "usage: vistamorra-turn-dev-set --faces LIST... --out DIR --angle DEGREES [--root DIR]\n"
    "\n"
    "Turns each listed picture counter-clockwise by DEGREES on a black canvas that\n"
    "holds all of it, moves each face box's centre with it (its size kept, a box\n"
    "crossing the canvas's edge dropped), writes DIR/NN-NAME.png and prints the\n"
    "face list of the copies.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"faces", "out", "root", "angle"});
  if (!unknown.empty() || !args.operands().empty() || !args.has("out") || !args.has("faces") || !args.has("angle")) {
    std::fprintf(stderr, "usage: %s --faces LIST... --out DIR --angle DEGREES [--root DIR]\n", argv[0]);
    return 2;
  }
  const std::string problem = training::inputProblem(args, {{"faces", training::kMaxListFileBytes}});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    return 1;
  }
  const std::string root = args.get("root");
  std::vector<training::LabelledPicture> pictures;
  std::string why;
  for (const std::string& list : args.all("faces")) {
    if (!training::readFaceList(list, root, pictures, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
  }
  const double angle = args.number("angle", 0.0);
  const std::string out = args.get("out");
  std::filesystem::create_directories(out);
  std::printf("# turned by %g degrees counter-clockwise: box centres turned with the picture, sizes kept\n", angle);
  int kept = 0, dropped = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const cv::Mat picture = cv::imread(pictures[i].path, cv::IMREAD_COLOR);
    if (picture.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], pictures[i].path.c_str());
      return 1;
    }
    const Turn turn(picture.cols, picture.rows, angle);
    cv::Mat turned;
    cv::warpAffine(picture, turned, turn.matrix(), cv::Size(turn.canvasWidth, turn.canvasHeight), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%02zu-", i);
    const std::string path =
        out + "/" + prefix + std::filesystem::path(pictures[i].path).stem().string() + ".png";
    if (!cv::imwrite(path, turned)) {
      std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], path.c_str());
      return 1;
    }
    std::vector<Box> boxes;
    for (const Box& face : pictures[i].faces) {
      const cv::Point2d centre = turn(face.x + face.width / 2.0, face.y + face.height / 2.0);
      const Box box{static_cast<int>(std::lround(centre.x - face.width / 2.0)),
                    static_cast<int>(std::lround(centre.y - face.height / 2.0)), face.width, face.height};
      if (box.x < 0 || box.y < 0 || box.x + box.width > turn.canvasWidth || box.y + box.height > turn.canvasHeight) {
        ++dropped;
        continue;
      }
      boxes.push_back(box);
    }
    std::ostringstream line;
    line << training::listPath(path, root) << ' ' << boxes.size();
    for (const Box& b : boxes) line << ' ' << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height;
    std::printf("%s\n", line.str().c_str());
    kept += static_cast<int>(boxes.size());
  }
  std::fprintf(stderr, "%s: %zu pictures turned by %g degrees, %d faces kept, %d dropped at the edge\n", argv[0],
               pictures.size(), angle, kept, dropped);
  return 0;
}
