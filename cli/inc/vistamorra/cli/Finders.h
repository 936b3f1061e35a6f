#ifndef VISTAMORRA_CLI_FINDERS_H
#define VISTAMORRA_CLI_FINDERS_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "vistamorra/finder/Finder.h"
#include "vistamorra/cli/Options.h"

// The finders in the order the command line names them, each loaded once:
// a loaded finder never changes, so every worker searches with the same ones.
using FinderSet = std::vector<std::unique_ptr<const HaarDABFinder>>;

// Largest cascade file read. The shipped ones are under 1 MB; anything
// bigger than this is not a cascade, and reading it would only fill memory.
constexpr long long kMaxCascadeBytes = 64LL << 20;

// Why a cascade file cannot be handed to the reader (missing, not a regular
// file, too large), naming it; empty when it can.
std::string cascadeFileProblem(const std::string& path);

// How every finder searches: the grouping and its vote, scan limits.
struct SearchSettings {
  Options::Group group = Options::Group::Calibrated;
  int minNeighbours = -1;  // -1: each vote model's
  int minSize = 0;
  int maxSize = 0;
  double maxTilt = kDefaultMaxTilt;  // the vote only
  int minFace = 0;                   // the vote only; 0: the default scan
  int scanThreads = 1;
};

// Reads the cascades, and unless the touching grouping is asked for, the
// vote model beside each (a shipped finder must have one; a cascade file of
// the user's may go without). A cascade or vote model that cannot be read is
// reported on err in one line and its finder left out; the others still run.
FinderSet loadFinders(const Options& options, const SearchSettings& settings, std::ostream& err, bool& failed);

// How this finder searches under these settings: the grouping the settings
// name, or by default the vote where the finder has a vote model.
DetectOptions detectOptions(const HaarDABFinder& finder, const SearchSettings& settings);

// Searches the picture without changing it: faces in picture pixels. False,
// with the reason, when this finder cannot search it.
bool searchPicture(const HaarDABFinder& finder, const Picture& picture, const SearchSettings& settings,
                   std::vector<Face>& faces, std::string& reason);

#endif
