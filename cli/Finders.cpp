#include "Finders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Assert.h"

namespace {

std::vector<std::string> cascadePaths(const Options& options) {
  std::vector<std::string> paths;
  for (const Options::FinderChoice& choice : options.finders)
    paths.push_back(choice.number >= 0 ? resolveCascadePath(kFinderCascadeFiles[choice.number]) : choice.cascadeFile);
  return paths;
}

// While cascades are read, the reader's own checks stay quiet: a file that
// fails them is reported once, in the reader's words, by loadError().
class QuietChecks {
 public:
  QuietChecks() : previous(MOLBRIC::setAssertHandler(&ignore)) {}
  ~QuietChecks() { MOLBRIC::setAssertHandler(previous); }
  QuietChecks(const QuietChecks&) = delete;
  QuietChecks& operator=(const QuietChecks&) = delete;

 private:
  static void ignore(const char*, const char*, int) {}
  MOLBRIC::AssertHandler previous;
};

void configure(HaarDABFinder& finder, const SearchSettings& settings) {
  finder.detector->setThreadCount(settings.scanThreads);
}

}  // namespace

std::string cascadeFileProblem(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return path + ": cannot be opened: " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return path + ": cannot be read: not a regular file";
  if (status.st_size > kMaxCascadeBytes)
    return path + ": is " + std::to_string(status.st_size >> 20) + " MB; a cascade file of more than " +
           std::to_string(kMaxCascadeBytes >> 20) + " MB is not read";
  if (::access(path.c_str(), R_OK) != 0) return path + ": cannot be opened: " + std::strerror(errno);
  return "";
}

std::vector<FinderSet> loadFinderSets(const Options& options, int workers, const SearchSettings& settings,
                                      std::ostream& err, bool& failed) {
  std::vector<FinderSet> sets(workers);
  QuietChecks quiet;
  for (const std::string& path : cascadePaths(options)) {
    const std::string problem = cascadeFileProblem(path);
    auto first = problem.empty() ? std::make_unique<HaarDABFinder>(path.c_str()) : nullptr;
    if (!first || !first->canRun()) {
      err << "vistamorra-find: " << (first ? first->loadError() : problem) << "\n";
      failed = true;
      continue;
    }
    const std::string& voteProblem = first->detector->voteCalibration().problem;
    if (!voteProblem.empty() && settings.group != Options::Group::Touching)
      err << "vistamorra-find: " << path << ": its neighbour-vote calibration is not used (" << voteProblem << ")\n";
    sets[0].push_back(std::move(first));
    // Detectors are built one after the other, as the kernel requires.
    for (int w = 1; w < workers; ++w) sets[w].push_back(std::make_unique<HaarDABFinder>(path.c_str()));
    for (FinderSet& set : sets) configure(*set.back(), settings);
  }
  return sets;
}

DetectOptions detectOptions(const HaarDABFinder& finder, const SearchSettings& settings) {
  const bool calibrated = finder.detector->voteCalibration().present;
  const bool vote = settings.group == Options::Group::Neighbours ||
                    (settings.group == Options::Group::Calibrated && (calibrated || settings.minNeighbours >= 0));
  DetectOptions options;
  options.grouping = vote ? MOLBRIC::GroupingRule::Neighbours : MOLBRIC::GroupingRule::Touching;
  options.minNeighbours = settings.minNeighbours;
  options.windowWidths.minWidth = settings.minSize;
  options.windowWidths.maxWidth = settings.maxSize;
  return options;
}

bool searchPicture(HaarDABFinder& finder, const Picture& picture, const SearchSettings& settings,
                   std::vector<Face>& faces, std::string& reason) {
  faces.clear();
  if (finder.detect(picture, faces, detectOptions(finder, settings))) return true;
  reason = finder.lastError();
  return false;
}
