// Runs one cascade file on one picture and prints the faces.
// Usage: vistamorra-detect CASCADE PICTURE

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vistamorra/training/Arguments.h"
#include "vistamorra/finder/Finder.h"
#include "vistamorra/picture/Picture.h"

namespace {

// Work goes in order: arguments, the cascade file's check, the finder built from it, the picture,
// and last the timed search. A failure at any of these steps prints a message on stderr and ends
// the run, so the face list appears only after a search that succeeded.
const char* const kHelp =
    "usage: vistamorra-detect CASCADE PICTURE\n"
    "\n"
    "Searches PICTURE with the cascade file CASCADE, as the desktop program's\n"
    "finders do (the touching grouping), and prints the number of faces, the\n"
    "milliseconds the search took and each face's box in picture pixels.\n"
    "CASCADE must be a regular file of at most 64 MB, PICTURE a regular file\n"
    "of at most 50000000 pixels (read from its header before decoding).\n"
    "\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 when the picture was searched, 1 when the cascade or the\n"
    "picture could not be read or searched, 2 on a usage error.\n";

// Passed to the picture's load as its limit: 8000 x 6000 (48 million) is under it, 10000 x 6000 is
// over. The help text spells the number out, so change both together.
constexpr long long kMaxSearchedPixels = 50LL * 1000 * 1000;

}  // namespace

int main(int argc, char** argv) {
  const training::Arguments args(argc, argv, {});
  if (args.wantsHelp()) return training::printHelp(kHelp);
  // The empty list means no option is accepted here; help was dealt with above.
  const std::string unknown = args.unknown({});
  if (!unknown.empty() || args.operands().size() != 2) {
    if (!unknown.empty()) std::fprintf(stderr, "vistamorra-detect: unknown option %s\n", unknown.c_str());
    std::fprintf(stderr, "usage: vistamorra-detect CASCADE PICTURE (--help for more)\n");
    return 2;
  }
  const std::string cascade = args.operands()[0], path = args.operands()[1];
  const std::string problem = training::inputFileProblem(cascade, training::kMaxCascadeFileBytes);
  if (!problem.empty()) {
    std::fprintf(stderr, "vistamorra-detect: %s\n", problem.c_str());
    return 1;
  }
  std::unique_ptr<HaarDABFinder> finder;
  {
    // Lives only to the end of this block, so it spans the finder's construction and not the
    // search.
    const training::QuietKernelChecks quiet;
    finder = std::make_unique<HaarDABFinder>(cascade.c_str());
  }
  if (!finder->canRun()) {
    std::fprintf(stderr, "vistamorra-detect: %s\n", finder->loadError().c_str());
    return 1;
  }
  Picture picture;
  if (picture.load(path, kMaxSearchedPixels) < 0) {
    std::fprintf(stderr, "vistamorra-detect: %s\n", picture.errorString().c_str());
    return 1;
  }
  // Started after both loads, so the time printed is the search's alone.
  const auto start = std::chrono::steady_clock::now();
  std::vector<Face> faces;
  // False means the search failed; finding no face is a success that prints 0 faces and exits 0.
  if (!finder->detect(picture, faces)) {
    std::fprintf(stderr, "vistamorra-detect: %s: %s\n", path.c_str(), finder->lastError().c_str());
    return 1;
  }
  // The cast drops fractions: 12.9 ms is printed as 12.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("%s: %zu faces in %lld ms with %s\n", path.c_str(), faces.size(),
              static_cast<long long>(ms), finder->name());
  for (const Face& f : faces) std::printf("  x %d y %d width %d height %d\n", f.x, f.y, f.width, f.height);
  return 0;
}
