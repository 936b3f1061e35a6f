/*
 * Turns the cascades the options choose into ready finders, and searches pictures with them.
 * loadFinders takes each file through a check, the cascade reader and, unless grouping is by
 * touching, the vote model; whatever fails is reported in one line and left out. Each search then
 * builds its detector options afresh from the finder and the run's settings.
 */
#include "vistamorra/cli/Finders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Assert.h"

namespace {

struct FinderFiles {
  std::string cascade;
  bool shipped;  // one of the Finder menu's, which comes with its vote model
};

// A number of 0 or more indexes the shipped table directly, so it must lie below the table's
// length; a negative one means the user's own file.
std::vector<FinderFiles> finderFiles(const Options& options) {
  std::vector<FinderFiles> files;
  for (const Options::FinderChoice& choice : options.finders)
    files.push_back(choice.number >= 0 ? FinderFiles{resolveCascadePath(kFinderCascadeFiles[choice.number]), true}
                                       : FinderFiles{choice.cascadeFile, false});
  return files;
}

// While cascades are read, the reader's own checks stay quiet: a file that
// fails them is reported once, in the reader's words, by loadError().
class QuietChecks {
 public:
  QuietChecks() : previous(MOLBRIC::setAssertHandler(&ignore)) {}
  ~QuietChecks() { MOLBRIC::setAssertHandler(previous); }
  // A copy would put the previous handler back a second time, perhaps while another guard is still
  // in force.
  QuietChecks(const QuietChecks&) = delete;
  QuietChecks& operator=(const QuietChecks&) = delete;

 private:
  static void ignore(const char*, const char*, int) {}
  MOLBRIC::AssertHandler previous;
};

}  // namespace

// The type is checked before anything opens the file, so a pipe or device never reaches the
// reader. stat follows links, so a link to a regular file passes.
std::string cascadeFileProblem(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return path + ": cannot be opened: " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return path + ": cannot be read: not a regular file";
  // Exactly 64 << 20 = 67108864 bytes still passes; one byte more is refused.
  if (status.st_size > kMaxCascadeBytes)
    return path + ": is " + std::to_string(status.st_size >> 20) + " MB; a cascade file of more than " +
           std::to_string(kMaxCascadeBytes >> 20) + " MB is not read";
  if (::access(path.c_str(), R_OK) != 0) return path + ": cannot be opened: " + std::strerror(errno);
  return "";
}

// failed is only ever set here, so the caller must start it at false. The set may come back empty.
FinderSet loadFinders(const Options& options, const SearchSettings& settings, std::ostream& err, bool& failed) {
  FinderSet finders;
  QuietChecks quiet;
  for (const FinderFiles& files : finderFiles(options)) {
    const std::string problem = cascadeFileProblem(files.cascade);
    auto finder = problem.empty() ? std::make_unique<HaarDABFinder>(files.cascade.c_str()) : nullptr;
    std::string why = finder ? finder->loadError() : problem;
    // Dropping the finder sends a missing vote model down the same reporting path as an unreadable
    // cascade.
    if (finder && finder->canRun() && settings.group != Options::Group::Touching &&
        !loadVoteModelBeside(*finder, files.cascade, files.shipped, why))
      finder.reset();
    if (!finder || !finder->canRun()) {
      err << "vistamorra-find: " << why << "\n";
      failed = true;
      continue;
    }
    finders.push_back(std::move(finder));
  }
  return finders;
}

DetectOptions detectOptions(const HaarDABFinder& finder, const SearchSettings& settings) {
  const GroupingChoice grouping = settings.group == Options::Group::Neighbours ? GroupingChoice::Neighbours
                                  : settings.group == Options::Group::Touching ? GroupingChoice::Touching
                                                                               : GroupingChoice::ByFinder;
  DetectOptions options = chosenOptions(finder, grouping, settings.minNeighbours,
                                       {settings.minSize, settings.maxSize}, settings.scanThreads);
  // These assignments overwrite fields of what chosenOptions returned, so they must follow it.
  options.tilt = tiltRange(settings.maxTilt);
  options.reach = commandLineReach();
  // Faces down to minFace pixels: windows up to half as wide again as the
  // face are scanned at every position, with levels halfway in scale.
  if (settings.minFace > 0) options.reach.denseUpTo = settings.minFace * 3 / 2;
  options.secondBox = commandLineSecondBox();
  return options;
}

bool searchPicture(const HaarDABFinder& finder, const Picture& picture, const SearchSettings& settings,
                   std::vector<Face>& faces, std::string& reason) {
  return finder.search(picture, faces, detectOptions(finder, settings), reason);
}
