#ifndef VISTAMORRA_CLI_FINDERS_H
#define VISTAMORRA_CLI_FINDERS_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Finder.h"
#include "Options.h"

// The finders of one worker, in the order the command line names them: a
// detector rescales its cascade while it scans, so workers never share one.
using FinderSet = std::vector<std::unique_ptr<HaarDABFinder>>;

// Largest cascade file read. The shipped ones are under 1 MB; anything
// bigger than this is not a cascade, and reading it would only fill memory.
constexpr long long kMaxCascadeBytes = 64LL << 20;

// Why a cascade file cannot be handed to the reader (missing, not a regular
// file, too large), naming it; empty when it can.
std::string cascadeFileProblem(const std::string& path);

// How every finder searches: the grouping and its vote, scan limits.
struct SearchSettings {
  Options::Group group = Options::Group::Calibrated;
  int minNeighbours = -1;  // -1: each cascade's calibration
  int minSize = 0;
  int maxSize = 0;
  int scanThreads = 1;
};

// Reads the cascades, one set per worker. A cascade that cannot be read is
// reported on err in one line and left out; the others still run.
std::vector<FinderSet> loadFinderSets(const Options& options, int workers, const SearchSettings& settings,
                                      std::ostream& err, bool& failed);

// How this finder searches under these settings: the grouping the settings
// name, or by default the vote where the cascade carries its calibration.
DetectOptions detectOptions(const HaarDABFinder& finder, const SearchSettings& settings);

// Searches the picture without changing it: faces in picture pixels. False,
// with the reason, when this finder cannot search it.
bool searchPicture(HaarDABFinder& finder, const Picture& picture, const SearchSettings& settings,
                   std::vector<Face>& faces, std::string& reason);

#endif
