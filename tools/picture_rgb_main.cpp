// Writes each listed picture as a binary PPM (P6, 8-bit RGB) so that a
// labeller outside C++ (tools/neural-label.cjs) reads plain pixels and needs
// no image decoder of its own. The PPM of "a/b.jpg" is OUT/a/b.jpg.ppm, that
// of "/c/d.png" OUT/c/d.png.ppm.
//
// vistamorra-picture-rgb [--pictures LIST...] [--faces LIST...] --out DIR [--root DIR]

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/Dataset.h"

namespace {

const char* const kHelp =
    "usage: vistamorra-picture-rgb [--pictures LIST...] [--faces LIST...] --out DIR [--root DIR]\n"
    "\n"
    "Writes each listed picture as a binary PPM (8-bit RGB) under DIR, at its\n"
    "listed path with .ppm added, for labellers that read plain pixels. The\n"
    "lists must be regular files of at most 64 MB.\n"
    "\n"
    "  --pictures LIST   pictures, one path a line (may repeat)\n"
    "  --faces LIST      face list whose pictures to write (may repeat)\n"
    "  --out DIR         folder the PPM files are written under\n"
    "  --root DIR        folder the lists' paths are relative to\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 on bad input, 2 on a\n"
    "usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"pictures", "faces", "out", "root"});
  if (!unknown.empty() || !args.operands().empty() || (!args.has("pictures") && !args.has("faces")) ||
      !args.has("out")) {
    std::fprintf(stderr, "usage: %s [--pictures LIST...] [--faces LIST...] --out DIR [--root DIR]\n", argv[0]);
    return 2;
  }
  const std::string problem = training::inputProblem(
      args, {{"pictures", training::kMaxListFileBytes}, {"faces", training::kMaxListFileBytes}});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    return 1;
  }
  const std::string root = args.get("root");
  std::vector<training::LabelledPicture> pictures;
  std::string why;
  bool ok = true;
  for (const std::string& list : args.all("pictures")) ok = ok && training::readPictureList(list, root, pictures, why);
  for (const std::string& list : args.all("faces")) ok = ok && training::readFaceList(list, root, pictures, why);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  const std::filesystem::path out = args.get("out");
  for (const training::LabelledPicture& p : pictures) {
    const cv::Mat bgr = cv::imread(p.path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
      std::fprintf(stderr, "%s: %s: cannot be read\n", argv[0], p.path.c_str());
      return 1;
    }
    // An absolute listed path goes under OUT too, as the labeller joins it
    // with its --rgb folder, never over the picture it names.
    const std::filesystem::path target =
        out / std::filesystem::path(training::listedPath(p.path, root) + ".ppm").relative_path();
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    // OpenCV writes PPM from BGR itself; the file holds RGB.
    if (error || !cv::imwrite(target.string(), bgr)) {
      std::fprintf(stderr, "%s: %s: cannot be written\n", argv[0], target.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "%s: %zu pictures written under %s\n", argv[0], pictures.size(), out.c_str());
  return 0;
}
