#ifndef VISTAMORRA_CLI_PICTUREJOB_H
#define VISTAMORRA_CLI_PICTUREJOB_H

#include <string>

#include "vistamorra/cli/Finders.h"
#include "vistamorra/cli/Options.h"
#include "OutputNames.h"
#include "vistamorra/cli/Records.h"

// Where one picture's copies go, named in input order before the search.
struct PictureTargets {
  std::string marked;     // empty: no copy
  std::string cropBase;   // the crop folder's name for the picture, before "-faceN"
};

// What one picture gave: its records for standard output, its messages for
// standard error, and counts for the summary.
struct PictureOutcome {
  PictureRecord record;
  std::string messages;
  bool failed = false;
  long long faces = 0;
};

struct JobContext {
  const Options& options;
  const SearchSettings& settings;
  OutputNames& names;
};

// Loads, filters and searches one picture with every finder, then writes the
// copies it asks for.
PictureOutcome runPictureJob(const JobContext& context, const std::string& path, const PictureTargets& targets,
                             const FinderSet& finders);

#endif
