// Converts a Haar cascade in OpenCV's XML format (old or new layout, stumps,
// upright features) into our cascade file, and reports what was dropped.
//
// vistamorra-import OPENCV.xml OUT.xml [--first NAME] [--second NAME]

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/training/CascadeModel.h"
#include "vistamorra/training/OpenCvCascade.h"

namespace {

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* const kHelp =
    "usage: vistamorra-import OPENCV.xml OUT.xml [--first NAME] [--second NAME]\n"
    "\n"
    "Converts a Haar cascade in OpenCV's XML format (old or new layout, stumps,\n"
    "upright features) into a cascade file of ours, and reports what was\n"
    "dropped: three-rectangle, tilted and otherwise weighted stumps (their mean\n"
    "vote is kept in the stage threshold). OPENCV.xml must be a regular file of\n"
    "at most 64 MB.\n"
    "\n"
    "  --first NAME    first part of the finder's name (default Imported)\n"
    "  --second NAME   second part (default Cascade): the finder is FIRST_SECOND\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 when OUT.xml was written, 1 when the source could not be\n"
    "read or OUT.xml written, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  const std::string unknown = args.unknown({"first", "second"});
  if (!unknown.empty() || args.operands().size() != 2) {
    if (!unknown.empty()) std::fprintf(stderr, "%s: unknown option %s\n", argv[0], unknown.c_str());
    std::fprintf(stderr, "usage: %s OPENCV.xml OUT.xml [--first NAME] [--second NAME] (--help for more)\n", argv[0]);
    return 2;
  }
  const std::string source = args.operands()[0];
  const std::string target = args.operands()[1];
  training::CvCascade cv;
  std::string why = training::inputFileProblem(source, training::kMaxCascadeFileBytes);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  if (!training::readOpenCvCascadeFile(source, cv, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  training::ImportReport report;
  training::CascadeModel model = training::importCascade(cv, report);
  model.firstName = args.get("first", "Imported");
  model.secondName = args.get("second", "Cascade");
  std::ostringstream summary;
  summary << "Provenance: converted by vistamorra-import from " << baseName(source)
          << " (Debian package opencv-data): " << report.kept << " of " << report.stumps
          << " stumps kept exactly, " << report.droppedThreeRectangles << " three-rectangle, "
          << report.droppedTilted << " tilted and " << report.droppedWeights
          << " other stumps dropped (their mean vote is kept in the stage threshold).";
  model.noticeLines = {summary.str(), "Notice of the original file follows."};
  for (const std::string& line : training::noticeLinesOf(cv.comment)) model.noticeLines.push_back(line);
  if (!training::writeCascadeFile(model, target, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  std::printf("%s: %zu stages, %d stumps: %d kept, %d three-rectangle, %d tilted, %d other dropped\n",
              target.c_str(), model.stages.size(), report.stumps, report.kept,
              report.droppedThreeRectangles, report.droppedTilted, report.droppedWeights);
  return 0;
}
